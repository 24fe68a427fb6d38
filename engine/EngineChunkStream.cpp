/*
 * Reads sections of a file through a bounded window onto a larger stream. TEngineChunkStream
 * either reads and writes through to its parent at Offset + Position, or holds its own memory copy
 * of the window. The ReadStream helpers read raw values and throw EEngineChunkStream on a short
 * read, and they check a length or count taken from the file against the bytes left before
 * trusting it. TEngineChunkContainer checks the header and loads the chunk directory when it is
 * built. Its FindChunk and OpenChunk then open a chunk stream on the container's own stream for a
 * named entry. Uncopied chunk streams share that stream's position, so each transfer seeks before
 * it reads.
 */
#include "engine/EngineChunkStream.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// Chunk stream

TEngineChunkStream::TEngineChunkStream(TStream* Parent, int64_t Offset, int64_t Size, bool CopyToMemory) {
  // A negative size would make every later length computation negative;
  // the window is refused outright instead.
  if (!Parent || Offset < 0 || Size < 0 || Offset > Parent->GetSize() - Size)
    throw EEngineChunkStream("Stream slice error");
  // Copied records which mode was chosen; in copy mode Stream points at the owned memory stream.
  Copied = CopyToMemory;
  if (CopyToMemory) {
    Copy = std::make_unique<TMemoryStream>();
    Stream = Copy.get();
    // The copy holds only the window, so positions map to it from 0.
    this->Offset = 0;
    this->Size = Size;
    if (Parent->Seek(Offset, TSeekOrigin::Begin) != Offset) throw EEngineChunkStream("Stream seek error");
    // The window was checked against the parent's size, so the copy is
    // bounded by bytes that exist.
    std::vector<uint8_t>& Bytes = Copy->Data();
    Bytes.resize(static_cast<size_t>(Size));
    int64_t Done = 0;
    // Read may return fewer bytes than asked, so the loop repeats; a zero or negative result stops
    // it, and the size check below throws.
    while (Done < Size) {
      const int64_t Got = Parent->Read(Bytes.data() + Done, Size - Done);
      if (Got <= 0) break;
      Done += Got;
    }
    if (Done != Size) throw EEngineChunkStream("Stream copy error");
    if (Copy->Seek(0, TSeekOrigin::Begin) != 0) throw EEngineChunkStream("Stream seek error");
  } else {
    // Not owned: the parent must outlive this chunk stream.
    Stream = Parent;
    this->Offset = Offset;
    this->Size = Size;
  }
}

TEngineChunkStream::~TEngineChunkStream() = default;

int64_t TEngineChunkStream::Transfer(void* ReadBuffer, const void* WriteBuffer, int64_t Count) {
  // Clamps to the window: with Size 100, Position 90 and Count 50, N is 10. At the end N is 0 and
  // nothing is read.
  const int64_t N = std::min(Count, Size - Position);
  if (N < 1) return 0;
  const int64_t Target = Offset + Position;
  // Seeks only when the shared stream was moved, for instance by another chunk stream or the
  // container.
  if (Stream->GetPosition() != Target && Stream->Seek(Target, TSeekOrigin::Begin) != Target)
    throw EEngineChunkStream("Stream seek error");
  const int64_t Done = ReadBuffer ? Stream->Read(ReadBuffer, N) : Stream->Write(WriteBuffer, N);
  // A negative result from the parent leaves Position unchanged and is reported as 0.
  if (Done > 0) Position += Done;
  return std::max<int64_t>(Done, 0);
}

int64_t TEngineChunkStream::Read(void* Buffer, int64_t Count) { return Transfer(Buffer, nullptr, Count); }

int64_t TEngineChunkStream::Write(const void* Buffer, int64_t Count) { return Transfer(nullptr, Buffer, Count); }

int64_t TEngineChunkStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Offsets come from callers and files: sums are kept from overflowing by
  // treating anything that would leave the int64 range as out of range.
  const int64_t Base = Origin == TSeekOrigin::Begin ? 0 : Origin == TSeekOrigin::Current ? Position : Size;
  int64_t Target;
  if (__builtin_add_overflow(Base, Offset, &Target)) throw EEngineChunkStream("Stream seek error");
  Position = Target;
  if (Position < 0 || Position > Size) throw EEngineChunkStream("Stream seek error");
  return Position;
}

void TEngineChunkStream::SetSize(int64_t NewSize) {
  // The window size is fixed; only a request for the same size passes.
  if (NewSize != Size) throw EEngineChunkStream("Stream set size error");
}

// ---------------------------------------------------------------------------
// Read routines

int32_t ReadStreamBuffer(TStream& Stream, void* Buffer, uint32_t Count) {
  if (Stream.Read(Buffer, Count) != static_cast<int64_t>(Count)) throw EEngineChunkStream("Stream read error");
  return static_cast<int32_t>(Count);
}

namespace {

template <class T>
T ReadValue(TStream& Stream) {
  // Raw bytes in host layout, with no byte-order conversion.
  T Value;
  ReadStreamBuffer(Stream, &Value, sizeof(T));
  return Value;
}

int64_t BytesLeft(TStream& Stream) { return Stream.GetSize() - Stream.GetPosition(); }

}  // namespace

