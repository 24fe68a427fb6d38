// The sun's lens flare, over the finished main view: a soft glare around the
// sun and a row of ghosts mirrored through the centre of the screen, added
// to the picture. The vertex program finds the sun on the screen (the view
// matrix comes without its translation, so the sun's direction is a point at
// infinity) and how much of it is open sky, from a few samples of the depth
// view around it; when the sun is behind the camera, off the screen or
// hidden, it folds the quad away and nothing is drawn.
attributes {
  float[3] aPosition = 0;
}
uniforms {
  mat4 uViewProjectionMatrix;
  vec3 uSunPosition;
  vec2 uScreenInvSize;
  vec4 uColor;
  sampler2D uTexDepth;
}
vertexprogram {
#version 120
#attributes
#uniforms
#include "shaders/packing.glsl"
varying vec2 vPosition;
varying vec3 vSun;  // the sun on the screen (-1..1) and its visible share
void main() {
  vec4 Clip = uViewProjectionMatrix * vec4(normalize(uSunPosition), 0.0);
  float Visible = 0.0;
  vec2 Sun = vec2(0.0);
  if (Clip.w > 0.0) {
    Sun = Clip.xy / Clip.w;
    vec2 Center = Sun * 0.5 + 0.5;
    // Open sky in a 5 x 5 patch of the depth view around the sun.
    for (int y = -2; y <= 2; ++y)
      for (int x = -2; x <= 2; ++x) {
        vec2 At = Center + vec2(float(x), float(y)) * 3.0 * uScreenInvSize;
        float Stored = UnpackDepth(texture2DLod(uTexDepth, At, 0.0).rgb);
        bool OnScreen = At.x >= 0.0 && At.x <= 1.0 && At.y >= 0.0 && At.y <= 1.0;
        Visible += (OnScreen && Stored >= 0.99999) ? 1.0 / 25.0 : 0.0;
      }
    // Fading out as the sun leaves the screen.
    Visible *= 1.0 - smoothstep(0.8, 1.1, max(abs(Sun.x), abs(Sun.y)));
  }
  vPosition = aPosition.xy;
  vSun = vec3(Sun, Visible);
  gl_Position = Visible > 0.0 ? vec4(aPosition.xy, 0.0, 1.0) : vec4(2.0, 2.0, 2.0, 1.0);
}
}
fragmentprogram {
#version 120
#uniforms
varying vec2 vPosition;
varying vec3 vSun;
// A soft disc of radius Radius around Center, in screen units corrected for
// the aspect.
float Disc(vec2 Offset, float Radius) {
  float d = length(Offset) / Radius;
  return clamp(1.0 - d * d, 0.0, 1.0);
}
void main() {
  float Aspect = uScreenInvSize.y / uScreenInvSize.x;
  vec2 Scale = vec2(Aspect, 1.0);
  vec2 FromSun = (vPosition - vSun.xy) * Scale;
  vec3 Light = vec3(1.0, 0.92, 0.78) * (0.55 * exp(-length(FromSun) * 7.0) + 0.12 * exp(-length(FromSun) * 1.6));
  // Ghosts at fixed fractions of the way from the sun through the centre.
  const vec3 Ghost1 = vec3(0.30, 0.50, 1.00);
  const vec3 Ghost2 = vec3(1.00, 0.70, 0.30);
  const vec3 Ghost3 = vec3(0.50, 1.00, 0.60);
  Light += Ghost1 * 0.10 * Disc((vPosition + vSun.xy * 0.45) * Scale, 0.10);
  Light += Ghost2 * 0.07 * Disc((vPosition + vSun.xy * 0.85) * Scale, 0.22);
  Light += Ghost3 * 0.06 * Disc((vPosition + vSun.xy * 1.35) * Scale, 0.08);
  Light += Ghost1 * 0.05 * Disc((vPosition - vSun.xy * 0.25) * Scale, 0.05);
  gl_FragColor = vec4(Light * vSun.z * uColor.rgb, 1.0);
}
}
