// Drives the chunk container reader with arbitrary bytes. Besides surviving,
// it checks that:
// - every chunk window that opens holds exactly the input's bytes at its
//   offset, whether it is read through or copied, and the two modes agree on
//   which windows they refuse;
// - a fixed decoding pattern of read routines gives the same values and the
//   same failure point in both modes, and never leaves the window;
// - FindChunk answers the first directory entry of a name;
// - the chunks that open, written again by the content tools' writer, read
//   back byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/EngineChunkStream.h"
#include "tools/ContainerWriter.h"

namespace {

class EFuzzLoad : public Exception {
public:
  using Exception::Exception;
};

const TEngineChunkContainerKind FuzzKind{"trk", "signature", "version", "without chunks",
                                         &RaiseEngineChunkContainerError<EFuzzLoad>};

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// Reads the whole window; empty with Opened false when the window is refused.
std::vector<uint8_t> WindowBytes(TStream& Parent, int64_t Offset, int64_t Size, bool Copy, bool& Opened,
                                 std::string& Error) {
  try {
    TEngineChunkStream Chunk(&Parent, Offset, Size, Copy);
    Opened = true;
    std::vector<uint8_t> Bytes(static_cast<size_t>(Chunk.Size));
    Check(Chunk.Read(Bytes.data(), Chunk.Size) == Chunk.Size);
    Check(Chunk.Position == Chunk.Size);
    return Bytes;
  } catch (const EEngineChunkStream& E) {
    Opened = false;
    Error = E.what();
    return {};
  }
}

// A decoding pattern: the values read, then the failure message (if any).
std::string Decode(TStream& Parent, int64_t Offset, int64_t Size, bool Copy) {
  std::string Trace;
  try {
    TEngineChunkStream Chunk(&Parent, Offset, Size, Copy);
    for (int Step = 0; Step < 64; ++Step) {
      switch (Step % 5) {
        case 0: Trace += std::to_string(ReadStreamInt32(Chunk)); break;
        case 1: Trace += ReadStreamString(Chunk); break;
        case 2: {
          const TEngineVertex V = ReadStreamVertex(Chunk);
          Trace.append(reinterpret_cast<const char*>(&V), sizeof V);
          break;
        }
        case 3: Trace += std::to_string(ReadStreamCount(Chunk, 12)); break;
        case 4: Trace += std::to_string(ReadStreamByte(Chunk)); break;
      }
      Trace += '|';
      Check(Chunk.Position >= 0 && Chunk.Position <= Chunk.Size);
    }
  } catch (const EEngineChunkStream& E) {
    Trace += E.what();
  }
  return Trace;
}

std::string NameOf(const TEngineChunk& Chunk) {
  return std::string(Chunk.Signature, strnlen(Chunk.Signature, 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> Input(Data, Data + Size);
  TMemoryStream Stream(Input);
  std::unique_ptr<TEngineChunkContainer> Container;
  try {
    Container = std::make_unique<TEngineChunkContainer>(&Stream, false, FuzzKind);
  } catch (const EFuzzLoad&) {
    return 0;
  }
  Check(!Container->Directory.empty());

  TContainerWriter Writer;
  // The bodies of the names whose first directory entry opens.
  std::map<std::string, std::vector<uint8_t>> FirstOfName;
  std::set<std::string> Seen;
  for (const TEngineChunk& Entry : Container->Directory) {
    const std::string Name = NameOf(Entry);
    const bool First = Seen.insert(Name).second;
    bool OpenedThrough = false, OpenedCopied = false;
    std::string ErrorThrough, ErrorCopied;
    const std::vector<uint8_t> Through = WindowBytes(Stream, Entry.Offset, Entry.Size, false, OpenedThrough, ErrorThrough);
    const std::vector<uint8_t> Copied = WindowBytes(Stream, Entry.Offset, Entry.Size, true, OpenedCopied, ErrorCopied);
    Check(OpenedThrough == OpenedCopied && ErrorThrough == ErrorCopied);
    if (!OpenedThrough) {
      Check(ErrorThrough == "Stream slice error");
      continue;
    }
    Check(Entry.Offset >= 0 && Entry.Size >= 0 && size_t(Entry.Offset) + size_t(Entry.Size) <= Size);
    Check(Through == Copied);
    Check(std::equal(Through.begin(), Through.end(), Data + Entry.Offset));
    Check(Decode(Stream, Entry.Offset, Entry.Size, false) == Decode(Stream, Entry.Offset, Entry.Size, true));

    if (!Name.empty() && First) {
      FirstOfName[Name] = Through;
      Writer.AddChunk(Name, Through);
    }
  }

  // FindChunk agrees with the first entry of each name.
  for (const auto& [Name, Bytes] : FirstOfName) {
    std::unique_ptr<TEngineChunkStream> Chunk = Container->FindChunk(Name, true);
    Check(Chunk && Chunk->Size == int64_t(Bytes.size()));
    std::vector<uint8_t> Got(Bytes.size());
    Check(Chunk->Read(Got.data(), Chunk->Size) == Chunk->Size && Got == Bytes);
  }

  // Round trip through the writer.
  if (!FirstOfName.empty()) {
    TMemoryStream Rewritten(Writer.Build("trk"));
    TEngineChunkContainer Again(&Rewritten, false, FuzzKind);
    for (const auto& [Name, Bytes] : FirstOfName) {
      std::unique_ptr<TEngineChunkStream> Chunk = Again.FindChunk(Name, false);
      Check(Chunk && Chunk->Size == int64_t(Bytes.size()));
      std::vector<uint8_t> Got(Bytes.size());
      Check(Chunk->Read(Got.data(), Chunk->Size) == Chunk->Size && Got == Bytes);
    }
  }
  return 0;
}
