#pragma once
// The project's small stream family: loaders take a stream (and whether to
// free it), so files, memory and the engine's chunk streams read alike.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class TSeekOrigin { Begin, Current, End };

class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to Count bytes; returns how many were read.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes up to Count bytes; returns how many were written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position (clamped to 0 and the size); returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t GetSize() = 0;

  int64_t GetPosition() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t Position) { Seek(Position, TSeekOrigin::Begin); }
  // Reads exactly Count bytes or fails (false) leaving the stream wherever it ended.
  bool ReadExact(void* Buffer, int64_t Count) { return Count >= 0 && Read(Buffer, Count) == Count; }
  // The rest of the stream from the current position.
  std::vector<uint8_t> ReadAll();
};

// A growable in-memory stream.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> Data) : Bytes(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(Bytes.size()); }

  std::vector<uint8_t>& Data() { return Bytes; }

private:
  std::vector<uint8_t> Bytes;
  int64_t Position = 0;
};

enum class TFileMode { Read, Create, ReadWrite };

// A stream over a file; Open answers false when the file cannot be opened.
class TFileStream : public TStream {
public:
  TFileStream() = default;
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  bool Open(const std::string& FileName, TFileMode Mode);
  void Close();
  bool IsOpen() const { return File != nullptr; }
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;

private:
  FILE* File = nullptr;
};
