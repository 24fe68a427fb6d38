#pragma once
// The chunk container shared by track maps (".trk") and models (".mdl"), the
// chunk stream that presents one chunk body as a stream of its own, and the
// routines that decode chunk bodies.
//
// Container layout (little-endian; offsets count from the container's first
// byte):
//
//   0   4  Signature        three ASCII letters and a zero byte ("trk", "mdl")
//   4   4  Version          int32, must be 0
//   8   4  ChunkCount       int32, directory entries, at least 1
//  12   4  DirectoryOffset  int32, absolute offset of the directory
//   DirectoryOffset: ChunkCount TEngineChunk records of 16 bytes, back to back
//
// Chunk bodies may lie anywhere; only the directory locates them. Names are
// compared as zero-terminated texts of at most four bytes, case-sensitively,
// and the first directory entry of a name wins.
//
// Untrusted input: every offset, size and count is checked against the bytes
// that are really there before anything is allocated or read. A window with a
// negative offset or size, or one that runs past its parent, is refused with
// EEngineChunkStream("Stream slice error"); a negative chunk count is refused
// like a zero one, and a directory that does not fit the stream like a short
// directory read. Nothing here touches OpenGL: loads run on the loading thread.
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "math/VectorMath.h"

// The file stores every value as it lies in memory on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the chunk readers copy little-endian values in place");

// Raised by the chunk stream and the read routines.
class EEngineChunkStream : public Exception {
public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Chunk stream

// The bytes [Offset, Offset + Size) of a parent stream as a stream with
// positions 0..Size. Read through (every transfer first puts the parent where
// the window's position lies, so several chunk streams over one parent may be
// used alternately and others may move the parent in between) or, with
// CopyToMemory, from a private copy made at construction, which suits chunks
// decoded with many small reads. The parent is never owned.
class TEngineChunkStream : public TStream {
public:
  // Raises "Stream slice error" for a null parent, a negative offset or size,
  // or a window past the parent's end (one ending exactly at the end opens);
  // when copying, "Stream seek error" or "Stream copy error" when the parent
  // cannot deliver the window.
  TEngineChunkStream(TStream* Parent, int64_t Offset, int64_t Size, bool CopyToMemory);
  ~TEngineChunkStream() override;
  TEngineChunkStream(const TEngineChunkStream&) = delete;
  TEngineChunkStream& operator=(const TEngineChunkStream&) = delete;

  // Transfer at most the bytes left in the window and move Position by the
  // count transferred; 0 (and nothing changed) when none are left. "Stream
  // seek error" when the underlying stream cannot be put in place.
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Moves Position only (the next transfer moves the underlying stream);
  // a result outside [0, Size] raises "Stream seek error" and stays in
  // Position.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return Size; }
  // A window cannot change its size: anything but Size raises "Stream set
  // size error"; Size itself changes nothing.
  void SetSize(int64_t NewSize);

  // The stream that holds the window: the parent, or the private copy.
  TStream* Stream = nullptr;
  // Start of the window in Stream (0 when copied) and its length.
  int64_t Offset = 0;
  int64_t Size = 0;
  // 0 <= Position <= Size whenever no error was raised.
  int64_t Position = 0;
  bool Copied = false;

private:
  int64_t Transfer(void* ReadBuffer, const void* WriteBuffer, int64_t Count);

  std::unique_ptr<TMemoryStream> Copy;
};

// ---------------------------------------------------------------------------
// Read routines: each reads exactly its value through the stream's own Read
// and raises EEngineChunkStream("Stream read error") when fewer bytes come.

// Reads Count bytes; returns Count.
int32_t ReadStreamBuffer(TStream& Stream, void* Buffer, uint32_t Count);
// An int32 length L, then L bytes; L <= 0 gives the empty text and reads
// nothing more. A length beyond the bytes left raises before allocating.
std::string ReadStreamString(TStream& Stream);
uint8_t ReadStreamByte(TStream& Stream);
int32_t ReadStreamInt32(TStream& Stream);
uint32_t ReadStreamUInt32(TStream& Stream);
float ReadStreamFloat(TStream& Stream);
TVector2 ReadStreamVector2(TStream& Stream);
TVector3 ReadStreamVector3(TStream& Stream);
TVector4 ReadStreamVector4(TStream& Stream);
TPlane ReadStreamPlane(TStream& Stream);
TEngineVertex ReadStreamVertex(TStream& Stream);
// An int32 count of records of RecordSize bytes each that follow in the
// stream. Raises "Stream read error" for a negative count or one whose records
// cannot fit in the bytes left, so a decoder may size its arrays from the
// result without trusting the file.
int32_t ReadStreamCount(TStream& Stream, int64_t RecordSize);

// ---------------------------------------------------------------------------
// Container

// One directory entry, exactly as stored (the directory is read in one read).
struct TEngineChunk {
  char Signature[4];
  int32_t Offset;  // absolute offset of the body in the container stream
  int32_t Size;    // length of the body in bytes
  int32_t Reserved;  // no reader interprets these four bytes
};
static_assert(sizeof(TEngineChunk) == 16, "directory entries are 16 bytes in the file");
using TEngineChunks = std::vector<TEngineChunk>;

// True when the four stored bytes, taken up to the first zero byte, equal
// Name (at most four characters).
bool EngineChunkSignatureEquals(const char (&Stored)[4], const std::string& Name);

// What a kind of container file (track map, model) supplies to the common
// reading steps: its three-letter signature, its messages and a routine that
// raises its own exception class with a message.
struct TEngineChunkContainerKind {
  const char* Signature;
  const char* InvalidSignatureMessage;
  const char* InvalidVersionMessage;
  const char* WithoutChunksMessage;
  // Throws; a routine that returns anyway is followed by a plain Exception.
  void (*Raise)(const std::string& Message);
};

// Raise routine of a kind whose exception class E takes the message.
template <class E>
[[noreturn]] void RaiseEngineChunkContainerError(const std::string& Message) {
  throw E(Message);
}

// A container being read: the constructor checks the header and reads the
// directory, raising the kind's exception with "Stream seek error", "Stream
// read error" or the kind's signature, version and without-chunks messages.
// The loader then opens its chunks in its own order. Whatever happens, the
// destructor (or the failing constructor) empties the directory and frees
// the container stream when FreeStream was given. Chunk streams opened here
// read through the container stream and must be freed before the container.
class TEngineChunkContainer {
public:
  TEngineChunkContainer(TStream* Stream, bool FreeStream, const TEngineChunkContainerKind& Kind);
  ~TEngineChunkContainer();
  TEngineChunkContainer(const TEngineChunkContainer&) = delete;
  TEngineChunkContainer& operator=(const TEngineChunkContainer&) = delete;

  // A chunk stream over the first entry named Name, or null when there is
  // none. The window's checks raise EEngineChunkStream.
  std::unique_ptr<TEngineChunkStream> FindChunk(const std::string& Name, bool CopyToMemory);
  // FindChunk for a chunk the kind requires: raises the kind's exception
  // with Missing "NAME" chunk when it is absent or empty.
  std::unique_ptr<TEngineChunkStream> OpenChunk(const std::string& Name, bool CopyToMemory);

  TStream* Stream;
  TEngineChunks Directory;

private:
  [[noreturn]] void Fail(const std::string& Message) const;
  void ReadHeader();

  std::unique_ptr<TStream> Owned;
  const TEngineChunkContainerKind Kind;
};
