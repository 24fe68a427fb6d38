// One direction of the depth-of-field blur (across, then down): a Gaussian
// whose taps count by their circle of confusion, so sharp foreground does not
// bleed into the blurred background; alpha carries the blurred circle on.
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
#version 120
#attributes
void main() {
  gl_Position = vec4(aPosition.xy, 0.0, 1.0);
}
}
fragmentprogram {
#version 120
#uniforms
const int MaxRadius = 32;
void main() {
  vec2 TexCoord = gl_FragCoord.xy * uDepthOfFieldBufferInvSize;
  vec2 Step = uDepthOfFieldBlurXYScale * uDepthOfFieldBufferInvSize * uDepthOfFieldBlurScale;
  int Radius = uDepthOfFieldBlurRadius < 0 ? 0 : (uDepthOfFieldBlurRadius > MaxRadius ? MaxRadius : uDepthOfFieldBlurRadius);
  float Sigma = max(float(Radius) * 0.5, 0.5);
  vec4 Center = texture2D(uTexDepthOfField, TexCoord);
  vec3 Sum = Center.rgb * 0.001;
  float Weights = 0.001;
  float Circle = 0.0;
  float CircleWeights = 0.0;
  for (int i = -Radius; i <= Radius; ++i) {
    vec4 Tap = texture2D(uTexDepthOfField, TexCoord + Step * float(i));
    float Weight = exp(-float(i * i) / (2.0 * Sigma * Sigma));
    Sum += Tap.rgb * Weight * Tap.a;
    Weights += Weight * Tap.a;
    Circle += Tap.a * Weight;
    CircleWeights += Weight;
  }
  gl_FragColor = vec4(Sum / Weights, Circle / CircleWeights);
}
}
