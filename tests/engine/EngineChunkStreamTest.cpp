// The chunk container: header and directory checks, chunk lookup, the chunk
// stream's window arithmetic in both modes, and the read routines, against
// containers written by the content tools' writer or by hand.
#include "engine/EngineChunkStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/ContainerWriter.h"

namespace {

// Its own exception class, so the kind's errors can be told apart from EEngineChunkStream errors,
// which MessageOf catches separately.
class ETestLoad : public Exception {
public:
  using Exception::Exception;
};

// The fields are the signature "trk", then the signature, version and no-chunks messages, then the
// raiser. The raiser is instantiated for ETestLoad, so every container error of this kind surfaces
// as an ETestLoad carrying one of these texts.
const TEngineChunkContainerKind TestKind{"trk", "Invalid track map file signature", "Invalid track map file version",
                                          "Track map file without chunks",
                                          &RaiseEngineChunkContainerError<ETestLoad>};

// Copies the characters without a terminating zero, so Bytes("BODY") is exactly four bytes.
std::vector<uint8_t> Bytes(const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// A memory stream that reports when it is freed.
class TTrackedStream : public TMemoryStream {
public:
  // Freed is held by reference, so the caller's bool must outlive the stream; the destructor sets
  // it whichever way the stream is deleted.
  TTrackedStream(std::vector<uint8_t> Data, bool& Freed) : TMemoryStream(std::move(Data)), Freed(Freed) {}
  ~TTrackedStream() override { Freed = true; }
  bool& Freed;
};

// A stream that claims more bytes than it holds, or whose seeks land one
// byte short: parents that break the window's promises.
class TLyingStream : public TStream {
public:
  TLyingStream(std::vector<uint8_t> Data, int64_t ExtraSize, bool ShortSeek)
      : Inner(std::move(Data)), ExtraSize(ExtraSize), ShortSeek(ShortSeek) {}
  int64_t Read(void* Buffer, int64_t Count) override { return Inner.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return Inner.Write(Buffer, Count); }
  int64_t GetSize() override { return Inner.GetSize() + ExtraSize; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t Result = Inner.Seek(Offset, Origin);
    // Only seeks to a positive offset report one byte short, so a seek to 0 still answers
    // truthfully. For example, Seek(2, Begin) over four bytes returns 1.
    return ShortSeek && Offset > 0 ? Result - 1 : Result;
  }
  TMemoryStream Inner;
  int64_t ExtraSize;
  bool ShortSeek;
};

// Runs Action and returns the message of the exception of class E it raised
// ("" when none; a failure when another class escapes).
template <class E>
std::string MessageOf(const std::function<void()>& Action) {
  // Only E is caught; an exception of any other class escapes the lambda and fails the test as an
  // uncaught exception.
  try {
    Action();
  } catch (const E& Error) {
    return Error.what();
  }
  return std::string();
}

// The header of a container, written field by field so that every field can
// be wrong.
std::vector<uint8_t> Header(const std::string& Signature4, int32_t Version, int32_t Count, int32_t DirectoryOffset) {
  // Lays out the 16-byte header: four signature bytes, then version, chunk count and directory
  // offset as int32 each.
  TByteWriter Out;
  Out.Raw(Signature4.data(), 4);
  Out.Int32(Version);
  Out.Int32(Count);
  Out.Int32(DirectoryOffset);
  return Out.Bytes;
}

// One directory entry; each is written as 16 bytes by Directory below.
struct TEntry {
  std::string Name;  // up to four characters, zero-padded
  int32_t Offset;
  int32_t Size;
};

std::vector<uint8_t> Directory(const std::vector<TEntry>& Entries) {
  TByteWriter Out;
  for (const TEntry& Entry : Entries) {
    // Zero-initialised, so names shorter than four characters come out zero-padded. Names longer
    // than four would overrun this buffer.
    char Name[4] = {};
    std::memcpy(Name, Entry.Name.data(), Entry.Name.size());
    Out.Raw(Name, 4);
    Out.Int32(Entry.Offset);
    Out.Int32(Entry.Size);
    // The fourth int32 of every entry is written as zero.
    Out.Int32(0);
  }
  return Out.Bytes;
}

// Joins the parts in order, so byte offsets inside the result are the running sum of the earlier
// parts' sizes.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Result;
  for (const auto& Part : Parts) Result.insert(Result.end(), Part.begin(), Part.end());
  return Result;
}

// Data without its last Count bytes.
std::vector<uint8_t> Cut(std::vector<uint8_t> Data, size_t Count) {
  // Count must not exceed Data.size(), or the subtraction wraps around.
  Data.resize(Data.size() - Count);
  return Data;
}

// Reads Size bytes from the chunk's current position and expects one Read to deliver all of them.
// Callers pass freshly opened chunks, whose position is 0.
std::vector<uint8_t> ReadAllOf(TEngineChunkStream& Chunk) {
  std::vector<uint8_t> Result(static_cast<size_t>(Chunk.Size));
  EXPECT_EQ(Chunk.Size, Chunk.Read(Result.data(), Chunk.Size));
  return Result;
}

// ---------------------------------------------------------------------------
// Header and directory

struct THeaderCase {
  const char* What;
  std::vector<uint8_t> File;
  const char* Message;  // "" when the container opens
};

// The header is 16 bytes, so "BODY" occupies 16..19 and the directory starts at 20, matching the
// entry {"AABB", 16, 4}. Each bad case spoils one step so the error order shows. With a count of 0
// and offset 999 the seek error wins, so the directory seek comes before the chunk-count check.
TEST(EngineChunkContainer, HeaderChecksRaiseTheKindsErrorsInOrder) {
  const std::vector<uint8_t> Body = Bytes("BODY");
  const std::vector<uint8_t> OneEntry = Directory({{"AABB", 16, 4}});
  const THeaderCase Cases[] = {
      {"valid", Concat({Header(std::string("trk\0", 4), 0, 1, 20), Body, OneEntry}), ""},
      {"fourth signature byte not zero", Concat({Header("trkX", 0, 1, 20), Body, OneEntry}),
       "Invalid track map file signature"},
      {"signature of another kind", Concat({Header(std::string("mdl\0", 4), 0, 1, 20), Body, OneEntry}),
       "Invalid track map file signature"},
      {"signature compared case-sensitively", Concat({Header(std::string("TRK\0", 4), 0, 1, 20), Body, OneEntry}),
       "Invalid track map file signature"},
      {"signature too short", Concat({Header(std::string("tr\0\0", 4), 0, 1, 20), Body, OneEntry}),
       "Invalid track map file signature"},
      {"empty stream", {}, "Stream read error"},
      {"three signature bytes only", Bytes("trk"), "Stream read error"},
      {"version other than 0", Concat({Header(std::string("trk\0", 4), 1, 1, 20), Body, OneEntry}),
       "Invalid track map file version"},
      {"header cut in the directory offset", Cut(Header(std::string("trk\0", 4), 0, 1, 20), 2), "Stream read error"},
      {"directory offset past the end", Concat({Header(std::string("trk\0", 4), 0, 1, 400), Body, OneEntry}),
       "Stream seek error"},
      {"negative directory offset", Concat({Header(std::string("trk\0", 4), 0, 1, -16), Body, OneEntry}),
       "Stream seek error"},
      {"no chunks and a directory seek that fails", Header(std::string("trk\0", 4), 0, 0, 999), "Stream seek error"},
      {"no chunks", Header(std::string("trk\0", 4), 0, 0, 16), "Track map file without chunks"},
      {"negative chunk count", Header(std::string("trk\0", 4), 0, -3, 16), "Track map file without chunks"},
      {"chunk count far beyond the stream", Header(std::string("trk\0", 4), 0, 0x7FFFFFFF, 16), "Stream read error"},
      {"directory one byte short",
       Concat({Header(std::string("trk\0", 4), 0, 1, 20), Body, Cut(OneEntry, 1)}),
       "Stream read error"},
  };
  // Each case gets a fresh memory stream, and the container is constructed with the stream not
  // freed. The stream therefore stays valid until the loop body ends.
  for (const THeaderCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TMemoryStream Stream(Case.File);
    // The container lives only inside the lambda, so a successful open is destroyed before the
    // message is compared.
    const std::string Message = MessageOf<ETestLoad>([&] { TEngineChunkContainer Container(&Stream, false, TestKind); });
    EXPECT_EQ(Case.Message, Message);
  }
}

// A null stream with freeing requested must raise the seek error rather than crash.
TEST(EngineChunkContainer, NullStreamIsASeekError) {
  EXPECT_EQ("Stream seek error",
            MessageOf<ETestLoad>([&] { TEngineChunkContainer Container(nullptr, true, TestKind); }));
}

// All four combinations of success or failure with freeing on or off are run. The stream must be
// deleted by the container exactly when asked, including when the constructor throws.
TEST(EngineChunkContainer, StreamIsFreedOnlyWhenAskedAlsoOnFailure) {
  TContainerWriter Writer;
  Writer.AddChunk("AABB", Bytes("data"));
  const std::vector<uint8_t> Valid = Writer.Build("trk");
  // The same chunks built under the "mdl" signature, which TestKind rejects.
  const std::vector<uint8_t> Invalid = Writer.Build("mdl");
  for (const bool Fails : {false, true})
    for (const bool FreeStream : {false, true}) {
      SCOPED_TRACE(std::string(Fails ? "failing" : "succeeding") + (FreeStream ? ", freed" : ", kept"));
      bool Freed = false;
      auto* Stream = new TTrackedStream(Fails ? Invalid : Valid, Freed);
      try {
        TEngineChunkContainer Container(Stream, FreeStream, TestKind);
        Container.OpenChunk("AABB", false);
        EXPECT_FALSE(Fails);
      } catch (const ETestLoad&) {
        EXPECT_TRUE(Fails);
      }
      EXPECT_EQ(FreeStream, Freed);
      // The test owns and deletes the stream whenever the container was not asked to, so no case
      // leaks.
      if (!FreeStream) delete Stream;
    }
}

// ---------------------------------------------------------------------------
// Chunk lookup

TEST(EngineChunkContainer, ChunkLookupCases) {
  // Bodies at 16 ("first"), 21 ("second"), 27 ("x"); directory at 28.
  const std::vector<uint8_t> Bodies = Bytes("firstsecondx");
  // Each case says which error class, if any, should escape and what the opened chunk holds. A
  // null Contents means the expected bytes are the last 16 of the file, which is the directory
  // itself.
  struct TCase {
    const char* What;
    std::vector<TEntry> Entries;
    const char* Name;
    const char* LoadMessage;    // the kind's error, "" for none
    const char* StreamMessage;  // EEngineChunkStream, "" for none
    const char* Contents;       // when it opens
  } const Cases[] = {
      {"found", {{"AABB", 16, 5}, {"MATE", 21, 6}}, "MATE", "", "", "second"},
      {"first of two with one name", {{"MATE", 21, 6}, {"MATE", 16, 5}}, "MATE", "", "", "second"},
      {"absent", {{"AABB", 16, 5}}, "MATE", "Missing \"MATE\" chunk", "", ""},
      {"names compared case-sensitively", {{"mate", 16, 5}}, "MATE", "Missing \"MATE\" chunk", "", ""},
      {"empty chunk", {{"AABB", 16, 0}}, "AABB", "Missing \"AABB\" chunk", "", ""},
      {"short stored name", {{"VB", 27, 1}}, "VB", "", "", "x"},
      {"short stored name is no prefix match", {{"VB", 27, 1}}, "VBOS", "Missing \"VBOS\" chunk", "", ""},
      {"window ending at the container's last byte", {{"DIRE", 28, 16}}, "DIRE", "", "", nullptr},
      {"window one byte past the end", {{"DIRE", 28, 17}}, "DIRE", "", "Stream slice error", ""},
      {"negative offset", {{"AABB", -1, 5}}, "AABB", "", "Stream slice error", ""},
      {"negative size", {{"AABB", 16, -5}}, "AABB", "", "Stream slice error", ""},
      {"offset far past the end", {{"AABB", 0x7FFFFFF0, 0x7FFFFFF0}}, "AABB", "", "Stream slice error", ""},
  };
  // Every case runs in both copy and read-through mode, since lookup and range checks must agree
  // across modes.
  for (const auto& Case : Cases)
    for (const bool Copy : {false, true}) {
      SCOPED_TRACE(std::string(Case.What) + (Copy ? ", copied" : ", read through"));
      // The header is 16 bytes and the bodies 12, so the directory always starts at 28. With one
      // entry the file is 44 bytes, making {28, 16} end exactly at the last byte and {28, 17} one
      // past it.
      const std::vector<uint8_t> File =
          Concat({Header(std::string("trk\0", 4), 0, int32_t(Case.Entries.size()), 28), Bodies, Directory(Case.Entries)});
      TMemoryStream Stream(File);
      TEngineChunkContainer Container(&Stream, false, TestKind);
      std::unique_ptr<TEngineChunkStream> Chunk;
      const std::string StreamMessage = MessageOf<EEngineChunkStream>([&] {
        // Nested catches: a stream error thrown by OpenChunk passes through the inner MessageOf
        // untouched, skipping the next expectation, and is caught by the outer one.
        const std::string LoadMessage = MessageOf<ETestLoad>([&] { Chunk = Container.OpenChunk(Case.Name, Copy); });
        EXPECT_EQ(Case.LoadMessage, LoadMessage);
      });
      EXPECT_EQ(Case.StreamMessage, StreamMessage);
      // A non-empty expected message, of either class, means no chunk may have been assigned.
      if (*Case.LoadMessage || *Case.StreamMessage) {
        EXPECT_EQ(nullptr, Chunk);
        continue;
      }
      ASSERT_NE(nullptr, Chunk);
      // Copied must reflect the mode the chunk was opened in.
      EXPECT_EQ(Copy, Chunk->Copied);
      const std::vector<uint8_t> Got = ReadAllOf(*Chunk);
      if (Case.Contents)
        EXPECT_EQ(Bytes(Case.Contents), Got);
      else
        EXPECT_EQ(std::vector<uint8_t>(File.end() - 16, File.end()), Got);
    }
}

// Unlike OpenChunk, which raises "Missing ... chunk", FindChunk answers null for an unknown name.
TEST(EngineChunkContainer, FindChunkAnswersNullForAnAbsentName) {
  TContainerWriter Writer;
  Writer.AddChunk("AABB", Bytes("a"));
  const std::vector<uint8_t> File = Writer.Build("trk");
  TMemoryStream Stream(File);
  TEngineChunkContainer Container(&Stream, false, TestKind);
  EXPECT_EQ(nullptr, Container.FindChunk("MATE", false));
  EXPECT_NE(nullptr, Container.FindChunk("AABB", true));
}

// Every read routine over a container written by the tools' writer, in both
// modes: the round trip that the track and model formats rely on.
TEST(EngineChunkContainer, RoundTripThroughTheWriterWithEveryReadRoutine) {
  // The values include signed, extreme and fractional cases: 1e10, -2.25, 0.125, 0 and 65535 in
  // the 16-bit light-map slots, and 255 in the byte fields.
  const float Position[3] = {1.5f, -2.25f, 1e10f};
  const uint8_t TangentSpace[4] = {0, 127, 255, 42};
  const uint8_t Color[4] = {10, 20, 30, 40};
  const float TexCoord[2] = {0.125f, -7.0f};
  const uint16_t LightMap[2] = {0, 65535};
  TByteWriter Body;
  Body.String("moon");
  Body.Byte(0xFE);
  Body.Int32(-123456789);
  Body.UInt32(0xDEADBEEFu);
  // Negative zero checks that the float's sign bit survives the round trip, not just its value.
  Body.Float(-0.0f);
  Body.Vector2(1, 2);
  Body.Vector3(3, 4, 5);
  Body.Vector4(6, 7, 8, 9);
  Body.Vector4(0, 1, 0, -10);  // a plane
  Body.Vertex(Position, TangentSpace, Color, TexCoord, LightMap);
  Body.String("");
  Body.Int32(2);  // a count of two vertices
  Body.Vertex(Position, TangentSpace, Color, TexCoord, LightMap);
  Body.Vertex(Position, TangentSpace, Color, TexCoord, LightMap);
  TContainerWriter Writer;
  // The HEAD chunk comes first, so DATA does not sit at the first body offset and lookup must use
  // the directory.
  Writer.AddChunk("HEAD", Bytes("ignored"));
  Writer.AddChunk("DATA", Body);
  const std::vector<uint8_t> File = Writer.Build("mdl");
  const TEngineChunkContainerKind ModelKind{"mdl", "Invalid model file signature", "Invalid model file version",
                                            "Model file without chunks", &RaiseEngineChunkContainerError<ETestLoad>};
  for (const bool Copy : {false, true}) {
    SCOPED_TRACE(Copy ? "copied" : "read through");
    TMemoryStream Stream(File);
    TEngineChunkContainer Container(&Stream, false, ModelKind);
    std::unique_ptr<TEngineChunkStream> Chunk = Container.OpenChunk("DATA", Copy);
    TEngineChunkStream& In = *Chunk;
    EXPECT_EQ("moon", ReadStreamString(In));
    EXPECT_EQ(0xFE, ReadStreamByte(In));
    EXPECT_EQ(-123456789, ReadStreamInt32(In));
    EXPECT_EQ(0xDEADBEEFu, ReadStreamUInt32(In));
    const float Zero = ReadStreamFloat(In);
    // Comparing to 0.0f alone would also accept positive zero, so the sign bit is checked as well.
    EXPECT_TRUE(Zero == 0.0f && std::signbit(Zero));
    const TVector2 V2 = ReadStreamVector2(In);
    EXPECT_EQ(1.0f, V2.X);
    EXPECT_EQ(2.0f, V2.Y);
    const TVector3 V3 = ReadStreamVector3(In);
    EXPECT_EQ(3.0f, V3.X);
    EXPECT_EQ(5.0f, V3.Z);
    const TVector4 V4 = ReadStreamVector4(In);
    EXPECT_EQ(6.0f, V4.X);
    EXPECT_EQ(9.0f, V4.W);
    const TPlane Plane = ReadStreamPlane(In);
    EXPECT_EQ(1.0f, Plane.Normal.Y);
    EXPECT_EQ(-10.0f, Plane.Distance);
    const TEngineVertex Vertex = ReadStreamVertex(In);
    EXPECT_EQ(-2.25f, Vertex.Position.Y);
    EXPECT_EQ(1e10f, Vertex.Position.Z);
    EXPECT_EQ(0, std::memcmp(TangentSpace, Vertex.TangentSpace, 4));
    EXPECT_EQ(0, std::memcmp(Color, Vertex.Color, 4));
    EXPECT_EQ(0.125f, Vertex.TexCoord.X);
    EXPECT_EQ(-7.0f, Vertex.TexCoord.Y);
    EXPECT_EQ(0, Vertex.LightMapTexCoord[0]);
    EXPECT_EQ(65535, Vertex.LightMapTexCoord[1]);
    EXPECT_EQ("", ReadStreamString(In));
    // Two vertices follow, so the count passes the check of count times record size against the
    // bytes left.
    EXPECT_EQ(2, ReadStreamCount(In, sizeof(TEngineVertex)));
    ReadStreamVertex(In);
    ReadStreamVertex(In);
    // Every byte of the chunk has been consumed, so the next read must raise.
    EXPECT_EQ(In.Size, In.Position);
    EXPECT_EQ("Stream read error", MessageOf<EEngineChunkStream>([&] { ReadStreamByte(In); }));
  }
}

// Chunks, offsets, strings and counts beyond 16 bits: a body of 64 KiB plus
// 4,097 bytes, a chunk after it (its offset beyond 64 KiB too) and a string
// and a record count of more than 65,535, each with a pattern that shows a
// size or offset cut to 16 bits.
TEST(EngineChunkContainer, ChunksBeyondSixtyFourKiBReadWhole) {
  std::vector<uint8_t> Big(65536 + 4097);
  // Bytes at i and i + 65536 differ by 101 modulo 256. A size or offset cut to 16 bits therefore
  // reads visibly wrong bytes.
  for (size_t i = 0; i < Big.size(); ++i) Big[i] = uint8_t(i * 7 + (i >> 16) * 101 + (i >> 8));
  const std::vector<uint8_t> Tail = Bytes("tail after the big chunk");
  const std::string LongText(70000, 'q');
  TByteWriter Long;
  Long.String(LongText + "end");
  Long.Int32(70001);  // a count of one-byte records, all there
  // Record i holds i >> 8, so the last record, at 70000, holds 273 cut to a byte.
  for (int32_t i = 0; i < 70001; ++i) Long.Byte(uint8_t(i >> 8));
  TContainerWriter Writer;
  Writer.AddChunk("BIGA", Big);
  Writer.AddChunk("TAIL", Tail);
  Writer.AddChunk("LONG", Long);
  const std::vector<uint8_t> File = Writer.Build("trk");
  for (const bool Copy : {false, true}) {
    SCOPED_TRACE(Copy ? "copied" : "read through");
    TMemoryStream Stream(File);
    TEngineChunkContainer Container(&Stream, false, TestKind);
    // Directory entries are checked directly: the big chunk's size and the offset of the chunk
    // after it both exceed 16 bits.
    ASSERT_EQ(3u, Container.Directory.size());
    EXPECT_EQ(int32_t(Big.size()), Container.Directory[0].Size);
    EXPECT_GT(Container.Directory[1].Offset, 65536);
    std::unique_ptr<TEngineChunkStream> Chunk = Container.OpenChunk("BIGA", Copy);
    ASSERT_NE(nullptr, Chunk);
    EXPECT_EQ(int64_t(Big.size()), Chunk->GetSize());
    EXPECT_TRUE(Big == ReadAllOf(*Chunk)) << "the big chunk's bytes differ";
    // Seeking past 65536 inside the window must return the full 64-bit position.
    EXPECT_EQ(65536 + 5, Chunk->Seek(65536 + 5, TSeekOrigin::Begin));
    EXPECT_EQ(Big[65536 + 5], ReadStreamByte(*Chunk));

    std::unique_ptr<TEngineChunkStream> After = Container.OpenChunk("TAIL", Copy);
    ASSERT_NE(nullptr, After);
    EXPECT_EQ(Tail, ReadAllOf(*After));

    std::unique_ptr<TEngineChunkStream> Text = Container.OpenChunk("LONG", Copy);
    ASSERT_NE(nullptr, Text);
    const std::string Read = ReadStreamString(*Text);
    EXPECT_EQ(LongText.size() + 3, Read.size());
    EXPECT_TRUE(Read == LongText + "end");
    // A record count above 65535 with one-byte records must match the 70001 bytes that follow.
    ASSERT_EQ(70001, ReadStreamCount(*Text, 1));
    std::vector<uint8_t> Records(70001);
    EXPECT_EQ(70001, ReadStreamBuffer(*Text, Records.data(), 70001u));
    EXPECT_EQ(uint8_t(70000 >> 8), Records.back());
    EXPECT_EQ(Text->Size, Text->Position);
  }
}

// ---------------------------------------------------------------------------
// Chunk stream

TEST(EngineChunkStream, RefusesWindowsOutsideTheParent) {
  // The parent is ten bytes, so a window is valid when 0 <= Offset, 0 <= Size and Offset + Size <=
  // 10. Offset 1 with size INT64_MAX must be refused rather than overflow the sum.
  TMemoryStream Parent(Bytes("0123456789"));
  struct TCase {
    TStream* Parent;
    int64_t Offset, Size;
    bool Opens;
  } const Cases[] = {
      {&Parent, 0, 10, true},  {&Parent, 10, 0, true},   {&Parent, 6, 4, true},     {&Parent, 6, 5, false},
      {&Parent, 11, 0, false}, {&Parent, -1, 2, false},  {&Parent, 2, -1, false},   {nullptr, 0, 0, false},
      {&Parent, 1, INT64_MAX, false},
  };
  for (const auto& Case : Cases)
    for (const bool Copy : {false, true}) {
      SCOPED_TRACE("offset " + std::to_string(Case.Offset) + " size " + std::to_string(Case.Size) +
                   (Copy ? " copied" : ""));
      const std::string Message =
          MessageOf<EEngineChunkStream>([&] { TEngineChunkStream Chunk(Case.Parent, Case.Offset, Case.Size, Copy); });
      EXPECT_EQ(Case.Opens ? "" : "Stream slice error", Message);
    }
}

// Each lying stream breaks one promise. Short reports 8 bytes but holds 4, so the window {2, 6}
// passes the range check but the copy comes up short. Astray lands its seek to 2 at 1.
TEST(EngineChunkStream, CopyFailsWhenTheParentBreaksItsPromises) {
  TLyingStream Short(Bytes("0123"), 4, false);  // claims 8 bytes, has 4
  EXPECT_EQ("Stream copy error", MessageOf<EEngineChunkStream>([&] { TEngineChunkStream Chunk(&Short, 2, 6, true); }));
  TLyingStream Astray(Bytes("0123"), 0, true);  // seeks land one byte early
  EXPECT_EQ("Stream seek error", MessageOf<EEngineChunkStream>([&] { TEngineChunkStream Chunk(&Astray, 2, 2, true); }));
  // A read-through window over Astray opens without error here; the bad seek only shows when it
  // reads.
  TEngineChunkStream Through(&Astray, 2, 2, false);
  Astray.Inner.Seek(0, TSeekOrigin::Begin);
  char Buffer[2];
  EXPECT_EQ("Stream seek error", MessageOf<EEngineChunkStream>([&] { Through.Read(Buffer, 2); }));
}

// The window {2, 6} over "0123456789" holds "234567". After seeking to 2, a read of 10 is clamped
// to the 4 bytes left, "4567".
TEST(EngineChunkStream, ReadsStopAtTheWindowsEnd) {
  for (const bool Copy : {false, true}) {
    SCOPED_TRACE(Copy ? "copied" : "read through");
    TMemoryStream Parent(Bytes("0123456789"));
    TEngineChunkStream Chunk(&Parent, 2, 6, Copy);  // "234567"
    char Buffer[16] = {};
    Chunk.Seek(2, TSeekOrigin::Begin);
    EXPECT_EQ(4, Chunk.Read(Buffer, 10));
    EXPECT_EQ("4567", std::string(Buffer, 4));
    EXPECT_EQ(Chunk.Size, Chunk.Position);
    EXPECT_EQ(0, Chunk.Read(Buffer, 10));
    // A negative count reads nothing and returns 0 rather than raising.
    EXPECT_EQ(0, Chunk.Read(Buffer, -3));
    Chunk.Seek(2, TSeekOrigin::Begin);
    // Unlike Read, ReadStreamBuffer raises when fewer bytes than asked remain.
    EXPECT_EQ("Stream read error", MessageOf<EEngineChunkStream>([&] { ReadStreamBuffer(Chunk, Buffer, 10); }));
  }
}

// All positions are relative to the six-byte window. End with 0 gives 6, and End with -6 gives 0.
TEST(EngineChunkStream, SeekKeepsInsideTheWindow) {
  TMemoryStream Parent(Bytes("0123456789"));
  TEngineChunkStream Chunk(&Parent, 2, 6, false);
  struct TCase {
    int64_t Offset;
    TSeekOrigin Origin;
    // Cases run in order and share Position: {3, Begin} leaves 3, so {2, Current} gives 5, and
    // {-5, Current} then gives 0.
    int64_t Result;  // -99: raises
  } const Cases[] = {
      {0, TSeekOrigin::End, 6},      {1, TSeekOrigin::End, -99},  {-6, TSeekOrigin::End, 0},
      {-7, TSeekOrigin::End, -99},   {6, TSeekOrigin::Begin, 6},  {-1, TSeekOrigin::Begin, -99},
      {3, TSeekOrigin::Begin, 3},    {2, TSeekOrigin::Current, 5}, {-5, TSeekOrigin::Current, 0},
      {INT64_MAX, TSeekOrigin::End, -99},
  };
  // Where the parent stands before any seek; a window's Seek only changes its own Position.
  int64_t Parked = Parent.GetPosition();
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Offset);
    if (Case.Result == -99) {
      EXPECT_EQ("Stream seek error", MessageOf<EEngineChunkStream>([&] { Chunk.Seek(Case.Offset, Case.Origin); }));
      // A failed seek leaves the out-of-range value in Position, so it is reset to keep later
      // Current cases meaningful.
      Chunk.Position = 0;
    } else {
      EXPECT_EQ(Case.Result, Chunk.Seek(Case.Offset, Case.Origin));
      EXPECT_EQ(Case.Result, Chunk.Position);
    }
    EXPECT_EQ(Parked, Parent.GetPosition()) << "seeking must not move the parent";
  }
  // The out-of-range value stays in Position after the error.
  MessageOf<EEngineChunkStream>([&] { Chunk.Seek(-1, TSeekOrigin::Begin); });
  EXPECT_EQ(-1, Chunk.Position);
}

