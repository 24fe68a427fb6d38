#pragma once
// Deterministic random numbers and lattice noise for the track builder. Every
// value is a pure function of the seed and the arguments (no global state),
// so the builder's output does not depend on the order in which threads
// evaluate it.
#include <cstdint>

namespace track {

// SplitMix64: a fast generator with a 64-bit state; also the hash below.
class Rng {
public:
  explicit Rng(uint64_t Seed) : State(Seed) {}
  uint64_t Next();
  // Uniform in [0, 1).
  double Uniform();
  double Uniform(double Lo, double Hi) { return Lo + (Hi - Lo) * Uniform(); }
  // Uniform integer in [0, Range).
  uint32_t Below(uint32_t Range) { return static_cast<uint32_t>((Next() >> 32) * Range >> 32); }

private:
  uint64_t State;
};

uint64_t Hash64(uint64_t Value);
// Hash of a lattice point and a seed, as a double in [0, 1).
double LatticeValue(int64_t X, int64_t Y, uint64_t Seed);

// Gradient noise in about [-1, 1] on a unit lattice. With Period > 0 the
// lattice wraps every Period cells on both axes, which makes the noise tile.
double GradientNoise(double X, double Y, uint64_t Seed, int32_t Period = 0);

// Fractal sum of Octaves gradient-noise layers, each at twice the frequency
// and Gain times the amplitude of the one before; normalised to about
// [-1, 1]. Frequency is the first layer's lattice cells per unit; with
// Period > 0 the first layer wraps every Period cells (a whole number of
// cells over the tile) and each following layer every 2x as many.
double Fbm(double X, double Y, uint64_t Seed, int32_t Octaves, double Frequency, double Gain = 0.5,
           int32_t Period = 0);

// Ridged fractal: sharp crests where the noise crosses zero; about [0, 1].
double RidgedFbm(double X, double Y, uint64_t Seed, int32_t Octaves, double Frequency, double Gain = 0.5,
                 int32_t Period = 0);

// Distance from (X, Y) to the nearest of the jittered feature points of a
// cellular (Worley) pattern with Period cells per unit tile (Period > 0
// tiles), in cell units; also the feature's own hash in Id and the offset
// from the feature to (X, Y) in cell units.
double CellularDistance(double X, double Y, uint64_t Seed, int32_t Period, double* Id = nullptr,
                        double* OffsetX = nullptr, double* OffsetY = nullptr);

} // namespace track
