// Drives the training-data reader with arbitrary bytes. Besides surviving,
// it checks that:
// - a refused file appends nothing and says why;
// - an accepted file held its count's records (or was empty), every value
//   read is finite, and writing the samples back gives the file's first
//   bytes unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/BrixStream.h"
#include "game/GameTrainingData.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> Bytes(Data, Data + Size);
  TMemoryStream Stream(Bytes);
  std::vector<TGameTrainingSample> Samples(1);  // one sample already there
  std::string Error;
  if (!GameTrainingDataRead(Stream, Samples, Error)) {
    Check(!Error.empty());
    Check(Samples.size() == 1);
    return 0;
  }
  const size_t Read = Samples.size() - 1;
  if (Size == 0) {
    Check(Read == 0);
    return 0;
  }
  Check(4 + Read * size_t(GameTrainingRecordSize) <= Size);
  TGameShipTimeStates States;
  States.States.resize(Read);
  States.Count = static_cast<int32_t>(Read);
  for (size_t i = 0; i < Read; i++) {
    const TGameTrainingSample& Sample = Samples[i + 1];
    for (float Input : Sample.Inputs) Check(std::isfinite(Input));
    std::copy(std::begin(Sample.Inputs), std::end(Sample.Inputs), States.States[i].Inputs);
    States.States[i].Controls = Sample.Controls;
  }
  const std::vector<uint8_t> Written = GameTrainingDataBytes(States, 0, States.Count);
  if (Read == 0) {
    // A count of 0 (with anything after it) reads as no step.
    Check(Written.empty());
    return 0;
  }
  Check(Written.size() == 4 + Read * size_t(GameTrainingRecordSize));
  Check(std::equal(Written.begin(), Written.end(), Bytes.begin()));
  return 0;
}
