#pragma once
// Small helpers shared by the ship's source files: body axes, matrix
// columns, the smoothing factor and the sensors' direction tables.
#include <cmath>

#include "math/VectorMath.h"
#include "physics/EnginePhysicsRigidBody.h"

// Column Index (0 X, 1 Y, 2 Z) of the body's orientation, as it is.
inline TVector3 BodyAxis(const TEnginePhysicsRigidBody& Body, int Index) {
  const float* M = Body.Orientation.M + 3 * Index;
  return TVector3{M[0], M[1], M[2]};
}

// Column Index (0..3) of a 4 x 4 transform: its axes and its translation.
inline TVector3 MatrixColumn(const TMatrix4x4& Matrix, int Index) {
  const float* M = Matrix.M + 4 * Index;
  return TVector3{M[0], M[1], M[2]};
}

// 1 - e^(-Rate DeltaTime): the share of the way toward a target that a
// smoothing at Rate per second covers in one step.
inline float SmoothingFactor(double Rate, double DeltaTime) {
  return static_cast<float>(1.0 - std::exp(-Rate * DeltaTime));
}

// The sensors' ray directions in the ship's frame (x right, y up, z forward):
// 19 horizontal from -90 to 90 degrees, 3 downward, 3 upward. Built once.
struct TGameShipSensorDirections {
  TVector3 Horizontal[19];
  TVector3 Down[3];
  TVector3 Up[3];
};
const TGameShipSensorDirections& GameShipSensorDirections();
// Builds the tables when they are not built yet (thread-safe).
void GameShipBuildSensorDirections();
