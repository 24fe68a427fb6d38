// Spherical-harmonics lighting: the shader constants reproduce the
// irradiance of a band-limited radiance field, integrated by brute force over
// the sphere; the directional extraction recovers a directional light's
// direction and colour; the hand-worked constant-field case.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "engine/EngineSphericalHarmonics.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

std::array<double, 9> Basis(double x, double y, double z) {
  return {0.282094792,        -0.488602512 * y,         0.488602512 * z,
          -0.488602512 * x,   1.092548431 * x * y,      -1.092548431 * y * z,
          0.315391565 * (3 * z * z - 1), -1.092548431 * x * z, 0.546274215 * (x * x - y * y)};
}

// What a shader computes from the seven constants for a unit normal n.
double ShaderIrradiance(const TVector4 (&K)[7], int Channel, double x, double y, double z) {
  const TVector4& A = K[Channel];
  const TVector4& B = K[3 + Channel];
  const float C = Channel == 0 ? K[6].X : Channel == 1 ? K[6].Y : K[6].Z;
  return A.X * x + A.Y * y + A.Z * z + A.W + B.X * x * y + B.Y * y * z + B.Z * z * z + B.W * z * x +
         C * (x * x - y * y);
}

// Irradiance / pi at normal n of the radiance sum_k L_k Y_k, integrated
// over a fine latitude-longitude grid.
double BruteForceIrradiance(const TVector3 (&L)[9], int Channel, double nx, double ny, double nz) {
  constexpr int Rings = 180, Segments = 360;
  double Sum = 0;
  for (int i = 0; i < Rings; ++i) {
    const double Theta = (i + 0.5) * Pi / Rings;
    const double SinTheta = std::sin(Theta);
    for (int j = 0; j < Segments; ++j) {
      const double Phi = (j + 0.5) * 2 * Pi / Segments;
      const double x = SinTheta * std::cos(Phi), y = SinTheta * std::sin(Phi), z = std::cos(Theta);
      const double Cosine = x * nx + y * ny + z * nz;
      if (Cosine <= 0) continue;
      const auto Y = Basis(x, y, z);
      double Radiance = 0;
      for (int k = 0; k < 9; ++k) Radiance += L[k][Channel] * Y[size_t(k)];
      Sum += Radiance * Cosine * SinTheta;
    }
  }
  return Sum * (Pi / Rings) * (2 * Pi / Segments) / Pi;
}

TEST(EngineSphericalHarmonics, ShaderConstantsGiveTheIrradianceOfTheField) {
  std::mt19937 Random(3);
  std::uniform_real_distribution<float> Value(-0.5f, 0.5f);
  TVector3 L[9];
  for (auto& Coefficient : L) Coefficient = {Value(Random), Value(Random), Value(Random)};
  L[0] = {2.0f, 1.5f, 1.0f};  // keep the field mostly positive, as light is
  TVector4 K[7];
  SHToShaderConstants(L, K);
  EXPECT_EQ(1.0f, K[6].W);
  const double Normals[][3] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1},
                               {0.6, 0.0, 0.8}, {0.48, 0.6, -0.64}, {-0.36, -0.48, 0.8}};
  for (const auto& n : Normals)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(BruteForceIrradiance(L, c, n[0], n[1], n[2]), ShaderIrradiance(K, c, n[0], n[1], n[2]), 2e-3)
          << "normal (" << n[0] << ", " << n[1] << ", " << n[2] << ") channel " << c;
}

// A probe lit from one side: the coefficients of a directional light of
// colour I along d, scaled as the extraction expects (16 pi / 17), give back
// d and I; the rest of the band-0 term is ambient.
TEST(EngineSphericalHarmonics, DirectionalLightIsRecovered) {
  const double Length = std::sqrt(1.0 + 4.0 + 0.25);
  const double d[3] = {1 / Length, 2 / Length, -0.5 / Length};
  const float Colour[3] = {0.8f, 0.5f, 0.25f};
  const auto Y = Basis(d[0], d[1], d[2]);
  TVector3 L[9];
  for (int k = 0; k < 9; ++k)
    for (int c = 0; c < 3; ++c) L[k][c] = float(Colour[c] * Y[size_t(k)] * 16 * Pi / 17);
  TVector3 Ambient, Diffuse, Direction;
  SHExtractDirectionalLight(L, Ambient, Diffuse, Direction);
  EXPECT_NEAR(d[0], Direction.X, 1e-5);
  EXPECT_NEAR(d[1], Direction.Y, 1e-5);
  EXPECT_NEAR(d[2], Direction.Z, 1e-5);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(Colour[c], Diffuse[c], 1e-4) << c;
    // (L0 - I Y0) Y0 with L0 = I Y0 16 pi / 17.
    EXPECT_NEAR(Colour[c] * 0.282095 * 0.282095 * (16 * Pi / 17 - 1), Ambient[c], 1e-4) << c;
  }
}

TEST(EngineSphericalHarmonics, ConstantFieldHasNoDirection) {
  TVector3 L[9] = {};
  L[0] = {1, 1, 1};
  TVector4 K[7];
  SHToShaderConstants(L, K);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(0.0f, K[c].X);
    EXPECT_FLOAT_EQ(0.0f, K[c].Y);
    EXPECT_FLOAT_EQ(0.0f, K[c].Z);
    EXPECT_FLOAT_EQ(0.282094806f, K[c].W);
    EXPECT_FLOAT_EQ(0.0f, K[3 + c].X);
    EXPECT_FLOAT_EQ(0.0f, K[3 + c].Z);
  }
  EXPECT_FLOAT_EQ(0.0f, K[6].X);
  EXPECT_FLOAT_EQ(1.0f, K[6].W);
  TVector3 Ambient, Diffuse, Direction;
  SHExtractDirectionalLight(L, Ambient, Diffuse, Direction);
  EXPECT_EQ(0.0f, Direction.X);
  EXPECT_EQ(0.0f, Direction.Y);
  EXPECT_EQ(0.0f, Direction.Z);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(0.5328, Diffuse[c], 1e-4);
    EXPECT_NEAR(0.2397, Ambient[c], 1e-4);
  }
  // Coefficients that are not numbers give no NaN colours.
  L[0].X = std::nanf("");
  SHExtractDirectionalLight(L, Ambient, Diffuse, Direction);
  EXPECT_FALSE(std::isnan(Diffuse.X));
  EXPECT_FALSE(std::isnan(Ambient.X));
}

}  // namespace
