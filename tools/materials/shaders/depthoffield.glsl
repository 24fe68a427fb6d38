// Circle of confusion of the depth of field from a view-space distance: sharp
// up to FocusDistance, fully blurred FocusDistance + 1 / Strength * 50 units
// further on (with the default strength 0.1: from 40 to 540 units).
const float FocusDistance = 40.0;

float CircleOfConfusion(float Distance, float Strength) {
  return clamp((Distance - FocusDistance) * Strength / 50.0, 0.0, 1.0);
}
