/*
 * Implements the stream types over a byte vector and over a C FILE. TStream::ReadAll uses only the
 * virtual GetSize, GetPosition and Read, so it works for any subclass. Both Seek implementations
 * clamp to the range 0 to the size, so neither moves past the end and a TMemoryStream write never
 * leaves a gap.
 */
#include "framework/BrixStream.h"

#include <algorithm>
#include <cstring>

std::vector<uint8_t> TStream::ReadAll() {
  int64_t Remaining = std::max<int64_t>(GetSize() - GetPosition(), 0);
  std::vector<uint8_t> Result(static_cast<size_t>(Remaining));
  // The vector is sized for the rest of the stream, then shrunk to what Read actually returned in
  // case of a short read.
  int64_t Got = Remaining > 0 ? Read(Result.data(), Remaining) : 0;
  Result.resize(static_cast<size_t>(std::max<int64_t>(Got, 0)));
  return Result;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  // For example, size 10, position 8 and Count 5 read 2 bytes; a negative Count reads nothing.
  int64_t N = std::clamp<int64_t>(GetSize() - Position, 0, std::max<int64_t>(Count, 0));
  if (N > 0) std::memcpy(Buffer, Bytes.data() + Position, static_cast<size_t>(N));
  Position += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  size_t End = static_cast<size_t>(Position + Count);
  // Writing past the end grows the vector; overwriting inside it keeps the size.
  if (End > Bytes.size()) Bytes.resize(End);
  std::memcpy(Bytes.data() + Position, Buffer, static_cast<size_t>(Count));
  Position += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = Origin == TSeekOrigin::Begin ? 0 : Origin == TSeekOrigin::Current ? Position : GetSize();
  Position = std::clamp<int64_t>(Base + Offset, 0, GetSize());
  return Position;
}

TFileStream::~TFileStream() { Close(); }

bool TFileStream::Open(const std::string& FileName, TFileMode Mode) {
  Close();
  // "w+b" creates or truncates the file, while "r+b" needs an existing file, so ReadWrite fails on
  // a missing one.
  const char* ModeText = Mode == TFileMode::Read ? "rb" : Mode == TFileMode::Create ? "w+b" : "r+b";
  File = std::fopen(FileName.c_str(), ModeText);
  return File != nullptr;
}

void TFileStream::Close() {
  if (File) std::fclose(File);
  File = nullptr;
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (!File || Count <= 0) return 0;
  return static_cast<int64_t>(std::fread(Buffer, 1, static_cast<size_t>(Count), File));
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (!File || Count <= 0) return 0;
  return static_cast<int64_t>(std::fwrite(Buffer, 1, static_cast<size_t>(Count), File));
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!File) return 0;
  int64_t Target = Offset;
  if (Origin == TSeekOrigin::Current) Target += static_cast<int64_t>(ftello(File));
  else if (Origin == TSeekOrigin::End) Target += GetSize();
  Target = std::clamp<int64_t>(Target, 0, GetSize());
  fseeko(File, static_cast<off_t>(Target), SEEK_SET);
  return static_cast<int64_t>(ftello(File));
}

int64_t TFileStream::GetSize() {
  if (!File) return 0;
  // Finds the size by seeking to the end, then restores the saved position, so callers see no
  // movement.
  off_t Here = ftello(File);
  fseeko(File, 0, SEEK_END);
  off_t End = ftello(File);
  fseeko(File, Here, SEEK_SET);
  return static_cast<int64_t>(End);
}
