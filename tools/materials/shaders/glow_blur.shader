// One direction of the separable Gaussian blur of the glow buffer (the
// renderer runs it across, then down); each pass also brightens the glow by
// 1 + the blur strength, so the two passes together give the halo its
// weight in the final combine.
//
// The pass covers its buffer texel for texel and the taps are the blur scale
// texels apart. At a whole scale every tap lies on a texel's centre and is
// read directly (texelFetch of the texel nearest to it): what the linear
// filter gives there, for less sampler work. With LINEAR_TAPS defined (the
// material the renderer draws at other scales) a tap may lie between two
// texels and is filtered linearly.
attributes {
  float[3] aPosition = 0;
}
uniforms {
  vec2 uGlowBufferInvSize;
  int uGlowBlurRadius;
  vec2 uGlowBlurXYScale;
  float uGlowBlurScale;
  float uGlowBlurStrength;
  sampler2D uTexGlow;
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
vec3 Tap(vec2 TexCoord) { return texture(uTexGlow, TexCoord).rgb; }
$else
vec3 Tap(vec2 TexCoord) { return texelFetch(uTexGlow, NearestTexel(uTexGlow, TexCoord), 0).rgb; }
$endif
void main() {
  vec2 TexCoord = gl_FragCoord.xy * uGlowBufferInvSize;
  vec2 Step = uGlowBlurXYScale * uGlowBufferInvSize * uGlowBlurScale;
  int Radius = uGlowBlurRadius < 0 ? 0 : (uGlowBlurRadius > MaxRadius ? MaxRadius : uGlowBlurRadius);
  float Sigma = max(float(Radius) * 0.5, 0.5);
  // The Gaussian weights exp(-i^2 / (2 Sigma^2)) without an exp per tap: each
  // weight is the one before times Ratio, and Ratio itself shrinks by
  // Ratio0^2 a step. Both sides of the middle share each weight.
  float Ratio0 = exp(-0.5 / (Sigma * Sigma));
  float RatioStep = Ratio0 * Ratio0;
  float Ratio = Ratio0, Weight = 1.0;
  vec3 Sum = Tap(TexCoord);
  float Weights = 1.0;
  for (int i = 1; i <= Radius; ++i) {
    Weight *= Ratio;
    Ratio *= RatioStep;
    vec3 Plus = Tap(TexCoord + Step * float(i));
    vec3 Minus = Tap(TexCoord - Step * float(i));
    Sum += (Plus + Minus) * Weight;
    Weights += 2.0 * Weight;
  }
  gl_FragColor = vec4(Sum / Weights * (1.0 + uGlowBlurStrength), 1.0);
}
}
