// Fast approximate antialiasing of the scene: along edges found from the
// luma of the four diagonal neighbours, the colour is averaged over a short
// span in the edge's direction; where that average leaves the local luma
// range (it crossed the edge), the narrower two-tap average is kept.
attributes {
  float[3] aPosition = 0;
}
uniforms {
  vec2 uScreenInvSize;
  sampler2D uTexScene;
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
const float ReduceMultiplier = 1.0 / 8.0;
const float ReduceMinimum = 1.0 / 128.0;
const float SpanMaximum = 8.0;
const vec3 LumaWeights = vec3(0.299, 0.587, 0.114);
void main() {
  vec2 TexCoord = gl_FragCoord.xy * uScreenInvSize;
  // The middle and its four diagonal neighbours are whole texels: read
  // them directly (the texel nearest filtering picks at each point).
  ivec2 Pixel = NearestTexel(uTexScene, TexCoord);
  ivec2 Last = textureSize(uTexScene, 0) - 1;
  vec3 NorthWest = texelFetch(uTexScene, clamp(Pixel + ivec2(-1, -1), ivec2(0), Last), 0).rgb;
  vec3 NorthEast = texelFetch(uTexScene, clamp(Pixel + ivec2(1, -1), ivec2(0), Last), 0).rgb;
  vec3 SouthWest = texelFetch(uTexScene, clamp(Pixel + ivec2(-1, 1), ivec2(0), Last), 0).rgb;
  vec3 SouthEast = texelFetch(uTexScene, clamp(Pixel + ivec2(1, 1), ivec2(0), Last), 0).rgb;
  vec3 Middle = texelFetch(uTexScene, Pixel, 0).rgb;
  float LumaNW = dot(NorthWest, LumaWeights);
  float LumaNE = dot(NorthEast, LumaWeights);
  float LumaSW = dot(SouthWest, LumaWeights);
  float LumaSE = dot(SouthEast, LumaWeights);
  float LumaM = dot(Middle, LumaWeights);
  float LumaMin = min(LumaM, min(min(LumaNW, LumaNE), min(LumaSW, LumaSE)));
  float LumaMax = max(LumaM, max(max(LumaNW, LumaNE), max(LumaSW, LumaSE)));
  vec2 Direction = vec2(-((LumaNW + LumaNE) - (LumaSW + LumaSE)), (LumaNW + LumaSW) - (LumaNE + LumaSE));
  float Reduce = max((LumaNW + LumaNE + LumaSW + LumaSE) * 0.25 * ReduceMultiplier, ReduceMinimum);
  float Scale = 1.0 / (min(abs(Direction.x), abs(Direction.y)) + Reduce);
  Direction = clamp(Direction * Scale, vec2(-SpanMaximum), vec2(SpanMaximum)) * uScreenInvSize;
  vec3 Near = 0.5 * (texture2D(uTexScene, TexCoord + Direction * (1.0 / 3.0 - 0.5)).rgb +
                     texture2D(uTexScene, TexCoord + Direction * (2.0 / 3.0 - 0.5)).rgb);
  vec3 Wide = Near * 0.5 + 0.25 * (texture2D(uTexScene, TexCoord - Direction * 0.5).rgb +
                                   texture2D(uTexScene, TexCoord + Direction * 0.5).rgb);
  float LumaWide = dot(Wide, LumaWeights);
  gl_FragColor = vec4((LumaWide < LumaMin || LumaWide > LumaMax) ? Near : Wide, 1.0);
}
}
