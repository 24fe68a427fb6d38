// The final image on the screen: the antialiased scene, blended toward the
// blurred depth-of-field image by each pixel's circle of confusion, with the
// blurred glow added on top.
attributes {
  float[3] aPosition = 0;
}
uniforms {
  vec2 uScreenInvSize;
  float uDepthOfFieldBlurStrength;
  sampler2D uTexScene;
  sampler2D uTexDepthOfField;
  sampler2D uTexGlow;
  sampler2D uTexDepth;
}
vertexprogram {
#version 130
#attributes
void main() {
  gl_Position = vec4(aPosition.xy, 0.0, 1.0);
}
}
fragmentprogram {
#version 130
#uniforms
#include "shaders/packing.glsl"
#include "shaders/depthoffield.glsl"
#include "shaders/nearest.glsl"
void main() {
  vec2 TexCoord = gl_FragCoord.xy * uScreenInvSize;
  vec3 Scene = texelFetch(uTexScene, NearestTexel(uTexScene, TexCoord), 0).rgb;
  vec3 Blurred = texture2D(uTexDepthOfField, TexCoord).rgb;
  float Stored = UnpackDepth(texelFetch(uTexDepth, NearestTexel(uTexDepth, TexCoord), 0).rgb);
  vec3 Color = mix(Scene, Blurred, CircleOfConfusion(Stored, uDepthOfFieldBlurStrength));
  gl_FragColor = vec4(Color + texture2D(uTexGlow, TexCoord).rgb, 1.0);
}
}
