// The computer drivers' network: evaluation against hand-worked values and an
// independent double-precision evaluator, the dot product's sums, the start
// values, and reading and refusing "aibrain.bin" files.
#include "game/GameFFNN.h"

#include "framework/BrixRandomGenerator.h"
#include "framework/BrixStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------------ helpers

std::vector<uint8_t> Save(const TGameFFNN& Net) {
  // Serializes the whole network into a memory stream and returns its bytes; tests compare two
  // such vectors to decide whether two networks are equal, or whether a refused load changed
  // anything.
  TMemoryStream Stream;
  Net.SaveToStream(Stream);
  return Stream.Data();
}

// Hands the loader a pointer to a stream over the given bytes and passes its true or false on, so
// every file case goes through the real reading path.
bool Load(TGameFFNN& Net, const std::vector<uint8_t>& Bytes) {
  TMemoryStream Stream(Bytes);
  return Net.LoadFromStream(&Stream);
}

// A file written field by field, independent of SaveToStream.
struct TFileBuilder {
  // Writes the two's-complement bits of v, so negative counts such as -1 or -3 reach the file as
  // the bit patterns the loader has to refuse.
  void Int(int32_t v) { Float32Bits(static_cast<uint32_t>(v)); }
  void Float(float f) {
    // The bits are copied with memcpy so that a NaN or an infinity keeps its exact pattern on the
    // way to the file.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    Float32Bits(b);
  }
  // Shifts of 0, 8, 16 and 24 put the least significant byte first: 3 becomes 3, 0, 0, 0, the
  // pattern the "header cut" case below starts with.
  void Float32Bits(uint32_t b) {
    for (int s = 0; s < 32; s += 8) Bytes.push_back(uint8_t(b >> s));
  }
  std::vector<uint8_t> Bytes;
};

// A file of the given layout whose values are all Value (a header only for a
// layout of more than a million values).
std::vector<uint8_t> UniformFile(int32_t L, int32_t M, const std::vector<int32_t>& Sizes, float Value = 0.25f) {
  // The header is four 4-byte values (layer count, largest size, learning rate 0.1, momentum 0.9),
  // 16 bytes in all, followed by one size per layer.
  TFileBuilder F;
  F.Int(L);
  F.Int(M);
  F.Float(0.1f);
  F.Float(0.9f);
  for (int32_t s : Sizes) F.Int(s);
  // Computed in 64 bits: for 64 layers of 4096 the count is 64 * (2 * 4096 * 4096 + 8192), more
  // than 2^31, which would overflow a 32-bit int.
  int64_t Values = int64_t(L) * (2 * int64_t(M) * M + 2 * M);
  // Past a million values only the header is written, so a case such as "too many weights" must be
  // refused from its header alone without the test building a file of gigabytes.
  if (Values > 1000000) Values = 0;
  for (int64_t i = 0; i < Values; i++) F.Float(Value);
  return F.Bytes;
}

// Plain double-precision evaluation, left to right, written from the
// network's definition.
std::vector<double> ReferenceOutputs(TGameFFNN& Net, const std::vector<double>& Inputs) {
  // Each neuron of layer l takes its weight row and bias from index l - 1 and reads only as many
  // weights as the layer below has neurons, even though rows may be longer. The double sum runs
  // strictly left to right and is independent of the network's own dot product.
  std::vector<double> Layer(Inputs);
  for (int32_t l = 1; l < Net.LayerCount; l++) {
    std::vector<double> Next(size_t(Net.LayerSizes[size_t(l)]));
    for (size_t j = 0; j < Next.size(); j++) {
      double Sum = Net.Bias(l - 1, int32_t(j));
      for (size_t k = 0; k < Layer.size(); k++) Sum += Layer[k] * double(Net.WeightRow(l - 1, int32_t(j))[k]);
      Next[j] = 1.0 / (1.0 + std::exp(-Sum));
    }
    Layer = Next;
  }
  return Layer;
}

// ------------------------------------------------------------- evaluation