// SetSize raises for any size other than the window's own and leaves the size unchanged.
TEST(EngineChunkStream, SetSizeAcceptsOnlyTheWindowsOwnSize) {
  TMemoryStream Parent(Bytes("0123456789"));
  TEngineChunkStream Chunk(&Parent, 2, 6, false);
  Chunk.SetSize(6);
  EXPECT_EQ(6, Chunk.Size);
  EXPECT_EQ("Stream set size error", MessageOf<EEngineChunkStream>([&] { Chunk.SetSize(5); }));
  EXPECT_EQ(6, Chunk.GetSize());
}

// First covers "abcd" and Second "ghij". Each read repositions the parent to the window's offset
// plus its Position, so interleaved reads give "agbhcidj" despite the outside seek to 5.
TEST(EngineChunkStream, AlternatingWindowsOverOneParentReadTheirOwnBytes) {
  TMemoryStream Parent(Bytes("abcdefghij"));
  TEngineChunkStream First(&Parent, 0, 4, false);
  TEngineChunkStream Second(&Parent, 6, 4, false);
  std::string Got;
  char C;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(1, First.Read(&C, 1));
    Got += C;
    Parent.Seek(5, TSeekOrigin::Begin);  // someone else moves the parent in between
    ASSERT_EQ(1, Second.Read(&C, 1));
    Got += C;
  }
  EXPECT_EQ("agbhcidj", Got);
  // Freeing a read-through window leaves the parent where the window left it.
  {
    TEngineChunkStream Third(&Parent, 1, 2, false);
    Third.Read(&C, 1);
  }
  // Third read one byte at parent offset 1, so the parent stays at 2 after the window is
  // destroyed.
  EXPECT_EQ(2, Parent.GetPosition());
}

