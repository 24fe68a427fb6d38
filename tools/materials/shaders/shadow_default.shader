// The screen-space shadow mask: for every pixel of the main view, the
// position is rebuilt from the depth view, its cascade chosen by view depth
// against the split depths, and the sun's shadow looked up in that cascade's
// quadrant of the shadow-map atlas (cascade 0 lower left, 1 lower right,
// 2 upper left, 3 upper right) with a percentage-closer filter of 3 x 3
// texels under quadratic B-spline weights.
// Written to the one-channel white buffer: 1 lit, 0 in shadow.
//
// The four cascade matrices arrive as one array of four mat4, so this
// program declares its uniforms itself instead of through #uniforms (the
// table below only names them for the material).
attributes {
  float[3] aPosition = 0;
}
uniforms {
  mat4 uInverseViewMatrix;
  mat4 uInverseProjectionMatrix;
  mat4 uShadowMapMatrices;
  vec4 uShadowMapSplitDepths;
  vec2 uShadowMapInverseScale;
  vec2 uScreenInvSize;
  sampler2D uTexDepth;
  sampler2D uTexShadowMap;
}
vertexprogram {
#version 130
#attributes
uniform mat4 uInverseViewMatrix;
uniform mat4 uInverseProjectionMatrix;
// The view ray to the far plane through this corner, in view and in world
// space: both change linearly over the screen, so the rasteriser
// interpolates them and no pixel needs a matrix for them.
varying vec3 vViewRay;
varying vec3 vWorldRay;
void main() {
  vec4 Far = uInverseProjectionMatrix * vec4(aPosition.xy, 1.0, 1.0);
  vViewRay = Far.xyz / Far.w;
  vWorldRay = (uInverseViewMatrix * vec4(vViewRay, 0.0)).xyz;
  gl_Position = vec4(aPosition.xy, 0.0, 1.0);
}
}
fragmentprogram {
#version 130
#include "shaders/packing.glsl"
#include "shaders/nearest.glsl"
uniform mat4 uInverseViewMatrix;
uniform mat4 uInverseProjectionMatrix;
uniform mat4 uShadowMapMatrices[4];
uniform vec4 uShadowMapSplitDepths;
uniform vec2 uShadowMapInverseScale;
uniform vec2 uScreenInvSize;
uniform sampler2D uTexDepth;
uniform sampler2D uTexShadowMap;
varying vec3 vViewRay;
varying vec3 vWorldRay;

// The shadow map is read with nearest filtering: each tap fetches its texel
// directly, clamped to the cascade's quadrant so that the filter never reads
// across into a neighbouring cascade.
float ShadowSample(ivec2 Texel, ivec2 Low, ivec2 High, float Depth) {
  return Depth <= UnpackDepth(texelFetch(uTexShadowMap, clamp(Texel, Low, High), 0).rgb) ? 1.0 : 0.0;
}

void main() {
  vec2 ScreenCoord = gl_FragCoord.xy * uScreenInvSize;
  float Stored = UnpackDepth(texelFetch(uTexDepth, NearestTexel(uTexDepth, ScreenCoord), 0).rgb);
  if (Stored >= 0.99999) {
    gl_FragColor = vec4(1.0);  // nothing drawn there: the sky
    return;
  }
  float Distance = Stored * DepthRange;
  vec4 WorldPosition = vec4(uInverseViewMatrix[3].xyz + vWorldRay * (Distance / -vViewRay.z), 1.0);

  // The cascade: how many split depths lie nearer than the point.
  float Cascade = dot(step(uShadowMapSplitDepths.yzw, vec3(Distance)), vec3(1.0));
  mat4 Matrix = uShadowMapMatrices[int(Cascade)];
  vec2 Corner = vec2(mod(Cascade, 2.0), floor(Cascade * 0.5)) * 0.5;
  vec4 LightPosition = Matrix * WorldPosition;
  vec3 Window = LightPosition.xyz / LightPosition.w * 0.5 + 0.5;
  if (any(lessThan(Window, vec3(0.0))) || any(greaterThan(Window, vec3(1.0)))) {
    gl_FragColor = vec4(1.0);  // outside the cascade: no caster there
    return;
  }
  vec2 AtlasCoord = Corner + Window.xy * 0.5;
  // The quadrant's first and last texel.
  vec2 Size = 1.0 / uShadowMapInverseScale;
  ivec2 Low = ivec2(Corner * Size);
  ivec2 High = ivec2((Corner + vec2(0.5)) * Size) - 1;
  float Depth = Window.z - 0.002;
  // Percentage-closer filter over the 3 x 3 texels around the point, each
  // comparison weighted by the quadratic B-spline at the point's distance
  // from that texel: the lit share changes smoothly as the point moves (no
  // kinks at texel borders, as a bilinear filter of the comparisons has),
  // and a shadow's edge is spread over about two texels instead of one.
  vec2 Texel = AtlasCoord / uShadowMapInverseScale - 0.5;
  vec2 Nearest = floor(Texel + 0.5);
  vec2 d = Texel - Nearest;
  vec2 w0 = 0.5 * (0.5 - d) * (0.5 - d);
  vec2 w2 = 0.5 * (0.5 + d) * (0.5 + d);
  vec2 w1 = 1.0 - w0 - w2;
  ivec2 Center = ivec2(Nearest);
  float c00 = ShadowSample(Center + ivec2(-1, -1), Low, High, Depth);
  float c20 = ShadowSample(Center + ivec2(1, -1), Low, High, Depth);
  float c02 = ShadowSample(Center + ivec2(-1, 1), Low, High, Depth);
  float c22 = ShadowSample(Center + ivec2(1, 1), Low, High, Depth);
  float c10 = ShadowSample(Center + ivec2(0, -1), Low, High, Depth);
  float c01 = ShadowSample(Center + ivec2(-1, 0), Low, High, Depth);
  float c11 = ShadowSample(Center, Low, High, Depth);
  float c21 = ShadowSample(Center + ivec2(1, 0), Low, High, Depth);
  float c12 = ShadowSample(Center + ivec2(0, 1), Low, High, Depth);
  vec3 Row0 = vec3(c00, c10, c20), Row1 = vec3(c01, c11, c21), Row2 = vec3(c02, c12, c22);
  vec3 wx = vec3(w0.x, w1.x, w2.x);
  gl_FragColor = vec4(w0.y * dot(Row0, wx) + w1.y * dot(Row1, wx) + w2.y * dot(Row2, wx));
}
}