// A 2-2-1 network whose activations are multiples of ln 3, so that every
// neuron's value has a closed form: sigma(ln 3) = 3/4, sigma(-ln 3) = 1/4,
// sigma(ln 3 / 2) = sqrt 3 / (1 + sqrt 3), sigma(0) = 1/2.
TEST(GameFFNNEvaluation, HandWorkedValues) {
  // Ln3 is rounded to float, and the 1e-6 tolerance covers that rounding. Hidden neuron 0 computes
  // sigma(x0 ln 3), hidden neuron 1 computes sigma((x0 - x1) ln 3), and the output is sigma((h0 -
  // h1) ln 3).
  const float Ln3 = float(std::log(3.0));
  TGameFFNN Net({2, 2, 1}, 0.1f, 0.9f);
  Net.WeightRow(0, 0)[0] = Ln3;
  Net.WeightRow(0, 0)[1] = 0;
  Net.WeightRow(0, 1)[0] = Ln3;
  Net.WeightRow(0, 1)[1] = -Ln3;
  Net.Bias(0, 0) = 0;
  Net.Bias(0, 1) = 0;
  Net.WeightRow(1, 0)[0] = Ln3;
  Net.WeightRow(1, 0)[1] = -Ln3;
  Net.Bias(1, 0) = 0;
  const double Root3 = std::sqrt(3.0);
  struct TCase {
    float X0, X1;
    double H0, H1, Out;
  };
  // Trace of {2, 2}: h0 = sigma(2 ln 3) = 1 / (1 + 1/9) = 0.9 and h1 = sigma(0) = 0.5, so the
  // output is sigma(0.4 ln 3) = 1 / (1 + 3^-0.4).
  const TCase Cases[] = {
      {1, 2, 0.75, 0.25, Root3 / (1 + Root3)},       // output activation ln 3 / 2
      {0, 0, 0.5, 0.5, 0.5},                         // everything at 0
      {2, 2, 0.9, 0.5, 1.0 / (1.0 + std::pow(3.0, -0.4))},  // sigma(2 ln 3) = 9/10
      {-1, 0, 0.25, 0.25, 0.5},
  };
  for (const TCase& Case : Cases) {
    Net.SetInput(0, Case.X0);
    Net.SetInput(1, Case.X1);
    Net.FeedForward();
    // Output(1, j) reads a hidden neuron's value and GetOutput reads the last layer, so every
    // stage of the feed-forward pass is checked, not only its result.
    EXPECT_NEAR(Case.H0, Net.Output(1, 0), 1e-6) << Case.X0 << "," << Case.X1;
    EXPECT_NEAR(Case.H1, Net.Output(1, 1), 1e-6) << Case.X0 << "," << Case.X1;
    EXPECT_NEAR(Case.Out, Net.GetOutput(0), 1e-6) << Case.X0 << "," << Case.X1;
  }
}

// The drivers' layout (63 sensor inputs, 3 controls) with values from the
// test's own generator, against the double-precision reference.
TEST(GameFFNNEvaluation, AgreesWithAnIndependentDoubleEvaluation) {
  // The layouts range from a single weight ({1, 1}) to hidden layers twice the input width ({63,
  // 126, ...}), where the largest layer is not the input.
  for (const std::vector<int32_t>& Sizes :
       std::vector<std::vector<int32_t>>{{63, 32, 16, 3}, {63, 126, 126, 126, 3}, {5, 9, 1}, {1, 1}}) {
    TGameFFNN Net(Sizes, 0.1f, 0.9f);
    uint32_t State = 12345;
    auto Next = [&] {
      // A local linear congruential step keeps the values fixed across runs. State >> 8 lies in
      // [0, 2^24), and subtracting 2^23 and dividing by 2^23 maps it into [-1, 1).
      State = State * 1664525u + 1013904223u;
      return float(int32_t(State >> 8) - (1 << 23)) / float(1 << 23);  // [-1, 1)
    };
    // Every slot of Weights and Biases is filled, so weights lie in [-0.5, 0.5) and biases in [-1,
    // 1).
    for (float& w : Net.Weights) w = Next() * 0.5f;
    for (float& b : Net.Biases) b = Next();
    for (int Trial = 0; Trial < 5; Trial++) {
      std::vector<double> Inputs(static_cast<size_t>(Sizes[0]));
      for (size_t i = 0; i < Inputs.size(); i++) {
        // Inputs lie in [0, 1). Each one is the double of a float expression, so the float handed
        // to SetInput is exactly the value the reference sees.
        Inputs[i] = (Next() + 1.0f) / 2.0f;
        Net.SetInput(int32_t(i), float(Inputs[i]));
      }
      Net.FeedForward();
      const std::vector<double> Expected = ReferenceOutputs(Net, Inputs);
      for (size_t o = 0; o < Expected.size(); o++)
        EXPECT_NEAR(Expected[o], Net.GetOutput(int32_t(o)), 2e-6) << "layout " << Sizes.size() << " output " << o;
    }
  }
}

