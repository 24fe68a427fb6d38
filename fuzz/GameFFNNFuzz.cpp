// Drives the network file reader with arbitrary bytes. Besides surviving, it
// checks that:
// - a refused file answers false with a reason and leaves the network exactly
//   as it was;
// - an accepted file was long enough for its header's layout, and writing the
//   network back gives the file's first bytes unchanged;
// - an accepted network evaluates to outputs within [0, 1] (or NaN, which
//   huge finite weights can give and the driver treats as no opinion).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/BrixStream.h"
#include "game/GameFFNN.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

std::vector<uint8_t> Save(const TGameFFNN& Net) {
  TMemoryStream Stream;
  Net.SaveToStream(Stream);
  return Stream.Data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> Bytes(Data, Data + Size);
  TGameFFNN Net({63, 8, 3}, 0.1f, 0.9f);
  const std::vector<uint8_t> Before = Save(Net);
  TMemoryStream Stream(Bytes);
  if (!Net.LoadFromStream(&Stream)) {
    Check(!Net.LoadError.empty());
    Check(Save(Net) == Before);
    return 0;
  }
  const int64_t Length = TGameFFNN::FileSize(Net.LayerCount, Net.MaxLayerSize);
  Check(Length > 0 && static_cast<uint64_t>(Length) <= Size);
  Check(Stream.GetPosition() == Length);
  const std::vector<uint8_t> Written = Save(Net);
  Check(Written.size() == static_cast<size_t>(Length));
  Check(std::equal(Written.begin(), Written.end(), Bytes.begin()));
  for (int32_t i = 0; i < Net.InputCount(); i++) Net.SetInput(i, 1.0f);
  Net.FeedForward();
  for (int32_t o = 0; o < Net.OutputCount(); o++) {
    const float Value = Net.GetOutput(o);
    Check(std::isnan(Value) || (Value >= 0.0f && Value <= 1.0f));
  }
  return 0;
}
