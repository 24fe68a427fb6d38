// Models (the ships) in the main view: the diffuse texture tinted by the
// instance colour, lit by the track's light grid at the model's position:
// its ambient, and its directional light -- the sun, as far as the track
// lets it reach this place (none in the tunnel, where the lamps take its
// part) -- darkened by the screen-space shadow mask, with a Blinn-Phong
// highlight of that light.
attributes {
  float[3] aPosition = 0;
  byte[4] aTangentSpace = 1;
  float[2] aTexCoord = 3;
}
uniforms {
  mat4 uModelViewProjectionMatrix;
  mat4 uModelMatrix;
  mat4 uInverseViewMatrix;
  vec3 uLightGridAmbientColor;
  vec3 uLightGridDiffuseColor;
  vec3 uLightGridDiffuseDirection;
  vec4 uColor;
  vec2 uScreenInvSize;
  sampler2D uTexDiffuse;
  sampler2D uTexShadowMask;
}
vertexprogram {
#version 130
#attributes
#uniforms
#include "shaders/lighting.glsl"
varying vec2 vTexCoord;
varying vec3 vNormal;
varying vec3 vWorldPosition;
void main() {
  vTexCoord = aTexCoord;
  vNormal = mat3(uModelMatrix) * NormalFromTangentSpace(aTangentSpace);
  vWorldPosition = (uModelMatrix * vec4(aPosition, 1.0)).xyz;
  gl_Position = uModelViewProjectionMatrix * vec4(aPosition, 1.0);
}
}
fragmentprogram {
#version 130
#uniforms
#include "shaders/nearest.glsl"
#include "shaders/lighting.glsl"
varying vec2 vTexCoord;
varying vec3 vNormal;
varying vec3 vWorldPosition;
void main() {
  vec3 Normal = normalize(vNormal);
  vec3 ToLight = normalize(uLightGridDiffuseDirection);
  vec3 ToEye = normalize(uInverseViewMatrix[3].xyz - vWorldPosition);
  float Shadow = texelFetch(uTexShadowMask, NearestTexel(uTexShadowMask, gl_FragCoord.xy * uScreenInvSize), 0).r;
  vec4 Texel = texture2D(uTexDiffuse, vTexCoord);
  vec3 Directional = uLightGridDiffuseColor * Shadow;
  vec3 Light = uLightGridAmbientColor + Directional * max(dot(Normal, ToLight), 0.0);
  float Highlight = pow(max(dot(Normal, normalize(ToLight + ToEye)), 0.0), 48.0);
  // The instance colour tints the paint, not the lights.
  vec3 Lit = LitWithEmission(Texel.rgb * uColor.rgb, Texel.rgb, Texel.a, Light);
  gl_FragColor = vec4(Lit + Directional * Highlight * 0.6, 1.0);
}
}