// The window {3, 4} takes only four of the six bytes offered, overwriting "3456" in the parent
// with "WXYZ".
TEST(EngineChunkStream, WritesLandInTheWindowAndStopAtItsEnd) {
  TMemoryStream Parent(Bytes("0123456789"));
  TEngineChunkStream Through(&Parent, 3, 4, false);
  EXPECT_EQ(4, Through.Write("WXYZ!!", 6));
  EXPECT_EQ("012WXYZ789", std::string(Parent.Data().begin(), Parent.Data().end()));
  TEngineChunkStream Copied(&Parent, 0, 2, true);
  EXPECT_EQ(2, Copied.Write("qq", 2));
  EXPECT_EQ("012WXYZ789", std::string(Parent.Data().begin(), Parent.Data().end())) << "a copy never writes back";
  Copied.Seek(0, TSeekOrigin::Begin);
  char Buffer[2];
  ReadStreamBuffer(Copied, Buffer, 2);
  EXPECT_EQ("qq", std::string(Buffer, 2));
}

// ---------------------------------------------------------------------------
// Read routines

TEST(EngineChunkReadRoutines, EveryRoutineFailsOnAShortChunk) {
  // Bytes is each routine's encoded size. A vertex is 32: a 12-byte position, four tangent-space
  // bytes, four colour bytes, an 8-byte texture coordinate and two 16-bit light-map values.
  struct TCase {
    const char* What;
    size_t Bytes;
    std::function<void(TStream&)> Read;
  } const Cases[] = {
      {"byte", 1, [](TStream& S) { ReadStreamByte(S); }},
      {"int32", 4, [](TStream& S) { ReadStreamInt32(S); }},
      {"uint32", 4, [](TStream& S) { ReadStreamUInt32(S); }},
      {"float", 4, [](TStream& S) { ReadStreamFloat(S); }},
      {"vector2", 8, [](TStream& S) { ReadStreamVector2(S); }},
      {"vector3", 12, [](TStream& S) { ReadStreamVector3(S); }},
      {"vector4", 16, [](TStream& S) { ReadStreamVector4(S); }},
      {"plane", 16, [](TStream& S) { ReadStreamPlane(S); }},
      {"vertex", 32, [](TStream& S) { ReadStreamVertex(S); }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Sixty-four bytes of 7 leave room for every window starting at 3. Exact must read cleanly to
    // its end, and Short, one byte smaller, must raise.
    TMemoryStream Parent(std::vector<uint8_t>(64, 7));
    TEngineChunkStream Exact(&Parent, 3, int64_t(Case.Bytes), false);
    EXPECT_EQ("", MessageOf<EEngineChunkStream>([&] { Case.Read(Exact); }));
    EXPECT_EQ(int64_t(Case.Bytes), Exact.Position);
    TEngineChunkStream Short(&Parent, 3, int64_t(Case.Bytes) - 1, false);
    EXPECT_EQ("Stream read error", MessageOf<EEngineChunkStream>([&] { Case.Read(Short); }));
  }
}

// A string is an int32 length followed by that many bytes. "text" reads 3 bytes after the 4-byte
// length, leaving Position at 7. A negative or zero length returns "" with Position at 4.
TEST(EngineChunkReadRoutines, StringLengths) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Data;
    const char* Text;     // nullptr: raises
    int64_t Position;     // after the read
  } const Cases[] = {
      {"text", Concat({{3, 0, 0, 0}, Bytes("abcd")}), "abc", 7},
      {"negative length reads nothing more", Concat({{0xFB, 0xFF, 0xFF, 0xFF}, Bytes("abcd")}), "", 4},
      {"zero length", Concat({{0, 0, 0, 0}, Bytes("abcd")}), "", 4},
      {"one byte short", Concat({{5, 0, 0, 0}, Bytes("abcd")}), nullptr, 0},
      {"length beyond any stream", Concat({{0xFF, 0xFF, 0xFF, 0x7F}, Bytes("abcd")}), nullptr, 0},
      {"length cut short", {3, 0}, nullptr, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TMemoryStream Parent(Case.Data);
    TEngineChunkStream Chunk(&Parent, 0, int64_t(Case.Data.size()), false);
    std::string Text;
    const std::string Message = MessageOf<EEngineChunkStream>([&] { Text = ReadStreamString(Chunk); });
    if (Case.Text) {
      EXPECT_EQ("", Message);
      EXPECT_EQ(Case.Text, Text);
      EXPECT_EQ(Case.Position, Chunk.Position);
    } else {
      EXPECT_EQ("Stream read error", Message);
    }
  }
}