std::string ReadStreamString(TStream& Stream) {
  const int32_t Length = ReadStreamInt32(Stream);
  // A zero or negative length gives an empty string and reads nothing more.
  if (Length <= 0) return std::string();
  // A length from the file is no reason to allocate gigabytes: a text that
  // cannot be there fails as its short read would.
  if (Length > BytesLeft(Stream)) throw EEngineChunkStream("Stream read error");
  std::string Text(static_cast<size_t>(Length), '\0');
  ReadStreamBuffer(Stream, Text.data(), static_cast<uint32_t>(Length));
  return Text;
}

uint8_t ReadStreamByte(TStream& Stream) { return ReadValue<uint8_t>(Stream); }
int32_t ReadStreamInt32(TStream& Stream) { return ReadValue<int32_t>(Stream); }
uint32_t ReadStreamUInt32(TStream& Stream) { return ReadValue<uint32_t>(Stream); }
float ReadStreamFloat(TStream& Stream) { return ReadValue<float>(Stream); }
TVector2 ReadStreamVector2(TStream& Stream) { return ReadValue<TVector2>(Stream); }
TVector3 ReadStreamVector3(TStream& Stream) { return ReadValue<TVector3>(Stream); }
TVector4 ReadStreamVector4(TStream& Stream) { return ReadValue<TVector4>(Stream); }
TPlane ReadStreamPlane(TStream& Stream) { return ReadValue<TPlane>(Stream); }
TEngineVertex ReadStreamVertex(TStream& Stream) { return ReadValue<TEngineVertex>(Stream); }

int32_t ReadStreamCount(TStream& Stream, int64_t RecordSize) {
  const int32_t Count = ReadStreamInt32(Stream);
  // With 100 bytes left and records of 12 bytes, at most 8 records pass. A RecordSize of 0 or less
  // skips the bound.
  if (Count < 0 || (RecordSize > 0 && Count > BytesLeft(Stream) / RecordSize))
    throw EEngineChunkStream("Stream read error");
  return Count;
}

// ---------------------------------------------------------------------------
// Container

bool EngineChunkSignatureEquals(const char (&Stored)[4], const std::string& Name) {
  // Stored names are NUL-padded up to 4 characters: "AB\0\0" matches "AB" but not "ABC", and a
  // full 4-character name has no terminator.
  const size_t Length = static_cast<size_t>(std::find(Stored, Stored + 4, '\0') - Stored);
  return Name.size() == Length && std::memcmp(Stored, Name.data(), Length) == 0;
}

TEngineChunkContainer::TEngineChunkContainer(TStream* Stream, bool FreeStream, const TEngineChunkContainerKind& Kind)
    : Stream(Stream), Owned(FreeStream ? Stream : nullptr), Kind(Kind) {
  ReadHeader();
}

TEngineChunkContainer::~TEngineChunkContainer() = default;

void TEngineChunkContainer::Fail(const std::string& Message) const {
  // Kind.Raise gets the first chance to throw; if it returns, the generic Exception is thrown.
  Kind.Raise(Message);
  throw Exception(Message);
}

void TEngineChunkContainer::ReadHeader() {
  // The header starts at byte 0: signature, then version, chunk count and directory offset, each 4
  // bytes in host layout.
  if (!Stream || Stream->Seek(0, TSeekOrigin::Begin) != 0) Fail("Stream seek error");
  const auto ReadExact = [this](void* Buffer, int64_t Count) {
    if (Stream->Read(Buffer, Count) != Count) Fail("Stream read error");
  };
  char Signature[4];
  ReadExact(Signature, 4);
  if (!EngineChunkSignatureEquals(Signature, Kind.Signature)) Fail(Kind.InvalidSignatureMessage);
  int32_t Version, ChunkCount, DirectoryOffset;
  ReadExact(&Version, 4);
  if (Version != 0) Fail(Kind.InvalidVersionMessage);
  ReadExact(&ChunkCount, 4);
  ReadExact(&DirectoryOffset, 4);
  // The seek comes before the count check, so a header with no chunks and a
  // bad directory offset reports the seek.
  if (Stream->Seek(DirectoryOffset, TSeekOrigin::Begin) != DirectoryOffset) Fail("Stream seek error");
  if (ChunkCount < 1) Fail(Kind.WithoutChunksMessage);
  // The 64-bit product cannot overflow for any int32 count.
  const int64_t DirectoryBytes = int64_t(ChunkCount) * int64_t(sizeof(TEngineChunk));
  // A directory that cannot be in the stream is a short read: refused before
  // the count is trusted with an allocation.
  if (DirectoryBytes > Stream->GetSize() - DirectoryOffset) Fail("Stream read error");
  Directory.resize(static_cast<size_t>(ChunkCount));
  ReadExact(Directory.data(), DirectoryBytes);
}

std::unique_ptr<TEngineChunkStream> TEngineChunkContainer::FindChunk(const std::string& Name, bool CopyToMemory) {
  // On duplicate names the first directory entry wins.
  for (const TEngineChunk& Chunk : Directory)
    if (EngineChunkSignatureEquals(Chunk.Signature, Name))
      return std::make_unique<TEngineChunkStream>(Stream, Chunk.Offset, Chunk.Size, CopyToMemory);
  return nullptr;
}

std::unique_ptr<TEngineChunkStream> TEngineChunkContainer::OpenChunk(const std::string& Name, bool CopyToMemory) {
  std::unique_ptr<TEngineChunkStream> Chunk = FindChunk(Name, CopyToMemory);
  // A chunk of zero bytes is reported as missing, just like an absent one.
  if (!Chunk || Chunk->Size == 0) Fail("Missing \"" + Name + "\" chunk");
  return Chunk;
}
