// The track's surfaces in the main view: the diffuse texture lit by the
// baked light map (sky, bounced light and lamps in its colour) plus the sun,
// which reaches the surface as far as the light map's alpha says (the
// track's own shadows: walls, the tunnel roof, hills) and the screen-space
// shadow mask lets it (the ships' shadows). Where the texture glows (its
// alpha below 1) it shines in its own colour (lighting.glsl).
attributes {
  float[3] aPosition = 0;
  byte[4] aTangentSpace = 1;
  float[2] aTexCoord = 3;
  float[2] aLightMapTexCoord = 4;
}
uniforms {
  mat4 uModelViewProjectionMatrix;
  mat4 uModelMatrix;
  vec3 uSunPosition;
  vec4 uColor;
  vec2 uScreenInvSize;
  sampler2D uTexDiffuse;
  sampler2D uTexLightMap;
  sampler2D uTexShadowMask;
}
vertexprogram {
#version 130
#attributes
#uniforms
#include "shaders/lighting.glsl"
varying vec2 vTexCoord;
varying vec2 vLightMapTexCoord;
varying vec3 vNormal;
void main() {
  vTexCoord = aTexCoord;
  vLightMapTexCoord = aLightMapTexCoord;
  vNormal = mat3(uModelMatrix) * NormalFromTangentSpace(aTangentSpace);
  gl_Position = uModelViewProjectionMatrix * vec4(aPosition, 1.0);
}
}
fragmentprogram {
#version 130
#uniforms
#include "shaders/nearest.glsl"
#include "shaders/lighting.glsl"
varying vec2 vTexCoord;
varying vec2 vLightMapTexCoord;
varying vec3 vNormal;
void main() {
  vec4 Albedo = texture2D(uTexDiffuse, vTexCoord);
  vec4 Baked = texture2D(uTexLightMap, vLightMapTexCoord);
  float Shadow = texelFetch(uTexShadowMask, NearestTexel(uTexShadowMask, gl_FragCoord.xy * uScreenInvSize), 0).r;
  float Sun = max(dot(normalize(vNormal), normalize(uSunPosition)), 0.0) * Baked.a * Shadow;
  vec3 Lit = LitWithEmission(Albedo.rgb, Albedo.rgb, Albedo.a, Baked.rgb + SunColor * Sun);
  gl_FragColor = vec4(Lit * uColor.rgb, 1.0);
}
}
