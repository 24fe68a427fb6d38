// Circle of confusion of the depth of field, from the depth view's stored
// value (packed view distance / DepthRange; needs packing.glsl): a subtle
// blur of the far distance only. Sharp up to FocusDistance, growing to
// MaximumBlur over the next 1 / Strength * 80 units (with the default
// strength 0.1: from 150 to 950 units). Where nothing was drawn (the sky,
// stored as 1) nothing is blurred, so the stars stay points.
const float FocusDistance = 150.0;
const float MaximumBlur = 0.6;

float CircleOfConfusion(float Stored, float Strength) {
  if (Stored >= 0.99999) return 0.0;
  float Distance = Stored * DepthRange;
  return clamp((Distance - FocusDistance) * Strength / 80.0, 0.0, 1.0) * MaximumBlur;
}
