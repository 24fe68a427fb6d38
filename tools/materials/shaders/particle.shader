// Camera-facing particle billboards, added onto what is behind them: a soft
// round spot over the billboard's texture coordinates, in the particle's
// colour and alpha. With GLOW defined (the glow view's material) the spot
// adds half as much: the blur spreads it into the halo.
attributes {
  float[3] aPosition = 0;
  byte[4] aColor = 2;
  float[2] aTexCoord = 3;
}
uniforms {
  mat4 uModelViewProjectionMatrix;
  vec4 uColor;
}
vertexprogram {
#version 120
#attributes
#uniforms
varying vec4 vColor;
varying vec2 vOffset;
void main() {
  vColor = aColor * vec4(uColor.rgb, 1.0);
  vOffset = aTexCoord * 2.0 - 1.0;
  gl_Position = uModelViewProjectionMatrix * vec4(aPosition, 1.0);
}
}
fragmentprogram {
#version 120
varying vec4 vColor;
varying vec2 vOffset;
void main() {
  float Spot = 1.0 - smoothstep(0.0, 1.0, dot(vOffset, vOffset));
$ifdef GLOW
  Spot *= 0.5;
$endif
  gl_FragColor = vec4(vColor.rgb, vColor.a * Spot);
}
}