// A count is accepted when count times RecordSize fits in the bytes following it. {2, 63, 32}
// needs 64 and is refused. With a record size of 0, a count of 5 needs no bytes at all.
TEST(EngineChunkReadRoutines, CountsMustFitTheBytesLeft) {
  struct TCase {
    int32_t Count;
    size_t Following;
    int64_t RecordSize;
    bool Accepted;
  } const Cases[] = {
      {0, 0, 32, true},     {2, 64, 32, true},  {2, 63, 32, false}, {-1, 64, 32, false},
      {0x7FFFFFFF, 64, 16, false}, {5, 0, 0, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Count);
    TByteWriter Out;
    Out.Int32(Case.Count);
    // The temporary vector lives until the end of this statement, so its data stays valid while
    // Raw copies it.
    Out.Raw(std::vector<uint8_t>(Case.Following).data(), Case.Following);
    // A plain memory stream rather than a chunk window: ReadStreamCount takes any stream.
    TMemoryStream Stream(Out.Bytes);
    int32_t Count = -1;
    const std::string Message =
        MessageOf<EEngineChunkStream>([&] { Count = ReadStreamCount(Stream, Case.RecordSize); });
    EXPECT_EQ(Case.Accepted ? "" : "Stream read error", Message);
    if (Case.Accepted) {
      EXPECT_EQ(Case.Count, Count);
    }
  }
}

}  // namespace
