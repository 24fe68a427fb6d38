// The sky on the sky-box cube from an equirectangular image: the cube's
// position is the view direction, longitude runs along the image's width and
// latitude down its height (top = straight up). The cube is drawn at the far
// plane (z = w) behind everything else.
attributes {
  float[3] aPosition = 0;
}
uniforms {
  mat4 uModelViewProjectionMatrix;
  vec4 uColor;
  sampler2D uTexSkyBox;
}
vertexprogram {
#version 120
#attributes
#uniforms
varying vec3 vDirection;
void main() {
  vDirection = aPosition;
  gl_Position = (uModelViewProjectionMatrix * vec4(aPosition, 1.0)).xyww;
}
}
fragmentprogram {
#version 120
#uniforms
varying vec3 vDirection;
const float Pi = 3.14159265358979;
void main() {
  vec3 Direction = normalize(vDirection);
  vec2 TexCoord = vec2(atan(Direction.x, -Direction.z) / (2.0 * Pi) + 0.5,
                       acos(clamp(Direction.y, -1.0, 1.0)) / Pi);
  gl_FragColor = vec4(texture2D(uTexSkyBox, TexCoord).rgb * uColor.rgb, 1.0);
}
}
