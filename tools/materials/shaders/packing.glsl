// Depth values in RGBA8 render targets: a value in [0, 1) is spread over the
// red, green and blue channels (24 bits); alpha stays 1. A target cleared to
// white reads back as 1 or slightly above: "nothing drawn here, far away".
vec3 PackDepth(float Depth) {
  vec3 Packed = fract(clamp(Depth, 0.0, 0.99999994) * vec3(1.0, 255.0, 65025.0));
  Packed.xy -= Packed.yz * (1.0 / 255.0);
  return Packed;
}

float UnpackDepth(vec3 Packed) {
  return dot(Packed, vec3(1.0, 1.0 / 255.0, 1.0 / 65025.0));
}

// The depth view stores the view-space distance along the view axis divided
// by the engine's largest far plane.
const float DepthRange = 4096.0;