TEST(GameFFNNEvaluation, InputsAndOutputsOutsideTheLayersAreIgnored) {
  TGameFFNN Net({3, 4, 2}, 0.1f, 0.9f);
  const std::vector<float> Before = Net.Outputs;
  // Index -1 and index 3, one past the three inputs, must both leave every neuron value untouched.
  Net.SetInput(-1, 7.0f);
  Net.SetInput(3, 7.0f);
  EXPECT_EQ(Before, Net.Outputs);
  // Output index 2 lies past the two outputs, and -1 lies before them; both read as 0.
  EXPECT_EQ(0.0f, Net.GetOutput(2));
  EXPECT_EQ(0.0f, Net.GetOutput(-1));
}

TEST(GameFFNNDotProduct, SumsMatchAPlainSum) {
  std::vector<float> Ones(63, 1.0f), Twos(63, 2.0f);
  // 63 products of 1 * 2 sum to exactly 126. 63 is seven whole passes of 8 plus a tail of 7.
  EXPECT_EQ(126.0f, TGameFFNN::DotProduct(Ones.data(), Twos.data(), 63));
  // Every tail length of the four-lane scheme (0..7 after whole passes of 8).
  std::vector<float> A(40), B(40);
  for (size_t i = 0; i < A.size(); i++) {
    // Every value is a multiple of 0.125 or 0.25 below a few units, so each product and each
    // partial sum is exact in float and double alike.
    A[i] = float(i % 7) * 0.375f - 1.0f;
    B[i] = float((i * 5) % 11) * 0.25f - 1.25f;
  }
  // Counts 0 to 40 reach 5 whole passes and every tail from 0 to 7, in any lane order.
  for (int32_t Count = 0; Count <= 40; Count++) {
    double Expected = 0.0;
    for (int32_t i = 0; i < Count; i++) Expected += double(A[size_t(i)]) * double(B[size_t(i)]);
    EXPECT_NEAR(Expected, TGameFFNN::DotProduct(A.data(), B.data(), Count), 1e-5) << Count;
  }
  // A negative count gives 0 rather than reading anything.
  EXPECT_EQ(0.0f, TGameFFNN::DotProduct(A.data(), B.data(), -3));
}

// -------------------------------------------------------------- creation

