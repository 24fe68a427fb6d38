/*
 * Builds, loads, saves and evaluates the feed-forward network. Create fills every array from one
 * shared sequence of random draws. LoadFromStream checks the header bounds before it reads the
 * rest, parses into temporaries, and commits only after every check passes. SaveToStream writes
 * the same fields in the same order. Evaluation runs SetInput into layer 0, then FeedForward
 * through the later layers with DotProduct, then GetOutput from the last layer.
 */
#include "game/GameFFNN.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "framework/BrixRandomGenerator.h"
#include "framework/BrixStream.h"

namespace {

// Little-endian: byte 0 is the least significant, so the bytes 01 00 00 00 give 1.
uint32_t ReadUInt32(const uint8_t* Bytes) {
  return uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
}

// Patterns at or above 2^31 come out negative, so FF FF FF FF reads as -1.
int32_t ReadInt32(const uint8_t* Bytes) { return static_cast<int32_t>(ReadUInt32(Bytes)); }

// memcpy copies the bit pattern into a float without breaking aliasing rules.
float ReadSingle(const uint8_t* Bytes) {
  const uint32_t Bits = ReadUInt32(Bytes);
  float Value;
  std::memcpy(&Value, &Bits, sizeof(Value));
  return Value;
}

// Emits the least significant byte first, the inverse of ReadUInt32.
void PutUInt32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) Out.push_back(static_cast<uint8_t>(Value >> Shift));
}

void PutSingle(std::vector<uint8_t>& Out, float Value) {
  uint32_t Bits;
  std::memcpy(&Bits, &Value, sizeof(Bits));
  PutUInt32(Out, Bits);
}

// Reads Values.size() Singles from Bytes; false when one is not finite.
bool ReadFiniteSingles(const uint8_t*& Bytes, std::vector<float>& Values) {
  // Stops at the first value that is not finite. The caller then discards everything read so far.
  for (float& Value : Values) {
    Value = ReadSingle(Bytes);
    Bytes += 4;
    if (!std::isfinite(Value)) return false;
  }
  return true;
}

// The first Count values (as Singles) that the random generator draws from
// its one fixed default state. Every network starts from this same sequence,
// so it is drawn once per run and kept, with the generator that continues it.
std::vector<float> FixedStateDraws(size_t Count) {
  // These statics persist across calls. A later, larger request extends the same sequence instead
  // of restarting it, and the mutex lets concurrent constructions share it. Draws only grows, so a
  // smaller request gets a prefix of the same values.
  static std::mutex Lock;
  static std::unique_ptr<TRandomGenerator> Generator;
  static std::vector<float> Draws;
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Generator) {
    Generator = std::make_unique<TRandomGenerator>();
    Generator->Seed(0);
  }
  while (Draws.size() < Count) Draws.push_back(static_cast<float>(Generator->GetSignedDouble()));
  return std::vector<float>(Draws.begin(), Draws.begin() + static_cast<std::ptrdiff_t>(Count));
}

}  // namespace

TGameFFNN::TGameFFNN(std::initializer_list<int32_t> Sizes, float LearningRate_, float Momentum_) {
  Create(std::vector<int32_t>(Sizes), LearningRate_, Momentum_);
}

TGameFFNN::TGameFFNN(const std::vector<int32_t>& Sizes, float LearningRate_, float Momentum_) {
  Create(Sizes, LearningRate_, Momentum_);
}

// Checks run in a fixed order and only the first problem is reported.
std::string TGameFFNN::CheckLayout(const std::vector<int32_t>& Sizes, int32_t MaxSize) {
  if (Sizes.empty()) return "no layers";
  if (Sizes.size() > size_t(LayerCountLimit)) return "more than " + std::to_string(LayerCountLimit) + " layers";
  if (MaxSize < 1 || MaxSize > LayerSizeLimit) return "largest layer size " + std::to_string(MaxSize) + " out of range";
  for (int32_t Size : Sizes)
    if (Size < 1 || Size > MaxSize)
      return "layer size " + std::to_string(Size) + " outside 1.." + std::to_string(MaxSize);
  // Counts the padded L*M*M weights, not the per-layer sizes.
  if (int64_t(Sizes.size()) * MaxSize * MaxSize > WeightCountLimit) return "too many weights";
  return std::string();
}

