// The sun's colour on lit surfaces (the track builder bakes with the same
// value). The track's light maps carry the sky's, the bounced and the lamps'
// light in their colour and the sun's visibility in their alpha; the track's
// shaders add the sun from here. The light grid carries the sun (times its
// visibility) as its directional light for the models. Both are darkened by
// the screen-space shadow mask where the ships' shadows fall; the sky's
// ambient light in the light maps and the grid is not.
const vec3 SunColor = vec3(1.0, 0.94, 0.82);

// A normal from the tangent-space bytes of the engine vertex: bytes 0..2 hold
// (n + 1) * 127.5, which the normalised attribute delivers as byte / 255.
vec3 NormalFromTangentSpace(vec4 TangentSpace) {
  return TangentSpace.xyz * 2.0 - 1.0;
}

// Light falling on a surface, plus what the surface emits itself. The
// diffuse texture's alpha is 1 where nothing glows and 1 - e where a share e
// of the texel glows (a lamp, a sign, an engine): that share shines in the
// texture's own colour Emissive whatever light falls on it (the glow pass
// adds the halo around it), and reflects only the rest of the light.
vec3 LitWithEmission(vec3 Albedo, vec3 Emissive, float Alpha, vec3 Light) {
  float Emission = 1.0 - Alpha;
  return Albedo * Light * (1.0 - Emission) + Emissive * Emission;
}
