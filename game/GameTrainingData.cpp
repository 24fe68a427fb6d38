/*
 * Turns recorded driving steps into the little-endian training file and back.
 * GameTrainingDataBytes packs a count and one record per step. GameTrainingDataWriteNewFile stores
 * those bytes under the first free dataset number. GameTrainingDataRead parses a whole stream and
 * appends its samples only once every record has been checked.
 */
#include "game/GameTrainingData.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/BrixPaths.h"
#include "framework/BrixStream.h"

namespace {

// With 63 four-byte inputs taking 252 bytes, this also pins the controls to 28 bytes, the 7
// singles that the writer and the reader copy.
static_assert(GameTrainingRecordSize == 280, "a training step is 280 bytes");

// Writes each single's bit pattern low byte first, so the file reads the same whatever the host's
// byte order; SingleAt reverses it.
void AppendSingles(std::vector<uint8_t>& Out, const float* Values, size_t Count) {
  for (size_t i = 0; i < Count; i++) {
    uint32_t Bits;
    std::memcpy(&Bits, &Values[i], 4);
    for (int Shift = 0; Shift < 32; Shift += 8) Out.push_back(static_cast<uint8_t>(Bits >> Shift));
  }
}

float SingleAt(const uint8_t* Bytes) {
  const uint32_t Bits = uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
  float Value;
  std::memcpy(&Value, &Bits, 4);
  return Value;
}

}  // namespace

std::vector<uint8_t> GameTrainingDataBytes(const TGameShipTimeStates& States, int32_t Start, int32_t End) {
  std::vector<uint8_t> Bytes;
  if (States.Count <= 0) return Bytes;
  const int32_t n = End - Start;
  // Three steps, for example, take 4 + 3 * 280 = 844 bytes.
  Bytes.reserve(4 + size_t(n) * size_t(GameTrainingRecordSize));
  for (int Shift = 0; Shift < 32; Shift += 8) Bytes.push_back(static_cast<uint8_t>(uint32_t(n) >> Shift));
  for (int32_t i = Start; i < End; i++) {
    const TGameShipTimeState& State = States.States[static_cast<size_t>(i)];
    AppendSingles(Bytes, State.Inputs, GameShipSensorCount);
    // The 7 controls are copied as consecutive singles starting at Steer.
    AppendSingles(Bytes, &State.Controls.Steer, 7);
  }
  return Bytes;
}

bool GameTrainingDataWriteNewFile(const std::string& Folder, const std::vector<uint8_t>& Bytes,
                                  std::string& FileName, std::string& Error) {
  ForceFolders(Folder);
  const std::string Prefix = IncludeTrailingPathDelimiter(Folder) + "dataset";
  // The first free number; the file is created exclusively, so two saves
  // never write into one file.
  for (uint64_t Number = 0;; Number++) {
    FileName = Prefix + std::to_string(Number) + ".bin";
    std::FILE* File = std::fopen(FileName.c_str(), "wbx");
    if (!File) {
      // A taken number moves on to the next: with dataset0 and dataset1 present, the loop ends at
      // dataset2.
      if (errno == EEXIST) continue;
      Error = "Unable to create \"" + FileName + "\": " + std::strerror(errno);
      return false;
    }
    const bool Written = Bytes.empty() || std::fwrite(Bytes.data(), 1, Bytes.size(), File) == Bytes.size();
    const bool Closed = std::fclose(File) == 0;
    if (Written && Closed) return true;
    // A partly written file is removed, so its number stays free for the next save.
    std::remove(FileName.c_str());
    Error = "Unable to write \"" + FileName + "\"";
    return false;
  }
}

bool GameTrainingDataRead(TStream& Stream, std::vector<TGameTrainingSample>& Samples, std::string& Error) {
  const std::vector<uint8_t> Bytes = Stream.ReadAll();
  if (Bytes.empty()) return true;  // a recording of no step
  if (Bytes.size() < 4) {
    Error = "file shorter than its count";
    return false;
  }
  const int32_t n = static_cast<int32_t>(uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 |
                                         uint32_t(Bytes[3]) << 24);
  // The check is done in 64 bits so a large count cannot overflow. An 844-byte file passes with a
  // count of 3 but fails with 4, which needs 1124 bytes.
  if (n < 0 || 4 + int64_t(n) * GameTrainingRecordSize > int64_t(Bytes.size())) {
    Error = "the file does not hold the " + std::to_string(n) + " steps its count names";
    return false;
  }
  // Parsed into a separate vector, so any failure below leaves Samples as it was.
  std::vector<TGameTrainingSample> Read(static_cast<size_t>(n));
  const uint8_t* Cursor = Bytes.data() + 4;
  for (TGameTrainingSample& Sample : Read) {
    for (float& Input : Sample.Inputs) {
      Input = SingleAt(Cursor);
      Cursor += 4;
      if (!std::isfinite(Input)) {
        Error = "an input is not a finite number";
        return false;
      }
    }
    float* Controls = &Sample.Controls.Steer;
    for (int i = 0; i < 7; i++, Cursor += 4) {
      Controls[i] = SingleAt(Cursor);
      if (!std::isfinite(Controls[i])) {
        Error = "a control is not a finite number";
        return false;
      }
    }
  }
  Samples.insert(Samples.end(), Read.begin(), Read.end());
  return true;
}
