// The depth view of track and models: the view-space distance, packed into
// the colour channels of the RGBA8 depth target (see packing.glsl). The
// shadow mask and the depth of field read it.
attributes {
  float[3] aPosition = 0;
}
uniforms {
  mat4 uModelViewProjectionMatrix;
  mat4 uModelViewMatrix;
}
vertexprogram {
#version 120
#attributes
#uniforms
varying float vDistance;
void main() {
  vDistance = -(uModelViewMatrix * vec4(aPosition, 1.0)).z;
  gl_Position = uModelViewProjectionMatrix * vec4(aPosition, 1.0);
}
}
fragmentprogram {
#version 120
#include "shaders/packing.glsl"
varying float vDistance;
void main() {
  gl_FragColor = vec4(PackDepth(vDistance / DepthRange), 1.0);
}
}
