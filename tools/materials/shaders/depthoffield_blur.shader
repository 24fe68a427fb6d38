// One direction of the depth-of-field blur (across, then down): a Gaussian
// whose taps count by their circle of confusion, so sharp foreground does not
// bleed into the blurred background; alpha carries the blurred circle on.
//
// The taps are read as in the glow blur: directly at a whole blur scale,
// filtered linearly with LINEAR_TAPS defined (the material the renderer
// draws at other scales).
attributes {
  float[3] aPosition = 0;
}
uniforms {
  vec2 uDepthOfFieldBufferInvSize;
  int uDepthOfFieldBlurRadius;
  vec2 uDepthOfFieldBlurXYScale;
  float uDepthOfFieldBlurScale;
  sampler2D uTexDepthOfField;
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
#include "shaders/nearest.glsl"
const int MaxRadius = 32;
$ifdef LINEAR_TAPS
vec4 Tap(vec2 TexCoord) { return texture(uTexDepthOfField, TexCoord); }
$else
vec4 Tap(vec2 TexCoord) { return texelFetch(uTexDepthOfField, NearestTexel(uTexDepthOfField, TexCoord), 0); }
$endif
void main() {
  vec2 TexCoord = gl_FragCoord.xy * uDepthOfFieldBufferInvSize;
  vec2 Step = uDepthOfFieldBlurXYScale * uDepthOfFieldBufferInvSize * uDepthOfFieldBlurScale;
  int Radius = uDepthOfFieldBlurRadius < 0 ? 0 : (uDepthOfFieldBlurRadius > MaxRadius ? MaxRadius : uDepthOfFieldBlurRadius);
  float Sigma = max(float(Radius) * 0.5, 0.5);
  // Gaussian weights by recurrence, as in the glow blur. The middle tap
  // (weight 1) also carries a small share of its own colour whatever its
  // circle, so a pixel whose taps are all sharp keeps its colour.
  float Ratio0 = exp(-0.5 / (Sigma * Sigma));
  float RatioStep = Ratio0 * Ratio0;
  float Ratio = Ratio0, Weight = 1.0;
  vec4 Center = Tap(TexCoord);
  vec3 Sum = Center.rgb * (0.001 + Center.a);
  float Weights = 0.001 + Center.a;
  float Circle = Center.a;
  float CircleWeights = 1.0;
  for (int i = 1; i <= Radius; ++i) {
    Weight *= Ratio;
    Ratio *= RatioStep;
    vec4 Plus = Tap(TexCoord + Step * float(i));
    vec4 Minus = Tap(TexCoord - Step * float(i));
    Sum += (Plus.rgb * Plus.a + Minus.rgb * Minus.a) * Weight;
    Weights += (Plus.a + Minus.a) * Weight;
    Circle += (Plus.a + Minus.a) * Weight;
    CircleWeights += 2.0 * Weight;
  }
  gl_FragColor = vec4(Sum / Weights, Circle / CircleWeights);
}
}
