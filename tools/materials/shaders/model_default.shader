// Models (the ships) in the main view: the diffuse texture tinted by the
// instance colour, lit by the track's light grid at the model's position
// (ambient plus its dominant direction) and by the sun with the screen-space
// shadow mask, with a Blinn-Phong highlight of the sun.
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
  vec3 uSunPosition;
  vec4 uColor;
  vec2 uScreenInvSize;
  sampler2D uTexDiffuse;
  sampler2D uTexShadowMask;
}
vertexprogram {
#version 120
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
#version 120
#uniforms
#include "shaders/lighting.glsl"
varying vec2 vTexCoord;
varying vec3 vNormal;
varying vec3 vWorldPosition;
void main() {
  vec3 Normal = normalize(vNormal);
  vec3 ToSun = normalize(uSunPosition);
  vec3 ToEye = normalize(uInverseViewMatrix[3].xyz - vWorldPosition);
  float Shadow = texture2D(uTexShadowMask, gl_FragCoord.xy * uScreenInvSize).r;
  vec3 Albedo = texture2D(uTexDiffuse, vTexCoord).rgb * uColor.rgb;
  vec3 Light = uLightGridAmbientColor;
  Light += uLightGridDiffuseColor * max(dot(Normal, normalize(uLightGridDiffuseDirection)), 0.0);
  Light += SunColor * max(dot(Normal, ToSun), 0.0) * Shadow;
  float Highlight = pow(max(dot(Normal, normalize(ToSun + ToEye)), 0.0), 48.0) * Shadow;
  gl_FragColor = vec4(Albedo * Light + SunColor * Highlight * 0.6, 1.0);
}
}
