// The glow view: a surface's glow image, or black where it has none (its
// sampler then has no texture and reads black), so non-glowing geometry still
// hides the glow behind it.
attributes {
  float[3] aPosition = 0;
  float[2] aTexCoord = 3;
}
uniforms {
  mat4 uModelViewProjectionMatrix;
  sampler2D uTexDiffuse;
}
vertexprogram {
#version 120
#attributes
#uniforms
varying vec2 vTexCoord;
void main() {
  vTexCoord = aTexCoord;
  gl_Position = uModelViewProjectionMatrix * vec4(aPosition, 1.0);
}
}
fragmentprogram {
#version 120
#uniforms
varying vec2 vTexCoord;
void main() {
  gl_FragColor = vec4(texture2D(uTexDiffuse, vTexCoord).rgb, 1.0);
}
}
