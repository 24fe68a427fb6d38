// First step of the depth of field: the scene reduced to the depth-of-field
// buffer (a 2 x 2 average around each texel), with the circle of confusion
// of that spot from the depth view in alpha.
attributes {
  float[3] aPosition = 0;
}
uniforms {
  vec2 uDepthOfFieldBufferInvSize;
  vec2 uScreenInvSize;
  float uDepthOfFieldBlurStrength;
  sampler2D uTexScene;
  sampler2D uTexDepth;
}
vertexprogram {
#version 120
#attributes
void main() {
  gl_Position = vec4(aPosition.xy, 0.0, 1.0);
}
}
fragmentprogram {
#version 120
#uniforms
#include "shaders/packing.glsl"
#include "shaders/depthoffield.glsl"
void main() {
  vec2 TexCoord = gl_FragCoord.xy * uDepthOfFieldBufferInvSize;
  vec2 Half = uScreenInvSize * 0.5;
  vec3 Color = texture2D(uTexScene, TexCoord + vec2(-Half.x, -Half.y)).rgb +
               texture2D(uTexScene, TexCoord + vec2(Half.x, -Half.y)).rgb +
               texture2D(uTexScene, TexCoord + vec2(-Half.x, Half.y)).rgb +
               texture2D(uTexScene, TexCoord + vec2(Half.x, Half.y)).rgb;
  float Stored = UnpackDepth(texture2D(uTexDepth, TexCoord).rgb);
  gl_FragColor = vec4(Color * 0.25, CircleOfConfusion(Stored, uDepthOfFieldBlurStrength));
}
}