TEST(GameFFNNCreation, EveryNetworkOfALayoutStartsFromTheGeneratorsFixedState) {
  TGameFFNN A({11, 22, 22, 22, 3}, 0.1f, 0.9f), B({11, 22, 22, 22, 3}, 0.1f, 0.9f);
  // Equal bytes for two separately built networks show that the start values depend only on the
  // layout, not on any earlier draws.
  EXPECT_EQ(Save(A), Save(B));
  // Draw order: a neuron's M weights, then its bias, then its value.
  TRandomGenerator Generator;
  Generator.Seed(0);
  std::vector<float> Draws;
  // 2 * 22 + 4 = 48 draws from a generator seeded with 0 cover neuron 0 (22 weights, bias, value:
  // 24 draws) and neuron 1. Draws[21] lands in WeightRow(0, 0)[21], although the input layer has
  // only 11 neurons, so every row draws MaxLayerSize weights.
  for (int i = 0; i < 2 * 22 + 4; i++) Draws.push_back(float(Generator.GetSignedDouble()));
  EXPECT_EQ(Draws[0], A.WeightRow(0, 0)[0]);
  EXPECT_EQ(Draws[21], A.WeightRow(0, 0)[21]);
  EXPECT_EQ(Draws[22], A.Bias(0, 0));
  EXPECT_EQ(Draws[23], A.Output(0, 0));
  EXPECT_EQ(Draws[24], A.WeightRow(0, 1)[0]);
  for (float Delta : A.WeightDeltas) ASSERT_EQ(0.0f, Delta);
  EXPECT_EQ(11, A.InputCount());
  EXPECT_EQ(3, A.OutputCount());
  EXPECT_EQ(22, A.MaxLayerSize);
  // One 22-by-22 block per layer, all five layers included: 5 * 484 = 2420 slots.
  EXPECT_EQ(size_t(5 * 22 * 22), A.Weights.size());
}

TEST(GameFFNNCreation, AnInvalidLayoutGivesANetworkOfNoLayers) {
  // The layouts are: no layers, a layer of 0, a negative layer, and a single layer one past
  // LayerSizeLimit.
  for (const std::vector<int32_t>& Sizes :
       std::vector<std::vector<int32_t>>{{}, {3, 0, 2}, {3, -1}, {TGameFFNN::LayerSizeLimit + 1}}) {
    TGameFFNN Net(Sizes, 0.1f, 0.9f);
    EXPECT_EQ(0, Net.LayerCount);
    EXPECT_TRUE(Net.Weights.empty());
    // A network of no layers must take input, run a feed-forward pass and answer 0 without
    // touching any storage.
    Net.SetInput(0, 1.0f);
    Net.FeedForward();
    EXPECT_EQ(0.0f, Net.GetOutput(0));
  }
}

// ---------------------------------------------------------------- the file

TEST(GameFFNNFile, SaveAndLoadRoundTripByteForByte) {
  TGameFFNN Source({63, 32, 16, 3}, 0.125f, 0.75f);
  const std::vector<uint8_t> Bytes = Save(Source);
  // With 4 layers and a largest size of 63: 16 + 4 * (4 + 8 * 3969 + 8 * 63) = 16 + 4 * 32260 =
  // 129056 bytes.
  ASSERT_EQ(size_t(TGameFFNN::FileSize(4, 63)), Bytes.size());
  EXPECT_EQ(size_t(4 * (4 + 8 * 63 * 63 + 8 * 63) + 16), Bytes.size());
  // The copy starts with one layer and zero rates, so the layout and both rates compared below can
  // only come from the file.
  TGameFFNN Copy({1}, 0.0f, 0.0f);
  ASSERT_TRUE(Load(Copy, Bytes)) << Copy.LoadError;
  // Saving the copy again must reproduce every byte, the stored deltas and neuron values included,
  // not only the layout.
  EXPECT_EQ(Bytes, Save(Copy));
  EXPECT_EQ(Source.LayerSizes, Copy.LayerSizes);
  EXPECT_EQ(0.125f, Copy.LearningRate);
  EXPECT_EQ(0.75f, Copy.Momentum);
}

TEST(GameFFNNFile, TheSmallestFileAndTrailingBytes) {
  // One layer of one neuron: 4 + 8 + 8 + 16 = 36 bytes.
  std::vector<uint8_t> Bytes = UniformFile(1, 1, {1});
  ASSERT_EQ(36u, Bytes.size());
  TGameFFNN Net({2, 2}, 0.0f, 0.0f);
  ASSERT_TRUE(Load(Net, Bytes)) << Net.LoadError;
  EXPECT_EQ(1, Net.LayerCount);
  // No feed-forward pass has run, so the 0.25 read here is the neuron value stored in the file.
  EXPECT_EQ(0.25f, Net.GetOutput(0));
  // Anything after the network is ignored.
  Bytes.insert(Bytes.end(), {1, 2, 3, 4, 5});
  EXPECT_TRUE(Load(Net, Bytes));
}

