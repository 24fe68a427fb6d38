/*
 * Hashes and noise built only from integer mixing of coordinates and a seed, so every result is
 * reproducible. LatticeHash feeds both LatticeValue and the gradient lookup. GradientNoise blends
 * the corner gradients of a unit cell, and Fbm and RidgedFbm stack octaves of it. CellularDistance
 * places one jittered point per cell with LatticeValue. Wrap folds lattice coordinates into [0,
 * Period), so all of these tile when a period is given.
 */
#include "tools/track/TrackNoise.h"

#include <cmath>

namespace track {

// Applies the same mixing steps as Rng::Next, but to the argument rather than to an advancing
// state.
uint64_t Hash64(uint64_t Value) {
  Value += 0x9E3779B97F4A7C15ull;
  Value = (Value ^ (Value >> 30)) * 0xBF58476D1CE4E5B9ull;
  Value = (Value ^ (Value >> 27)) * 0x94D049BB133111EBull;
  return Value ^ (Value >> 31);
}

uint64_t Rng::Next() {
  State += 0x9E3779B97F4A7C15ull;
  uint64_t z = State;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits and scales them by 1/2^53, so every result is an exact double in [0, 1).
double Rng::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

namespace {

// A 32-bit hash of a lattice point (murmur-style mixing): noise calls it
// four times per sample, so it must be cheap.
uint32_t LatticeHash(int64_t X, int64_t Y, uint64_t Seed) {
  uint32_t h = uint32_t(Seed ^ (Seed >> 32)) ^ 0x9E3779B9u;
  h ^= uint32_t(X) * 0xCC9E2D51u;
  h = ((h << 13) | (h >> 19)) * 5u + 0xE6546B64u;
  h ^= uint32_t(Y) * 0x1B873593u;
  h = ((h << 13) | (h >> 19)) * 5u + 0xE6546B64u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// C++ % truncates toward zero, so a negative remainder is shifted up: Wrap(-1, 4) gives 3 and
// Wrap(5, 4) gives 1. A Period of 0 or below leaves the coordinate unwrapped.
int64_t Wrap(int64_t Value, int32_t Period) {
  if (Period <= 0) return Value;
  const int64_t m = Value % Period;
  return m < 0 ? m + Period : m;
}

// Quintic 6t^5 - 15t^4 + 10t^3: it gives 0 at 0, 0.5 at 0.5 and 1 at 1, with zero slope and
// curvature at both ends, so cell borders show no creases.
double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// 256 unit gradients evenly spread around the circle.
struct GradientTable {
  double X[256], Y[256];
  GradientTable() {
    for (int i = 0; i < 256; ++i) {
      const double a = (i + 0.5) * (6.283185307179586 / 256);
      X[i] = std::cos(a);
      Y[i] = std::sin(a);
    }
  }
};
const GradientTable Gradients;

// Dot product of the lattice point's pseudo-random unit gradient with the
// offset (dx, dy).
double Gradient(int64_t X, int64_t Y, uint64_t Seed, double dx, double dy) {
  const size_t i = size_t(LatticeHash(X, Y, Seed) >> 24);
  return Gradients.X[i] * dx + Gradients.Y[i] * dy;
}

} // namespace

double LatticeValue(int64_t X, int64_t Y, uint64_t Seed) {
  return static_cast<double>(LatticeHash(X, Y, Seed)) * (1.0 / 4294967296.0);
}

double GradientNoise(double X, double Y, uint64_t Seed, int32_t Period) {
  const double fx = std::floor(X), fy = std::floor(Y);
  const int64_t x0 = static_cast<int64_t>(fx), y0 = static_cast<int64_t>(fy);
  const double dx = X - fx, dy = Y - fy;
  // Only the corner lookups are wrapped; dx and dy come from the unwrapped position, so the
  // offsets stay continuous across the seam.
  const int64_t xa = Wrap(x0, Period), xb = Wrap(x0 + 1, Period);
  const int64_t ya = Wrap(y0, Period), yb = Wrap(y0 + 1, Period);
  const double n00 = Gradient(xa, ya, Seed, dx, dy);
  const double n10 = Gradient(xb, ya, Seed, dx - 1, dy);
  const double n01 = Gradient(xa, yb, Seed, dx, dy - 1);
  const double n11 = Gradient(xb, yb, Seed, dx - 1, dy - 1);
  const double u = Fade(dx), v = Fade(dy);
  const double nx0 = n00 + (n10 - n00) * u;
  const double nx1 = n01 + (n11 - n01) * u;
  // The sum of two unit-gradient ramps peaks near 0.7; scale to about [-1, 1].
  return (nx0 + (nx1 - nx0) * v) * 1.41;
}

double Fbm(double X, double Y, uint64_t Seed, int32_t Octaves, double Frequency, double Gain, int32_t Period) {
  double Sum = 0, Amplitude = 1, Norm = 0;
  for (int32_t o = 0; o < Octaves; ++o) {
    // Adding o x 1013 gives each octave its own seed. Doubling Period along with Frequency keeps
    // every layer tiling over the same area.
    Sum += Amplitude * GradientNoise(X * Frequency, Y * Frequency, Seed + uint64_t(o) * 1013, Period);
    Norm += Amplitude;
    Amplitude *= Gain;
    Frequency *= 2;
    if (Period > 0) Period *= 2;
  }
  // Dividing by the sum of amplitudes keeps the range; for example, three octaves at Gain 0.5 give
  // Norm 1 + 0.5 + 0.25 = 1.75.
  return Sum / Norm;
}

double RidgedFbm(double X, double Y, uint64_t Seed, int32_t Octaves, double Frequency, double Gain,
                 int32_t Period) {
  double Sum = 0, Amplitude = 1, Norm = 0, Weight = 1;
  for (int32_t o = 0; o < Octaves; ++o) {
    double n = 1 - std::fabs(GradientNoise(X * Frequency, Y * Frequency, Seed + uint64_t(o) * 7919, Period));
    n *= n;
    Sum += Amplitude * n * Weight;
    // The next octave is scaled by this one's value, so detail shows mostly on the crests and
    // fades in the valleys.
    Weight = n;
    Norm += Amplitude;
    Amplitude *= Gain;
    Frequency *= 2;
    if (Period > 0) Period *= 2;
  }
  return Sum / Norm;
}

double CellularDistance(double X, double Y, uint64_t Seed, int32_t Period, double* Id, double* OffsetX,
                        double* OffsetY) {
  // Scales to cell units: with Period 8, an X of 0.3 lies in cell 2, at 2.4.
  const double sx = X * Period, sy = Y * Period;
  const int64_t cx = static_cast<int64_t>(std::floor(sx)), cy = static_cast<int64_t>(std::floor(sy));
  double Best = 1e30;
  // Each feature point stays inside its own cell, so the nearest one lies in this cell or one of
  // its eight neighbours.
  for (int64_t j = -1; j <= 1; ++j) {
    for (int64_t i = -1; i <= 1; ++i) {
      const int64_t gx = cx + i, gy = cy + j;
      const int64_t wx = Wrap(gx, Period), wy = Wrap(gy, Period);
      // Hashes of the wrapped cell, with the seed varied per axis, jitter the point within cell
      // (gx, gy). Using the unwrapped gx keeps positions continuous across the tile edge.
      const double px = double(gx) + LatticeValue(wx, wy, Seed);
      const double py = double(gy) + LatticeValue(wx, wy, Seed ^ 0x5555);
      const double d = (px - sx) * (px - sx) + (py - sy) * (py - sy);
      if (d < Best) {
        Best = d;
        if (Id) *Id = LatticeValue(wx, wy, Seed ^ 0xAAAA);
        if (OffsetX) *OffsetX = sx - px;
        if (OffsetY) *OffsetY = sy - py;
      }
    }
  }
  return std::sqrt(Best);
}

} // namespace track
