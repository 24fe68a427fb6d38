// The texel that a nearest-filtered, edge-clamped lookup at TexCoord reads,
// for texelFetch: the same texel without the sampler's filtering work.
ivec2 NearestTexel(sampler2D Sampler, vec2 TexCoord) {
  ivec2 Size = textureSize(Sampler, 0);
  return clamp(ivec2(floor(TexCoord * vec2(Size))), ivec2(0), Size - 1);
}