int64_t TGameFFNN::FileSize(int32_t LayerCount, int32_t MaxSize) {
  if (LayerCount < 1 || LayerCount > LayerCountLimit || MaxSize < 1 || MaxSize > LayerSizeLimit) return -1;
  const int64_t L = LayerCount, M = MaxSize;
  // Each layer adds 4 bytes for its size, 8M^2 for weights and deltas and 8M for biases and
  // outputs. The 16 covers L, M, the rate and the momentum. For example, L=2, M=3 gives
  // 2*(4+72+24)+16 = 216.
  return L * (4 + 8 * M * M + 8 * M) + 16;
}

void TGameFFNN::Create(const std::vector<int32_t>& Sizes, float LearningRate_, float Momentum_) {
  LearningRate = LearningRate_;
  Momentum = Momentum_;
  const int32_t MaxSize = Sizes.empty() ? 0 : *std::max_element(Sizes.begin(), Sizes.end());
  // The rate and momentum are already set at this point. A fresh object keeps its empty arrays and
  // LayerCount 0.
  if (!CheckLayout(Sizes, MaxSize).empty()) return;  // a network of no layers
  LayerSizes = Sizes;
  LayerCount = static_cast<int32_t>(Sizes.size());
  MaxLayerSize = MaxSize;
  const size_t L = size_t(LayerCount), M = size_t(MaxLayerSize);
  Weights.assign(L * M * M, 0.0f);
  WeightDeltas.assign(L * M * M, 0.0f);
  Biases.assign(L * M, 0.0f);
  Outputs.assign(L * M, 0.0f);
  // Each layer takes M*(M+2) draws: M weights, a bias and an output for every one of its M
  // neurons, padding included. The position in the sequence therefore depends only on L and M. For
  // L=2, M=3 that is 30 draws.
  const std::vector<float> Draws = FixedStateDraws(L * M * (M + 2));
  size_t Next = 0;
  for (int32_t Layer = 0; Layer < LayerCount; Layer++)
    for (int32_t Neuron = 0; Neuron < MaxLayerSize; Neuron++) {
      float* Row = WeightRow(Layer, Neuron);
      for (size_t k = 0; k < M; k++) Row[k] = Draws[Next++];
      Bias(Layer, Neuron) = Draws[Next++];
      Output(Layer, Neuron) = Draws[Next++];
    }
}

bool TGameFFNN::LoadFromStream(TStream* Stream) {
  LoadError.clear();
  if (!Stream) {
    LoadError = "file not found";
    return false;
  }
  uint8_t Header[8];
  if (!Stream->ReadExact(Header, sizeof(Header))) {
    LoadError = "file shorter than its header";
    return false;
  }
  const int32_t L = ReadInt32(Header);
  const int32_t M = ReadInt32(Header + 4);
  if (L < 1 || L > LayerCountLimit) {
    LoadError = "layer count " + std::to_string(L) + " outside 1.." + std::to_string(LayerCountLimit);
    return false;
  }
  if (M < 1 || M > LayerSizeLimit) {
    LoadError = "largest layer size " + std::to_string(M) + " outside 1.." + std::to_string(LayerSizeLimit);
    return false;
  }
  if (int64_t(L) * M * M > WeightCountLimit) {
    LoadError = "too many weights";
    return false;
  }
  // Only now that the length is known to be bounded is the rest read.
  const int64_t Rest = FileSize(L, M) - 8;
  // Checking the remaining length first means a short stream never causes an allocation of Rest
  // bytes.
  const int64_t Available = Stream->GetSize() - Stream->GetPosition();
  std::vector<uint8_t> Bytes;
  if (Available >= Rest) Bytes.resize(static_cast<size_t>(Rest));
  // A partial Read is refused just as a short stream is.
  if (Available < Rest || Stream->Read(Bytes.data(), Rest) != Rest) {
    LoadError = "file shorter than " + std::to_string(Rest + 8) + " bytes";
    return false;
  }
  const uint8_t* Cursor = Bytes.data();
  const float NewLearningRate = ReadSingle(Cursor);
  const float NewMomentum = ReadSingle(Cursor + 4);
  Cursor += 8;
  std::vector<int32_t> Sizes(static_cast<size_t>(L));
  for (int32_t& Size : Sizes) {
    Size = ReadInt32(Cursor);
    Cursor += 4;
  }
  // Sizes are checked against the header's M, which may be larger than the biggest size.
  std::string Problem = CheckLayout(Sizes, M);
  if (!Problem.empty()) {
    LoadError = Problem;
    return false;
  }
  const size_t Square = size_t(L) * size_t(M) * size_t(M), Line = size_t(L) * size_t(M);
  std::vector<float> NewWeights(Square), NewDeltas(Square), NewBiases(Line), NewOutputs(Line);
  // Every value lands in temporaries, so a failure here leaves the current network untouched.
  if (!std::isfinite(NewLearningRate) || !std::isfinite(NewMomentum) || !ReadFiniteSingles(Cursor, NewWeights) ||
      !ReadFiniteSingles(Cursor, NewDeltas) || !ReadFiniteSingles(Cursor, NewBiases) ||
      !ReadFiniteSingles(Cursor, NewOutputs)) {
    LoadError = "a value is not a finite number";
    return false;
  }
  // All checks have passed, so the fields are replaced together.
  LayerCount = L;
  MaxLayerSize = M;
  LayerSizes = std::move(Sizes);
  LearningRate = NewLearningRate;
  Momentum = NewMomentum;
  Weights = std::move(NewWeights);
  WeightDeltas = std::move(NewDeltas);
  Biases = std::move(NewBiases);
  Outputs = std::move(NewOutputs);
  return true;
}

