// The sun's colour on lit surfaces; the track's light maps and light grid
// carry the sky's and the bounced light, the sun comes from here, shadowed by
// the screen-space shadow mask.
const vec3 SunColor = vec3(1.0, 0.94, 0.82);

// A normal from the tangent-space bytes of the engine vertex: bytes 0..2 hold
// (n + 1) * 127.5, which the normalised attribute delivers as byte / 255.
vec3 NormalFromTangentSpace(vec4 TangentSpace) {
  return TangentSpace.xyz * 2.0 - 1.0;
}
