#include "engine/EngineSphericalHarmonics.h"

namespace {

// The basis constants folded with the cosine lobe's band factors (pi, 2 pi / 3,
// pi / 4) and divided by pi.
constexpr float C0 = 0.282094806f;
constexpr float C1 = 0.325735003f;
constexpr float C2 = 0.273137122f;
constexpr float C3 = 0.0788478926f;
constexpr float C4 = 0.136568561f;

}  // namespace

void SHToShaderConstants(const TVector3 (&L)[9], TVector4 (&Constants)[7]) {
  for (int32_t c = 0; c < 3; ++c) {
    Constants[c] = {-C1 * L[3][c], -C1 * L[1][c], C1 * L[2][c], C0 * L[0][c] - C3 * L[6][c]};
    Constants[3 + c] = {C2 * L[4][c], -C2 * L[5][c], 3.0f * C3 * L[6][c], -C2 * L[7][c]};
  }
  Constants[6] = {C4 * L[8].X, C4 * L[8].Y, C4 * L[8].Z, 1.0f};
}

void SHExtractDirectionalLight(const TVector3 (&L)[9], TVector3& AmbientColor, TVector3& DiffuseColor,
                               TVector3& Direction) {
  TVector3 PerChannel[3];
  for (int32_t c = 0; c < 3; ++c) PerChannel[c] = Vector3Normalize({-L[3][c], -L[1][c], L[2][c]});
  const TVector3 d = Vector3Normalize(Vector3Add(
      Vector3Add(Vector3Scale(PerChannel[0], 0.3f), Vector3Scale(PerChannel[1], 0.59f)), Vector3Scale(PerChannel[2], 0.11f)));
  // The basis at d, scaled by 16 pi / 17 (the windowed projection of a
  // directional light).
  constexpr float Norm = 2.956793f;
  const float Y[9] = {Norm * 0.282094806f,
                      Norm * -0.488602519f * d.Y,
                      Norm * 0.488602519f * d.Z,
                      Norm * -0.488602519f * d.X,
                      Norm * 1.09254849f * d.X * d.Y,
                      Norm * -1.09254849f * d.Y * d.Z,
                      Norm * 0.31539157f * (3.0f * d.Z * d.Z - 1.0f),
                      Norm * -1.09254849f * d.X * d.Z,
                      Norm * 0.546274245f * (d.X * d.X - d.Y * d.Y)};
  float Denominator = 0.0f;
  for (const float y : Y) Denominator += y * y;
  for (int32_t c = 0; c < 3; ++c) {
    float Numerator = 0.0f;
    for (int32_t k = 0; k < 9; ++k) Numerator += L[k][c] * Y[k];
    // Y0 alone keeps the denominator positive; a NaN result becomes 0.
    const float Diffuse = FloatMax(Numerator / Denominator, 0.0f);
    DiffuseColor[c] = Diffuse;
    AmbientColor[c] = FloatMax((L[0][c] - Diffuse * 0.282094806f) * 0.282094806f, 0.0f);
  }
  Direction = d;
}