// Every refused file answers false with a reason and leaves the network as it was.
TEST(GameFFNNFile, MalformedFilesAreRefusedAndChangeNothing) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  const float Inf = std::numeric_limits<float>::infinity();
  // Bytes is taken by value, so each case damages its own copy of Good.
  auto WithValueAt = [](std::vector<uint8_t> Bytes, size_t Offset, float Value) {
    std::memcpy(&Bytes[Offset], &Value, 4);
    return Bytes;
  };
  const std::vector<uint8_t> Good = UniformFile(3, 4, {4, 3, 2});
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  // The offsets follow the layout of Good: 16 header bytes and 12 bytes of sizes come before the
  // values, the learning rate sits at byte 8, and 8 * 48 bytes skip 96 values, twice 3 * 4 * 4.
  const std::vector<TCase> Cases = {
      {"empty", {}},
      {"header cut", {3, 0, 0, 0, 4, 0}},
      {"no layers", UniformFile(0, 4, {})},
      {"negative layer count", UniformFile(-1, 4, {})},
      {"too many layers", UniformFile(TGameFFNN::LayerCountLimit + 1, 1, std::vector<int32_t>(65, 1))},
      {"largest size 0", UniformFile(1, 0, {0})},
      {"negative largest size", UniformFile(2, -3, {1, 1})},
      {"largest size too big", UniformFile(1, TGameFFNN::LayerSizeLimit + 1, {1})},
      {"a layer larger than M", UniformFile(2, 4, {4, 5})},
      {"a layer of 0", UniformFile(2, 4, {4, 0})},
      {"a negative layer", UniformFile(2, 4, {-4, 2})},
      {"too many weights", UniformFile(64, 4096, {})},
      {"one byte short", std::vector<uint8_t>(Good.begin(), Good.end() - 1)},
      {"NaN learning rate", WithValueAt(Good, 8, NaN)},
      {"NaN weight", WithValueAt(Good, 16 + 12 + 4 * 7, NaN)},
      {"infinite bias", WithValueAt(Good, 16 + 12 + 8 * 48 + 4, Inf)},
      {"infinite neuron value", WithValueAt(Good, Good.size() - 4, -Inf)},
  };
  for (const TCase& Case : Cases) {
    // A fresh network per case, saved before the load, lets a byte comparison show that a refused
    // file left nothing half-loaded.
    TGameFFNN Net({63, 8, 3}, 0.1f, 0.9f);
    const std::vector<uint8_t> Before = Save(Net);
    EXPECT_FALSE(Load(Net, Case.Bytes)) << Case.Name;
    EXPECT_FALSE(Net.LoadError.empty()) << Case.Name;
    EXPECT_EQ(Before, Save(Net)) << Case.Name;
  }
  TGameFFNN Net({63, 8, 3}, 0.1f, 0.9f);
  // A null stream is refused too.
  EXPECT_FALSE(Net.LoadFromStream(nullptr));
  // Good itself must load, so each refusal above comes from that case's damage alone.
  EXPECT_TRUE(Load(Net, Good)) << Net.LoadError;
}

TEST(GameFFNNFile, EveryTruncationIsRefused) {
  // 3 layers with a largest size of 5 hold 3 * (50 + 10) = 180 values: 16 + 12 + 720 = 748 bytes,
  // so 748 prefixes are tried.
  const std::vector<uint8_t> Good = UniformFile(3, 5, {5, 4, 3});
  for (size_t Length = 0; Length < Good.size(); Length++) {
    TGameFFNN Net({2, 1}, 0.1f, 0.9f);
    ASSERT_FALSE(Load(Net, std::vector<uint8_t>(Good.begin(), Good.begin() + std::ptrdiff_t(Length)))) << Length;
    // The second layer of {2, 1} still has size 1, so a refused prefix never replaced the layout.
    ASSERT_EQ(1, Net.LayerSizes[1]);
  }
}

}  // namespace
