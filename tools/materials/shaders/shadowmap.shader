// Shadow casters into one cascade of the shadow-map atlas: the light-space
// window depth (0 near, 1 far), packed into the colour channels of the RGBA8
// shadow map (see packing.glsl).
attributes {
  float[3] aPosition = 0;
}
uniforms {
  mat4 uModelViewProjectionMatrix;
}
vertexprogram {
#version 120
#attributes
#uniforms
void main() {
  gl_Position = uModelViewProjectionMatrix * vec4(aPosition, 1.0);
}
}
fragmentprogram {
#version 120
#include "shaders/packing.glsl"
void main() {
  gl_FragColor = vec4(PackDepth(gl_FragCoord.z), 1.0);
}
}