void TGameFFNN::SaveToStream(TStream& Stream) const {
  std::vector<uint8_t> Out;
  const int64_t Size = FileSize(LayerCount, MaxLayerSize);
  // Reserves the exact file length. An empty network has FileSize -1, so 16 is used instead.
  Out.reserve(Size > 0 ? size_t(Size) : 16);
  PutUInt32(Out, static_cast<uint32_t>(LayerCount));
  PutUInt32(Out, static_cast<uint32_t>(MaxLayerSize));
  PutSingle(Out, LearningRate);
  PutSingle(Out, Momentum);
  for (int32_t Size_ : LayerSizes) PutUInt32(Out, static_cast<uint32_t>(Size_));
  // Weights, deltas, biases and outputs go out in the order LoadFromStream reads them.
  for (const std::vector<float>* Values : {&Weights, &WeightDeltas, &Biases, &Outputs})
    for (float Value : *Values) PutSingle(Out, Value);
  Stream.Write(Out.data(), static_cast<int64_t>(Out.size()));
}

void TGameFFNN::SetInput(int32_t Index_, float Value) {
  // An index outside the input layer is dropped without any signal.
  if (Index_ >= 0 && Index_ < InputCount()) Output(0, Index_) = Value;
}

float TGameFFNN::GetOutput(int32_t Index_) const {
  if (Index_ < 0 || Index_ >= OutputCount()) return 0.0f;
  return Output(LayerCount - 1, Index_);
}

void TGameFFNN::FeedForward() {
  // Layer 0 is skipped because its outputs are the inputs set by SetInput.
  for (int32_t Layer = 1; Layer < LayerCount; Layer++) {
    const float* Previous = &Outputs[Index(Layer - 1, 0)];
    const int32_t PreviousSize = LayerSizes[size_t(Layer - 1)];
    for (int32_t Neuron = 0; Neuron < LayerSizes[size_t(Layer)]; Neuron++) {
      // Only the first PreviousSize entries of the row are used. The padding up to M is ignored.
      const float Sum = DotProduct(Previous, WeightRow(Layer - 1, Neuron), PreviousSize);
      const float Activation = Sum + Biases[Index(Layer - 1, Neuron)];
      // A very negative activation makes exp overflow to infinity, and the output becomes 0.
      Output(Layer, Neuron) = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(Activation))));
    }
  }
}

float TGameFFNN::DotProduct(const float* A, const float* B, int32_t Count) {
  if (Count <= 0) return 0.0f;
  float First[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float Second[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t i = 0;
  // For Count=15: one pass covers 0..7, Count&4 adds 8..11 to First, Count&2 adds 12..13 to
  // Second[0..1], and Count&1 adds 14 to Second[2].
  for (int32_t Pass = 0; Pass < Count / 8; Pass++, i += 8)
    for (int Lane = 0; Lane < 4; Lane++) {
      First[Lane] += A[i + Lane] * B[i + Lane];
      Second[Lane] += A[i + 4 + Lane] * B[i + 4 + Lane];
    }
  if (Count & 4) {
    for (int Lane = 0; Lane < 4; Lane++) First[Lane] += A[i + Lane] * B[i + Lane];
    i += 4;
  }
  if (Count & 2) {
    Second[0] += A[i] * B[i];
    Second[1] += A[i + 1] * B[i + 1];
    i += 2;
  }
  if (Count & 1) Second[2] += A[i] * B[i];
  // The fixed grouping of the additions keeps the float result the same from run to run.
  return ((First[0] + Second[0]) + (First[1] + Second[1])) + ((First[2] + Second[2]) + (First[3] + Second[3]));
}
