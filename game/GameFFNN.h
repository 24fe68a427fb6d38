#pragma once
// The computer drivers' network: a fully connected feed-forward network with
// the logistic activation, evaluated in single precision.
//
// Layout: L layers (input first) of LayerSizes[l] neurons each, M the largest
// layer size and the stride of every per-layer array. Weights[l][j][k] (flat
// index (l * M + j) * M + k) is the weight from neuron k of layer l into
// neuron j of layer l + 1; Biases[l][j] (flat l * M + j) the bias of neuron j
// of layer l + 1; Outputs[l][j] the value of neuron j of layer l, layer 0
// holding the inputs. The last layer's weights and biases exist but are never
// used. The learning rate, the momentum and the weight deltas are kept for a
// trainer and play no part in evaluation.
//
// File "aibrain.bin" (little-endian, no magic): Int32 L, Int32 M, Single
// learning rate, Single momentum, L Int32 sizes, then L*M*M Single weights,
// L*M*M weight deltas, L*M biases and L*M initial neuron values, each in the
// index order above; L * (4 + 8 M^2 + 8 M) + 16 bytes, anything after that
// ignored. A file is refused unless 1 <= L <= LayerCountLimit, 1 <= every
// size <= M <= LayerSizeLimit, L * M * M <= WeightCountLimit, every value is
// finite and the stream holds all of it; a refused file leaves the network as
// it was.
//
// Evaluation allocates nothing: every array is sized at creation or load.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class TStream;

class TGameFFNN {
public:
  static constexpr int32_t LayerCountLimit = 64;
  static constexpr int32_t LayerSizeLimit = 4096;
  // Bounds one weight array to 16 MiB, so a file cannot make a ship allocate
  // more than about 32 MiB whatever its header says.
  static constexpr int64_t WeightCountLimit = int64_t(1) << 22;

  // The given layout with weights, biases and neuron values drawn in that
  // order (per layer and neuron: its M weights, its bias, its value) from the
  // random generator's one fixed default state, so every network of a layout
  // starts out the same; weight deltas are 0. An empty
  // or invalid layout (a size below 1, more than LayerCountLimit layers, a size
  // above LayerSizeLimit or too many weights) gives a network of no layers.
  TGameFFNN(std::initializer_list<int32_t> Sizes, float LearningRate, float Momentum);
  TGameFFNN(const std::vector<int32_t>& Sizes, float LearningRate, float Momentum);

  // Replaces the network with the one in the stream (read from its current
  // position; not freed). False, with the reason in LoadError and the network
  // unchanged, for a null stream or a file that is refused (see above).
  bool LoadFromStream(TStream* Stream);
  // Writes the network in the file format.
  void SaveToStream(TStream& Stream) const;
  // The file's length for a layout, or -1 when the layout is not valid.
  static int64_t FileSize(int32_t LayerCount, int32_t MaxSize);

  // Outputs[0][Index] := Value; an index outside the input layer is ignored.
  void SetInput(int32_t Index, float Value);
  // Outputs[L - 1][Index]; 0 for an index outside the output layer.
  float GetOutput(int32_t Index) const;
  // Layer by layer: o = 1 / (1 + e^-(w . previous + b)), the exponential in Double.
  void FeedForward();
  // The sum of A[i] * B[i] in Single, in four-lane order: two four-lane
  // accumulators take eight products per pass, the remaining four, two and
  // one products go to the first accumulator's lanes 0..3, the second's
  // lanes 0..1 and its lane 2, and the lanes are added at the end as
  // ((a0 + b0) + (a1 + b1)) + ((a2 + b2) + (a3 + b3)).
  static float DotProduct(const float* A, const float* B, int32_t Count);

  int32_t InputCount() const { return LayerCount > 0 ? LayerSizes.front() : 0; }
  int32_t OutputCount() const { return LayerCount > 0 ? LayerSizes.back() : 0; }

  float* WeightRow(int32_t Layer, int32_t Neuron) { return &Weights[Index(Layer, Neuron) * size_t(MaxLayerSize)]; }
  const float* WeightRow(int32_t Layer, int32_t Neuron) const {
    return &Weights[Index(Layer, Neuron) * size_t(MaxLayerSize)];
  }
  float* DeltaRow(int32_t Layer, int32_t Neuron) { return &WeightDeltas[Index(Layer, Neuron) * size_t(MaxLayerSize)]; }
  float& Bias(int32_t Layer, int32_t Neuron) { return Biases[Index(Layer, Neuron)]; }
  float& Output(int32_t Layer, int32_t Neuron) { return Outputs[Index(Layer, Neuron)]; }
  float Output(int32_t Layer, int32_t Neuron) const { return Outputs[Index(Layer, Neuron)]; }

  int32_t MaxLayerSize = 0;  // M
  std::vector<int32_t> LayerSizes;
  float LearningRate = 0.0f;
  float Momentum = 0.0f;
  std::vector<float> Weights;       // L * M * M
  std::vector<float> WeightDeltas;  // L * M * M
  std::vector<float> Biases;        // L * M
  std::vector<float> Outputs;       // L * M
  int32_t LayerCount = 0;
  // Why the last LoadFromStream answered false.
  std::string LoadError;

private:
  size_t Index(int32_t Layer, int32_t Neuron) const { return size_t(Layer) * size_t(MaxLayerSize) + size_t(Neuron); }
  void Create(const std::vector<int32_t>& Sizes, float LearningRate, float Momentum);
  // Empty when the layout is valid, else what is wrong with it.
  static std::string CheckLayout(const std::vector<int32_t>& Sizes, int32_t MaxSize);
};
