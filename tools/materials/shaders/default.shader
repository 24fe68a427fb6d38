// The fallback material's shader: a diffuse texture in the instance or
// world colour, lit by the light grid.
attributes {
  float[3] aPosition = 0;
  byte[4] aTangentSpace = 1;
  float[2] aTexCoord = 3;
}
uniforms {
  mat4 uModelViewProjectionMatrix;
  mat4 uModelMatrix;
  vec3 uLightGridAmbientColor;
  vec3 uLightGridDiffuseColor;
  vec3 uLightGridDiffuseDirection;
  vec4 uColor;
  sampler2D uTexDiffuse;
}
vertexprogram {
#version 120
#attributes
#uniforms
#include "shaders/lighting.glsl"
varying vec2 vTexCoord;
varying vec3 vNormal;
void main() {
  vTexCoord = aTexCoord;
  vNormal = mat3(uModelMatrix) * NormalFromTangentSpace(aTangentSpace);
  gl_Position = uModelViewProjectionMatrix * vec4(aPosition, 1.0);
}
}
fragmentprogram {
#version 120
#uniforms
varying vec2 vTexCoord;
varying vec3 vNormal;
void main() {
  vec3 Light = uLightGridAmbientColor +
               uLightGridDiffuseColor * max(dot(normalize(vNormal), normalize(uLightGridDiffuseDirection)), 0.0);
  vec3 Albedo = texture2D(uTexDiffuse, vTexCoord).rgb * uColor.rgb;
  gl_FragColor = vec4(Albedo * Light, 1.0);
}
}
