/*
 * Opens a TrueType face from bytes and answers lookups on it. Load has LoadFontFile find the face
 * (inside a collection if need be) and measure it to its furthest table end, keeps or copies those
 * bytes as FontData, then runs the required table loaders in order, stopping at the first error,
 * and then the optional ones, whose errors are dropped. The loaders mostly keep pointers into
 * FontData: character map, loca, metrics, kern, fpgm and prep. Glyph records are made a block at a
 * time with their metrics, outlines are decoded on a glyph's first LoadGlyph, and kern subtables
 * are parsed on first use. GetGlyphIndex dispatches on the character map's format, and GetKerning
 * searches the kern subtables.
 */
#include "graphics/BrixTrueTypeFont.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "framework/SortUtils.h"
#include "framework/UTF8Utils.h"
#include "graphics/BrixTrueTypeFontSupport.h"

using namespace TrueTypeFontSupport;

// ---------------------------------------------------------------------------
// TTrueTypeFont: file, tables, character maps, glyph records, metrics, kerning
// ---------------------------------------------------------------------------

namespace {

// A bounded view of a table or subtable: every read names its offset and is
// checked against the view's length first.
struct TView {
  const uint8_t* Data;
  uint32_t Length;
  // The sum is taken in 64 bits, so an offset and count built from 32-bit fields cannot wrap
  // around and slip past the check. For example, Has(10, 4) on a 12-byte view is false, since 14 >
  // 12.
  bool Has(uint64_t Offset, uint64_t Count) const { return Offset + Count <= Length; }
  // These readers do no checking of their own; each use relies on an earlier Has that covers the
  // same bytes.
  uint16_t U16At(uint64_t Offset) const { return U16(Data + Offset); }
  int16_t S16At(uint64_t Offset) const { return S16(Data + Offset); }
  uint32_t U32At(uint64_t Offset) const { return U32(Data + Offset); }
};

// Whether Count big-endian values of Size bytes (2 or 4) at Data never fall
// from one to the next; Last gets the last of them. Opening a font checks all
// of its glyph offsets this way, so where SSSE3 is at hand the values are
// compared a vector at a time: byte-swapped by one shuffle, biased so that a
// signed comparison orders them as unsigned, and each compared with the one
// before it (the last of the previous vector joined on by an alignment).
template <int Size>
bool NeverFallsScalar(const uint8_t* Data, size_t First, size_t Count, uint32_t Previous, uint32_t& Last) {
  // Falls is gathered with |= rather than returning early, so the loop has no exit branch and Last
  // is always the final value read.
  bool Falls = false;
  for (size_t I = First; I < Count; I++) {
    const uint32_t Value = Size == 2 ? uint32_t(U16(Data + 2 * I)) : U32(Data + 4 * I);
    Falls |= Value < Previous;
    Previous = Value;
  }
  Last = Previous;
  return !Falls;
}

#if defined(__x86_64__)
template <int Size>
__attribute__((target("ssse3"))) bool NeverFallsSsse3(const uint8_t* Data, size_t Count, uint32_t& Last) {
  // 8 lanes of 16-bit values or 4 lanes of 32-bit values per 16-byte vector.
  constexpr size_t Lanes = 16 / Size;
  // Fewer values than one vector go to the scalar loop, seeded with 0 as the value before the
  // first.
  if (Count < Lanes) return NeverFallsScalar<Size>(Data, 0, Count, 0, Last);
  // Reverses the bytes within each 2- or 4-byte lane, turning the file's big-endian values into
  // the machine's order.
  const __m128i Swap = Size == 2 ? _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)
                                 : _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  // XORing the top bit maps unsigned order onto signed order: for 16 bits, 0x0000 becomes -32768
  // and 0xFFFF becomes 32767, so the signed compare below orders them as unsigned.
  const __m128i Sign = Size == 2 ? _mm_set1_epi16(static_cast<int16_t>(0x8000))
                                 : _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
  // Before the first value stands 0 (biased: the smallest value).
  __m128i Before = Sign;
  __m128i Fell = _mm_setzero_si128();
  size_t I = 0;
  for (; I + Lanes <= Count; I += Lanes) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + Size * I));
    const __m128i X = _mm_xor_si128(_mm_shuffle_epi8(V, Swap), Sign);
    // Shifts in the last lane of the previous vector ahead of this one, so each lane of Prior
    // holds the value just before the matching lane of X. For 2-byte values, lane 0 gets Before's
    // lane 7 and lane k gets X's lane k-1.
    const __m128i Prior = _mm_alignr_epi8(X, Before, 16 - Size);
    // A lane is set where the earlier value is greater, that is, where the sequence falls.
    Fell = _mm_or_si128(Fell, Size == 2 ? _mm_cmpgt_epi16(Prior, X) : _mm_cmpgt_epi32(Prior, X));
    Before = X;
  }
  const uint32_t Previous = Size == 2 ? uint32_t(U16(Data + 2 * (I - 1))) : U32(Data + 4 * (I - 1));
  const bool Rest = NeverFallsScalar<Size>(Data, I, Count, Previous, Last);
  // movemask is nonzero if any byte of any lane marked a fall.
  return _mm_movemask_epi8(Fell) == 0 && Rest;
}
#endif

template <int Size>
bool NeverFalls(const uint8_t* Data, size_t Count, uint32_t& Last) {
#if defined(__x86_64__)
  // The CPU is queried once per instantiation, since the result is kept in a function-local
  // static.
  static const bool Ssse3 = __builtin_cpu_supports("ssse3");
  if (Ssse3) return NeverFallsSsse3<Size>(Data, Count, Last);
#endif
  // On other targets, or without SSSE3, a plain scan from a previous value of 0.
  return NeverFallsScalar<Size>(Data, 0, Count, 0, Last);
}

}  // namespace


// The codes come from TrueTypeFontSupport; any code outside this list gets the generic message.
const char* TTrueTypeFont::ErrorMessage(int32_t Code) {
  switch (Code) {
    case ErrorInvalidFile: return "Invalid font file";
    case ErrorCorruptFile: return "Corrupt font file";
    case ErrorOutOfMemory: return "Out of memory";
    case ErrorTableNotFound: return "Font table not found";
    case ErrorNoCharacterMap: return "No character map found";
    case ErrorUnknownCharacterMapFormat: return "Unknown character map format";
    case ErrorCharacterMapNotPresent: return "Character map not present";
    case ErrorUnableToOpenFile: return "Unable to open file";
    case ErrorUnknownKerningFormat: return "Unknown kerning format";
    case ErrorOutOfBounds: return "Out of bounds";
    default: return "Unknown font error";
  }
}

TTrueTypeFont::TTrueTypeFont(const uint8_t* Data, size_t DataSize, int32_t NewResolution, bool NewPreferRequestedMap,
                             uint16_t NewPlatformID, uint16_t NewEncodingID, uint16_t NewLanguageID,
                             int32_t CollectionIndex)
    : PlatformID(NewPlatformID),
      EncodingID(NewEncodingID),
      LanguageID(NewLanguageID),
      Resolution(NewResolution),
      PreferRequestedMap(NewPreferRequestedMap) {
  // PlatformID, EncodingID and LanguageID are set in the initializer list before Load because
  // LoadName and LoadCmap match records against them.
  Load(Data, DataSize, nullptr, CollectionIndex);
}

TTrueTypeFont::TTrueTypeFont(std::shared_ptr<const std::vector<uint8_t>> NewBytes, int32_t NewResolution,
                             bool NewPreferRequestedMap, uint16_t NewPlatformID, uint16_t NewEncodingID,
                             uint16_t NewLanguageID, int32_t CollectionIndex)
    : PlatformID(NewPlatformID),
      EncodingID(NewEncodingID),
      LanguageID(NewLanguageID),
      Resolution(NewResolution),
      PreferRequestedMap(NewPreferRequestedMap) {
  // Empty bytes are a short file, not a missing one.
  static const uint8_t Nothing = 0;
  // An empty vector's data() may be null, which LoadFontFile would treat as no file. Pointing at a
  // static byte with size 0 gets the short-file error instead.
  const uint8_t* Data = NewBytes ? (NewBytes->empty() ? &Nothing : NewBytes->data()) : nullptr;
  const size_t DataSize = NewBytes ? NewBytes->size() : 0;
  Load(Data, DataSize, std::move(NewBytes), CollectionIndex);
}

TTrueTypeFont::TTrueTypeFont(std::unique_ptr<TStream> Stream, int32_t NewResolution, bool NewPreferRequestedMap,
                             uint16_t NewPlatformID, uint16_t NewEncodingID, uint16_t NewLanguageID,
                             int32_t CollectionIndex)
    : PlatformID(NewPlatformID),
      EncodingID(NewEncodingID),
      LanguageID(NewLanguageID),
      Resolution(NewResolution),
      PreferRequestedMap(NewPreferRequestedMap) {
  std::shared_ptr<std::vector<uint8_t>> FileBytes;
  // Only a Seek that returns position 0 counts. Any other result leaves FileBytes null, which Load
  // reports as "Unable to open file".
  if (Stream && Stream->Seek(0, TSeekOrigin::Begin) == 0) {
    FileBytes = std::make_shared<std::vector<uint8_t>>(Stream->ReadAll());
  }
  // The stream is released before parsing, so neither a long load nor a raised exception keeps it
  // open.
  Stream.reset();
  static const uint8_t Nothing = 0;
  const uint8_t* Data = FileBytes ? (FileBytes->empty() ? &Nothing : FileBytes->data()) : nullptr;
  const size_t DataSize = FileBytes ? FileBytes->size() : 0;
  Load(Data, DataSize, std::move(FileBytes), CollectionIndex);
}

void TTrueTypeFont::Load(const uint8_t* Data, size_t DataSize, std::shared_ptr<const std::vector<uint8_t>> Owner,
                         int32_t CollectionIndex) {
  // The sizes covered when the font has no gasp table or an empty one; LoadGasp replaces them when
  // it finds ranges.
  GASPRanges = {{0, 8, 6}, {9, 16, 5}, {17, 19, 7}, {20, 134217727, 15}};
  int32_t Error = ErrorNone;
  try {
    Error = LoadFontFile(Data, DataSize, CollectionIndex);
    if (Error == ErrorNone) {
      // The face's bytes: shared when given so, else copied, as far as its
      // tables reach.
      if (!Owner) Owner = std::make_shared<const std::vector<uint8_t>>(Data, Data + FontDataSize);
      Bytes = std::move(Owner);
      // On failure FontData stays empty; the required loop below then does nothing, since Error is
      // already set.
      FontData = std::span<const uint8_t>(Bytes->data(), static_cast<size_t>(FontDataSize));
    }
    using TStep = int32_t (TTrueTypeFont::*)();
    // The order matters. head sets IndexToLocFormat and maxp sets NumGlyphs before loca reads
    // entries. loca sets GlyphLocations before glyf checks them. hhea and vhea set the metric
    // counts before hmtx and vmtx use them.
    static constexpr TStep Required[] = {
        &TTrueTypeFont::LoadOS2,  &TTrueTypeFont::LoadHead, &TTrueTypeFont::LoadMaxp, &TTrueTypeFont::LoadName,
        &TTrueTypeFont::LoadLoca, &TTrueTypeFont::LoadCmap, &TTrueTypeFont::LoadGlyf, &TTrueTypeFont::LoadHhea,
        &TTrueTypeFont::LoadHmtx, &TTrueTypeFont::LoadVhea, &TTrueTypeFont::LoadVmtx};
    for (TStep Step : Required) {
      if (Error != ErrorNone) break;
      Error = (this->*Step)();
    }
    if (Error == ErrorNone) {
      static constexpr TStep Optional[] = {&TTrueTypeFont::LoadKern, &TTrueTypeFont::LoadCvt,
                                           &TTrueTypeFont::LoadFpgm, &TTrueTypeFont::LoadPrep,
                                           &TTrueTypeFont::LoadGasp};
      // The results are ignored: a missing or damaged optional table only leaves its defaults,
      // such as no kerning, no control values or the default gasp ranges.
      for (TStep Step : Optional) {
        (this->*Step)();
      }
    }
  } catch (const std::bad_alloc&) {
    // Allocation failures while copying bytes or growing tables become the out-of-memory error.
    // Other exceptions pass through unchanged.
    Error = ErrorOutOfMemory;
  }
  LastError = static_cast<uint16_t>(Error);
  // Called on failure too; it returns at once in that case, and the constructor then raises with
  // the stored error's message.
  CreateInterpreter();
  if (LastError != ErrorNone) {
    throw ETrueTypeFont(ErrorMessage(LastError));
  }
}

TTrueTypeFont::~TTrueTypeFont() = default;

void TTrueTypeFont::CreateInterpreter() {
  // A font that failed to load is thrown away: its programs need not run.
  if (LastError != ErrorNone) return;
  // The flag is set before the attempt, so any exception from the interpreter's constructor leaves
  // it true.
  InterpreterFailed = true;
  try {
    // The interpreter is built from the font itself after all tables are loaded, so it sees the
    // programs, control values and maxp limits set above.
    Interpreter = std::make_unique<TTrueTypeFontByteCodeInterpreter>(*this);
    InterpreterFailed = false;
  } catch (const std::exception&) {
    // Broken programs (or tables too large to set up) only cost the hinting.
    Interpreter.reset();
  }
}

// Leaves the font in the same state as a failed creation: no interpreter, and InterpreterFailed
// set.
void TTrueTypeFont::DropInterpreter() {
  Interpreter.reset();
  InterpreterFailed = true;
}

int32_t TTrueTypeFont::LoadFontFile(const uint8_t* Data, size_t DataSize, int32_t CollectionIndex) {
  if (Data == nullptr) return ErrorUnableToOpenFile;
  // 12 bytes is the size of both the face's offset table header and a collection's header.
  if (DataSize < 12) return ErrorCorruptFile;
  uint64_t FaceOffset = 0;
  if (std::memcmp(Data, "ttcf", 4) == 0) {
    const uint32_t CollectionVersion = U32(Data + 4);
    if (CollectionVersion != 0x00010000u && CollectionVersion != 0x00020000u) return ErrorCorruptFile;
    const uint32_t Faces = U32(Data + 8);
    // A negative index turns into a huge unsigned value (-1 becomes 0xFFFFFFFF), which fails the
    // check against Faces.
    const uint32_t Index = static_cast<uint32_t>(CollectionIndex);
    if (Index >= Faces) return ErrorInvalidFile;
    // The face offsets follow the 12-byte collection header at 4 bytes each: face 2's offset is at
    // byte 20.
    const uint64_t Entry = 12 + uint64_t(Index) * 4;
    if (Entry + 4 > DataSize) return ErrorCorruptFile;
    FaceOffset = U32(Data + Entry);
    if (FaceOffset + 12 > DataSize) return ErrorCorruptFile;
  }
  const uint8_t* Header = Data + FaceOffset;
  const uint32_t Magic = U32(Header);
  if (Magic != 0x31000000u && Magic != 0x00010000u && Magic != Tag('t', 'y', 'p', '1') &&
      Magic != Tag('t', 'r', 'u', 'e') && Magic != Tag('O', 'T', 'T', 'O')) {
    return ErrorCorruptFile;
  }
  NumTables = U16(Header + 4);
  // The table directory holds 16 bytes per table after the 12-byte header, computed in 64 bits so
  // a large count cannot wrap.
  const uint64_t DirectoryEnd = FaceOffset + 12 + 16 * uint64_t(NumTables);
  if (DirectoryEnd > DataSize) return ErrorCorruptFile;
  // The image holds everything up to the furthest table end: tables may come
  // in any order and with gaps, so a packed layout's size says nothing.
  uint64_t End = DirectoryEnd;
  Tables.resize(NumTables);
  for (uint32_t I = 0; I < NumTables; I++) {
    const uint8_t* Record = Header + 12 + 16 * I;
    TTableEntry& Entry = Tables[I];
    Entry = TTableEntry{U32(Record), U32(Record + 4), U32(Record + 8), U32(Record + 12)};
    const uint64_t TableEnd = uint64_t(Entry.Offset) + Entry.Length;
    // Every table must lie wholly within the data. The BRIX_TABLE views rely on this and are not
    // checked again.
    if (TableEnd > DataSize) return ErrorCorruptFile;
    End = std::max(End, TableEnd);
  }
  // FontDataSize is an int32_t, so an image beyond its range is refused rather than truncated.
  if (End > 0x7FFFFFFFu) return ErrorCorruptFile;
  FontDataSize = static_cast<int32_t>(End);
  return ErrorNone;
}

// Public form of Table that copies out the directory entry's fields; the outputs are left
// untouched when the tag is absent.
int32_t TTrueTypeFont::FindTable(uint32_t TagValue, uint32_t& CheckSum, uint32_t& Offset, uint32_t& Length) {
  const TTableEntry* Entry;
  if (!Table(TagValue, Entry)) return ErrorTableNotFound;
  CheckSum = Entry->CheckSum;
  Offset = Entry->Offset;
  Length = Entry->Length;
  return ErrorNone;
}

// A linear search of the directory: with duplicate tags, the first entry wins.
bool TTrueTypeFont::Table(uint32_t TagValue, const TTableEntry*& Entry) const {
  for (const TTableEntry& E : Tables) {
    if (E.Tag == TagValue) {
      Entry = &E;
      return true;
    }
  }
  Entry = nullptr;
  return false;
}

// Declares <ViewName>Entry and a TView over the table within FontData, and returns
// ErrorTableNotFound from the enclosing loader when the tag is absent. Usable only after Load has
// set FontData.
#define BRIX_TABLE(TagText, ViewName)                                         \
  const TTableEntry* ViewName##Entry;                                         \
  if (!Table(Tag(TagText[0], TagText[1], TagText[2], TagText[3]), ViewName##Entry)) \
    return ErrorTableNotFound;                                                \
  const TView ViewName{FontData.data() + ViewName##Entry->Offset, ViewName##Entry->Length}

int32_t TTrueTypeFont::LoadOS2() {
  BRIX_TABLE("OS/2", T);
  if (!T.Has(0, 2)) return ErrorCorruptFile;
  // Only the version is checked (at most 3); no other OS/2 field is read.
  return T.U16At(0) <= 3 ? ErrorNone : ErrorInvalidFile;
}

int32_t TTrueTypeFont::LoadHead() {
  BRIX_TABLE("head", T);
  // 54 bytes covers every field read below, up to IndexToLocFormat at offset 50.
  if (!T.Has(0, 54)) return ErrorCorruptFile;
  // A fixed value at offset 12 must match, or the file is taken as not a font.
  if (T.U32At(12) != 0x5F0F3CF5u) return ErrorInvalidFile;
  UnitsPerEm = T.U16At(18);
  // 0 becomes 1, so divisions by UnitsPerEm never divide by zero.
  if (UnitsPerEm == 0) UnitsPerEm = 1;
  XMin = T.S16At(36);
  YMin = T.S16At(38);
  XMax = T.S16At(40);
  YMax = T.S16At(42);
  IndexToLocFormat = T.S16At(50);
  // For 2048 units, HalfEm is 1024 and StyleDelta is 128. For 1 unit, HalfEm is kept at 1 by the
  // max and StyleDelta is 0.
  HalfEm = static_cast<uint16_t>(std::max(1, UnitsPerEm / 2));
  StyleDelta = UnitsPerEm / 16;
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadMaxp() {
  BRIX_TABLE("maxp", T);
  if (!T.Has(0, 6)) return ErrorCorruptFile;
  NumGlyphs = T.U16At(4);
  // The hinting limits exist only in version 1.0 tables.
  auto Optional16 = [&](uint32_t Offset) { return T.Has(Offset, 2) ? int32_t(T.U16At(Offset)) : 0; };
  // A 6-byte version 0.5 table lacks these fields, and each reads as 0.
  MaxTwilightPoints = Optional16(16);
  MaxStorage = Optional16(18);
  MaxFunctionDefs = Optional16(20);
  MaxStackElements = Optional16(24);
  // Clearing first drops any records made earlier. The count is a rounded-up division: 130 glyphs
  // need (130 + 63) / 64 = 3 blocks.
  Glyphs.Blocks.clear();
  Glyphs.Blocks.resize((static_cast<size_t>(NumGlyphs) + TTrueTypeFontGlyphs::BlockSize - 1) /
                       TTrueTypeFontGlyphs::BlockSize);
  Glyphs.Count = static_cast<size_t>(NumGlyphs);
  Glyphs.Font = this;
  // One flag per glyph, set by DecodeGlyph, so each outline is decoded at most once.
  GlyphDecoded.assign(static_cast<size_t>(NumGlyphs), 0);
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadName() {
  BRIX_TABLE("name", T);
  if (!T.Has(0, 6)) return ErrorCorruptFile;
  const uint32_t Count = T.U16At(2);
  const uint32_t StringOffset = T.U16At(4);
  if (!T.Has(6, 12 * uint64_t(Count))) return ErrorCorruptFile;
  // Indexed by name ID 0 to 7; IDs 3 and 4 fill UniqueIdentifier and FullName, in that order.
  std::string* Fields[8] = {&Copyright, &FamilyName, &SubfamilyName, &UniqueIdentifier,
                            &FullName,  &Version,    &PostScriptName, &Trademark};
  for (uint32_t I = 0; I < Count; I++) {
    const uint32_t Record = 6 + 12 * I;
    // Only records in the requested platform, encoding and language are used. A later record with
    // the same name ID replaces an earlier one.
    if (T.U16At(Record) != PlatformID || T.U16At(Record + 2) != EncodingID || T.U16At(Record + 4) != LanguageID) {
      continue;
    }
    const uint32_t NameID = T.U16At(Record + 6);
    if (NameID > 7) continue;
    const uint32_t Length = T.U16At(Record + 8);
    // String offsets count from the string storage area, whose start is itself relative to the
    // table.
    const uint64_t Start = uint64_t(StringOffset) + T.U16At(Record + 10);
    // A single string reaching past the table fails the whole font as corrupt.
    if (!T.Has(Start, Length)) return ErrorCorruptFile;
    const uint8_t* Bytes = T.Data + Start;
    std::string Text;
    if (PlatformID == 3) {
      // UTF-16 units become UTF-8, surrogate pairs joined; a unit of 0
      // writes nothing.
      Text.reserve(Length + Length / 2);
      // J + 1 < Length skips an odd trailing byte.
      for (uint32_t J = 0; J + 1 < Length; J += 2) {
        uint32_t CodePoint = U16(Bytes + J);
        // A high surrogate is joined only when a whole next unit exists and is a low surrogate. An
        // unpaired one is encoded on its own as three bytes. Example: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (CodePoint >= 0xD800 && CodePoint <= 0xDBFF && J + 3 < Length) {
          const uint32_t Low = U16(Bytes + J + 2);
          if (Low >= 0xDC00 && Low <= 0xDFFF) {
            CodePoint = 0x10000 + ((CodePoint - 0xD800) << 10) + (Low - 0xDC00);
            J += 2;
          }
        }
        if (CodePoint == 0) continue;
        if (CodePoint < 0x80) {
          Text.push_back(static_cast<char>(CodePoint));
        } else if (CodePoint < 0x800) {
          const char Encoded[2] = {static_cast<char>(0xC0 | (CodePoint >> 6)),
                                   static_cast<char>(0x80 | (CodePoint & 0x3F))};
          Text.append(Encoded, 2);
        } else if (CodePoint < 0x10000) {
          const char Encoded[3] = {static_cast<char>(0xE0 | (CodePoint >> 12)),
                                   static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F)),
                                   static_cast<char>(0x80 | (CodePoint & 0x3F))};
          Text.append(Encoded, 3);
        } else {
          const char Encoded[4] = {static_cast<char>(0xF0 | (CodePoint >> 18)),
                                   static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F)),
                                   static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F)),
                                   static_cast<char>(0x80 | (CodePoint & 0x3F))};
          Text.append(Encoded, 4);
        }
      }
    } else {
      // Other platforms' bytes are given to UTF8Ensure as they stand, with no conversion from
      // their own encoding here.
      Text = UTF8Ensure(std::string_view(reinterpret_cast<const char*>(Bytes), Length));
    }
    *Fields[NameID] = std::move(Text);
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadLoca() {
  // The offsets are read where they stand when a glyph is decoded.
  BRIX_TABLE("loca", T);
  // One more entry than glyphs, since each glyph ends where the next begins.
  const uint64_t Entries = uint64_t(NumGlyphs) + 1;
  // Format 0 holds 16-bit entries and format 1 holds 32-bit ones; any other value of
  // IndexToLocFormat fails the font.
  if (IndexToLocFormat == 0) {
    if (!T.Has(0, 2 * Entries)) return ErrorCorruptFile;
  } else if (IndexToLocFormat == 1) {
    if (!T.Has(0, 4 * Entries)) return ErrorCorruptFile;
  } else {
    return ErrorCorruptFile;
  }
  GlyphLocations = T.Data;
  return ErrorNone;
}

uint32_t TTrueTypeFont::GlyphOffset(int32_t Glyph) const {
  // Short entries store half the byte offset: a stored 0x0010 gives byte 32 into glyf. Glyph + 1
  // is always a valid entry here, given the NumGlyphs + 1 entries checked by LoadLoca.
  return IndexToLocFormat == 0 ? uint32_t(U16(GlyphLocations + 2 * size_t(Glyph))) * 2
                               : U32(GlyphLocations + 4 * size_t(Glyph));
}

int32_t TTrueTypeFont::LoadCmap() {
  BRIX_TABLE("cmap", T);
  if (!T.Has(0, 4)) return ErrorCorruptFile;
  const uint32_t Records = T.U16At(2);
  if (!T.Has(4, 8 * uint64_t(Records))) return ErrorCorruptFile;
  auto Platform = [&](uint32_t I) { return T.U16At(4 + 8 * I); };
  auto Encoding = [&](uint32_t I) { return T.U16At(6 + 8 * I); };
  // The chosen encoding record's index; it stays -1 until a match is found.
  int64_t Chosen = -1;
  if (PreferRequestedMap) {
    // With PreferRequestedMap, the caller's platform and encoding pair is tried before the fixed
    // preference list.
    for (uint32_t I = 0; I < Records && Chosen < 0; I++) {
      if (Platform(I) == PlatformID && Encoding(I) == EncodingID) Chosen = I;
    }
  }
  static constexpr uint16_t Preferences[][2] = {{3, 10}, {0, 4}, {0, 3}, {3, 1}, {0, 1},
                                                {0, 0},  {0, 2}, {2, 1}, {2, 2}};
  // The first pair in the list that has any record wins. Later passes stop at once because Chosen
  // is already set.
  for (const auto& Pair : Preferences) {
    for (uint32_t I = 0; I < Records && Chosen < 0; I++) {
      if (Platform(I) == Pair[0] && Encoding(I) == Pair[1]) Chosen = I;
    }
  }
  // Next, any record that is neither platform 0 nor encoding 5; failing that, the first record of
  // all.
  for (uint32_t I = 0; I < Records && Chosen < 0; I++) {
    if (Platform(I) != 0 && Encoding(I) != 5) Chosen = I;
  }
  if (Chosen < 0 && Records > 0) Chosen = 0;
  if (Chosen < 0) return ErrorNoCharacterMap;
  // The subtable offset is relative to the cmap table, and its 32 bits can point anywhere; the Has
  // checks below bound it.
  const uint64_t Offset = T.U32At(8 + 8 * uint64_t(Chosen));
  if (!T.Has(Offset, 2)) return ErrorCorruptFile;
  const uint16_t Format = T.U16At(Offset);
  uint64_t Length;
  // The length field's place depends on the format: 16 bits at +2 for the old formats, 32 bits at
  // +4 (after a reserved field) for 8 to 13, and 32 bits at +2 for 14.
  switch (Format) {
    case 0: case 2: case 4: case 6:
      if (!T.Has(Offset, 4)) return ErrorCorruptFile;
      Length = T.U16At(Offset + 2);
      break;
    case 8: case 10: case 12: case 13:
      if (!T.Has(Offset, 8)) return ErrorCorruptFile;
      Length = T.U32At(Offset + 4);
      break;
    case 14:
      if (!T.Has(Offset, 6)) return ErrorCorruptFile;
      Length = T.U32At(Offset + 2);
      break;
    default:
      return ErrorUnknownCharacterMapFormat;
  }
  if (!T.Has(Offset, Length)) return ErrorCorruptFile;
  CharacterMapFormat = Format;
  CharacterMaps[0] = T.Data + Offset;
  CharacterMapLengths[0] = static_cast<uint32_t>(Length);
  // Only a format 14 subtable also fills map 1. Otherwise map 1 keeps length 0, and GetGlyphIndex
  // with MapIndex 1 reports it as not present.
  if (Format == 14) {
    CharacterMaps[1] = CharacterMaps[0];
    CharacterMapLengths[1] = CharacterMapLengths[0];
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadGlyf() {
  BRIX_TABLE("glyf", T);
  GlyfOffset = TEntry->Offset;
  GlyfLength = T.Length;
  // Every glyph's range must lie inside glyf, and ranges may not run backward.
  uint32_t Last = 0;
  const size_t Entries = static_cast<size_t>(NumGlyphs) + 1;
  // Checks all NumGlyphs + 1 offsets for falling in one pass and gets the last one.
  const bool Rising = IndexToLocFormat == 0 ? NeverFalls<2>(GlyphLocations, Entries, Last)
                                            : NeverFalls<4>(GlyphLocations, Entries, Last);
  if (!Rising) return ErrorCorruptFile;
  // Offsets never fall, so the last one is the largest.
  const uint32_t End = IndexToLocFormat == 0 ? Last * 2 : Last;
  return End > GlyfLength ? ErrorCorruptFile : ErrorNone;
}

int32_t TTrueTypeFont::LoadHhea() {
  const TTableEntry* Entry;
  if (!Table(Tag('h', 'h', 'e', 'a'), Entry)) {
    // A font may lack hhea if it has vhea; then the horizontal fields keep their defaults.
    return Table(Tag('v', 'h', 'e', 'a'), Entry) ? ErrorNone : ErrorTableNotFound;
  }
  const TView T{FontData.data() + Entry->Offset, Entry->Length};
  // 36 bytes reaches the metric count at offset 34.
  if (!T.Has(0, 36)) return ErrorCorruptFile;
  Ascender = T.S16At(4);
  Descender = T.S16At(6);
  LineGap = T.S16At(8);
  AdvanceWidthMax = T.U16At(10);
  NumberOfHMetrics = T.U16At(34);
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadVhea() {
  const TTableEntry* Entry;
  if (!Table(Tag('v', 'h', 'e', 'a'), Entry)) {
    return Table(Tag('h', 'h', 'e', 'a'), Entry) ? ErrorNone : ErrorTableNotFound;
  }
  const TView T{FontData.data() + Entry->Offset, Entry->Length};
  if (!T.Has(0, 36)) return ErrorCorruptFile;
  // LoadVhea runs after LoadHhea, so a font with both tables keeps vhea's Ascender, Descender and
  // LineGap.
  Ascender = T.S16At(4);
  Descender = T.S16At(6);
  LineGap = T.S16At(8);
  AdvanceHeightMax = T.U16At(10);
  NumberOfVMetrics = T.U16At(34);
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadHmtx() {
  const TTableEntry* Entry;
  // Skipped when only vmtx exists; with neither table, LoadMetrics reports it missing.
  if (!Table(Tag('h', 'm', 't', 'x'), Entry) && Table(Tag('v', 'm', 't', 'x'), Entry)) return ErrorNone;
  return LoadMetrics(Tag('h', 'm', 't', 'x'), NumberOfHMetrics, false);
}

int32_t TTrueTypeFont::LoadVmtx() {
  const TTableEntry* Entry;
  if (!Table(Tag('v', 'm', 't', 'x'), Entry) && Table(Tag('h', 'm', 't', 'x'), Entry)) return ErrorNone;
  return LoadMetrics(Tag('v', 'm', 't', 'x'), NumberOfVMetrics, true);
}

int32_t TTrueTypeFont::LoadMetrics(uint32_t TagValue, uint16_t Count, bool Vertical) {
  const TTableEntry* Entry;
  if (!Table(TagValue, Entry)) return ErrorTableNotFound;
  const TView T{FontData.data() + Entry->Offset, Entry->Length};
  // More long metrics than glyphs would write past the glyph records.
  if (Count > NumGlyphs) return ErrorCorruptFile;
  // Count long records of 4 bytes, then a 2-byte bearing for each later glyph. For 100 glyphs and
  // 90 long metrics, that is 360 + 20 = 380 bytes.
  if (!T.Has(0, 4 * uint64_t(Count) + 2 * uint64_t(NumGlyphs - Count))) return ErrorCorruptFile;
  // The glyph records take their values when they are made.
  (Vertical ? VerticalMetrics : HorizontalMetrics) = TMetricsTable{T.Data, Count};
  return ErrorNone;
}

// Advances and bearings of Count glyphs from First on: the long metrics for
// the first glyphs, then the last long metric's advance with each glyph's
// own bearing.
void TTrueTypeFont::FillGlyphMetrics(TTrueTypeFontGlyph* Records, int32_t First, int32_t Count) const {
  for (int32_t Axis = 0; Axis < 2; Axis++) {
    const TMetricsTable& Metrics = Axis == 0 ? HorizontalMetrics : VerticalMetrics;
    if (Metrics.Data == nullptr) continue;
    const uint8_t* Data = Metrics.Data;
    const int32_t Long = Metrics.Count;
    // Glyphs past the long records share the last long advance. With no long records that advance
    // is 0, and bearings start at the table's first byte.
    const int32_t LastAdvance = Long > 0 ? U16(Data + 4 * size_t(Long - 1)) : 0;
    for (int32_t K = 0; K < Count; K++) {
      const int32_t I = First + K;
      int32_t Advance, Bearing;
      if (I < Long) {
        Advance = U16(Data + 4 * size_t(I));
        Bearing = S16(Data + 4 * size_t(I) + 2);
      } else {
        Advance = LastAdvance;
        // With 3 long records, glyph 5's bearing is at byte 12 + 2 * 2 = 16.
        Bearing = S16(Data + 4 * size_t(Long) + 2 * size_t(I - Long));
      }
      if (Axis == 0) {
        Records[K].AdvanceWidth = Advance;
        Records[K].LeftSideBearing = Bearing;
      } else {
        Records[K].AdvanceHeight = Advance;
        Records[K].TopSideBearing = Bearing;
      }
    }
  }
}

TTrueTypeFontGlyph& TTrueTypeFontGlyphs::MakeBlock(size_t Index) const {
  // The block is rounded down to a multiple of 64, and the last block may be short. With 130
  // glyphs, index 129 gives First 128 and Count 2.
  const size_t First = Index / BlockSize * BlockSize;
  const size_t Count = std::min(BlockSize, this->Count - First);
  // Records are built with their default values here; only the metrics are filled now, and
  // DecodeGlyph adds the outline later.
  std::unique_ptr<TTrueTypeFontGlyph[]> Block(new TTrueTypeFontGlyph[Count]);
  Font->FillGlyphMetrics(Block.get(), static_cast<int32_t>(First), static_cast<int32_t>(Count));
  Blocks[Index / BlockSize] = std::move(Block);
  // Each block is a fixed array held by its own pointer and is never reallocated, so references to
  // records stay valid.
  return Blocks[Index / BlockSize][Index % BlockSize];
}

namespace {

// Reads the subtables of the kern table T into KerningTables; a damaged
// table leaves none.
void ReadKerningTables(const TView T, std::vector<TTrueTypeFontKerningTable>& KerningTables) {
  KerningTables.clear();
  if (!T.Has(0, 4)) return;
  const uint32_t Count = T.U16At(2);
  // One entry per subtable. Subtables that are not read below keep defaults: not horizontal, and
  // no pairs.
  KerningTables.resize(Count);
  uint64_t Start = 4;
  for (uint32_t I = 0; I < Count; I++) {
    if (!T.Has(Start, 6)) {
      KerningTables.clear();
      return;
    }
    const uint32_t Length = T.U16At(Start + 2);
    const uint32_t Coverage = T.U16At(Start + 4);
    const uint32_t Format = Coverage >> 8;
    const uint32_t Flags = Coverage & 0xFF;
    // Only format 0 subtables with both the 0x02 and 0x04 coverage bits clear are read.
    if (Format == 0 && (Flags & 0x06) == 0) {
      TTrueTypeFontKerningTable& Kern = KerningTables[I];
      Kern.Horizontal = (Flags & 0x01) != 0;
      Kern.Override = (Flags & 0x08) != 0;
      // After the 6-byte header come the pair count and three further 16-bit fields, which are not
      // read, so the pairs start at +14.
      if (!T.Has(Start, 14)) {
        KerningTables.clear();
        return;
      }
      const uint32_t Pairs = T.U16At(Start + 6);
      if (!T.Has(Start + 14, 6 * uint64_t(Pairs))) {
        KerningTables.clear();
        return;
      }
      // Read and checked for order in one pass; out of order, they are
      // sorted as 12-byte records.
      Kern.Pairs.reserve(Pairs);
      const uint8_t* In = T.Data + Start + 14;
      uint32_t Falls = 0;
      uint32_t PreviousKey = 0;
      for (uint32_t J = 0; J < Pairs; J++, In += 6) {
        // Left sits in the high 16 bits and Right in the low 16. For example, the key of (1, 5) is
        // 0x00010005, which is less than the key of (2, 0), 0x00020000.
        const uint32_t Key = U32(In);
        Kern.Pairs.push_back(TTrueTypeFontKerningPair{Key >> 16, Key & 0xFFFF, S16(In + 4)});
        // Left and right are 16-bit, so comparing them as one 32-bit key
        // orders as the signed differences below do.
        Falls |= PreviousKey > Key;
        PreviousKey = Key;
      }
      const bool InOrder = Falls == 0;
      // Left and Right are at most 0xFFFF, so their unsigned differences cast to int32_t give the
      // true signed differences.
      auto Compare = [](const void* A, const void* B) -> int32_t {
        const auto* PA = static_cast<const TTrueTypeFontKerningPair*>(A);
        const auto* PB = static_cast<const TTrueTypeFontKerningPair*>(B);
        const int32_t D = static_cast<int32_t>(PA->Left - PB->Left);
        return D != 0 ? D : static_cast<int32_t>(PA->Right - PB->Right);
      };
      if (InOrder) {
        Kern.Sorted = true;
      } else {
        // Sorts the vector in place as raw 12-byte records; the last index is size - 1.
        IntroSort(Kern.Pairs.data(), 0, static_cast<int32_t>(Kern.Pairs.size()) - 1,
                  static_cast<int32_t>(sizeof(TTrueTypeFontKerningPair)), Compare);
        Kern.Sorted = true;
        // The result is checked again: only pairs left out of order turn off Sorted, which makes
        // GetKerning scan linearly.
        for (size_t J = 1; J < Kern.Pairs.size(); J++) {
          if (Compare(&Kern.Pairs[J - 1], &Kern.Pairs[J]) > 0) Kern.Sorted = false;
        }
      }
    }
    // The next subtable starts Length bytes on; the check at the loop's top validates its header.
    Start += Length;
  }
}

}  // namespace

void TTrueTypeFontKerningTables::ReadTables() const {
  // Marked read before parsing, so a failure is not retried on each call and simply leaves no
  // subtables.
  Read = true;
  Items.clear();
  if (Data == nullptr) return;
  try {
    ReadKerningTables(TView{Data, Length}, Items);
  } catch (const std::bad_alloc&) {
    // Kerning is an extra: without memory for it, text goes unkerned.
    Items.clear();
  }
}

int32_t TTrueTypeFont::LoadKern() {
  // Only the table's place is kept; its subtables are read on first use.
  KerningTables.SetSource(nullptr, 0);
  BRIX_TABLE("kern", T);
  KerningTables.SetSource(T.Data, T.Length);
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadCvt() {
  BRIX_TABLE("cvt ", T);
  // An odd length rounds up: 5 bytes give 3 values, the last built from byte 4 and a 0.
  const uint32_t Count = (T.Length + 1) / 2;
  ControlValues.resize(Count);
  for (uint32_t I = 0; I < Count; I++) {
    // An odd length leaves the last value half outside the table: its
    // missing low byte reads as 0.
    const uint8_t High = T.Data[2 * I];
    const uint8_t Low = 2 * I + 1 < T.Length ? T.Data[2 * I + 1] : 0;
    // The int16_t cast sign-extends: bytes FF FE give -2.
    ControlValues[I] = static_cast<int16_t>((High << 8) | Low);
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadFpgm() {
  BRIX_TABLE("fpgm", T);
  // A pointer into FontData, not a copy. It stays valid while the font holds Bytes.
  FontProgram = T.Data;
  FontProgramLength = T.Length;
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadPrep() {
  BRIX_TABLE("prep", T);
  ControlValueProgram = T.Data;
  ControlValueProgramLength = T.Length;
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadGasp() {
  BRIX_TABLE("gasp", T);
  if (!T.Has(0, 4)) return ErrorCorruptFile;
  const uint32_t Count = T.U16At(2);
  if (!T.Has(4, 4 * uint64_t(Count))) return ErrorCorruptFile;
  // An empty gasp table keeps the default ranges.
  if (Count == 0) return ErrorNone;
  GASPRanges.resize(Count);
  int32_t Lower = 0;
  for (uint32_t I = 0; I < Count; I++) {
    int32_t Upper = T.U16At(4 + 4 * I);
    // Only a final 0xFFFF means no upper limit; an earlier 0xFFFF stays 65535.
    if (I == Count - 1 && Upper == 0xFFFF) Upper = 2147483647;
    GASPRanges[I] = TTrueTypeFontGASPRange{Lower, Upper, T.U16At(6 + 4 * I)};
    // Each range starts one above the previous upper bound. Uppers 8, 16 and 0xFFFF give {0,8},
    // {9,16} and {17, 2147483647}.
    if (Upper < 2147483647) Lower = Upper + 1;
  }
  return ErrorNone;
}

#undef BRIX_TABLE

uint32_t TTrueTypeFont::GetGlyphIndex(uint32_t CodePoint, int32_t MapIndex) {
  // An out-of-range or empty map sets LastError and returns glyph 0. Any code point the map does
  // not cover also returns 0, but leaves LastError unchanged.
  if (MapIndex < 0 || MapIndex > 1 || CharacterMapLengths[MapIndex] == 0) {
    LastError = ErrorCharacterMapNotPresent;
    return 0;
  }
  const TView Map{CharacterMaps[MapIndex], CharacterMapLengths[MapIndex]};
  switch (U16(Map.Data)) {
    case 0:
      // A 256-entry byte array follows the 6-byte header; code points past the subtable's end give
      // 0.
      return Map.Has(6 + uint64_t(CodePoint), 1) ? Map.Data[6 + uint64_t(CodePoint)] : 0;
    case 2:
      return static_cast<uint32_t>(GlyphIndexFormat2(Map.Data, Map.Length, CodePoint));
    case 4:
      return static_cast<uint32_t>(GlyphIndexFormat4(Map.Data, Map.Length, CodePoint));
    case 6: {
      if (!Map.Has(0, 10)) return 0;
      const uint32_t First = Map.U16At(6), Count = Map.U16At(8);
      // The subtraction is taken only after CodePoint >= First, so it cannot wrap. With First 32
      // and Count 95, code point 65 reads at 10 + 2 * 33 = 76.
      if (CodePoint < First || CodePoint - First >= Count) return 0;
      const uint64_t At = 10 + 2 * uint64_t(CodePoint - First);
      return Map.Has(At, 2) ? Map.U16At(At) : 0;
    }
    case 10: {
      if (!Map.Has(0, 20)) return 0;
      const uint32_t First = Map.U32At(12), Count = Map.U32At(16);
      if (CodePoint < First || CodePoint - First >= Count) return 0;
      const uint64_t At = 20 + 2 * uint64_t(CodePoint - First);
      return Map.Has(At, 2) ? Map.U16At(At) : 0;
    }
    case 12:
    case 13: {
      if (!Map.Has(0, 16)) return 0;
      // Groups that would lie past the subtable's end are never looked at.
      const uint64_t Groups = std::min<uint64_t>(Map.U32At(12), (Map.Length - 16) / 12);
      uint64_t Low = 0, High = Groups;
      // A binary search by start code, which assumes the groups are sorted and do not overlap.
      while (Low < High) {
        const uint64_t Middle = (Low + High) / 2;
        const uint64_t At = 16 + 12 * Middle;
        const uint32_t Start = Map.U32At(At), End = Map.U32At(At + 4);
        if (CodePoint < Start) {
          High = Middle;
        } else if (CodePoint > End) {
          Low = Middle + 1;
        } else {
          const uint32_t Glyph = Map.U32At(At + 8);
          // Format 12 steps through the run and format 13 maps the whole range to one glyph. For a
          // group 0x41..0x5A with glyph 36, code point 0x43 gives 38 under format 12 and 36 under
          // format 13.
          return U16(Map.Data) == 12 ? Glyph + (CodePoint - Start) : Glyph;
        }
      }
      return 0;
    }
    default:
      // Formats 8 (mixed coverage) and 14 (variation sequences) map nothing.
      return 0;
  }
}

int32_t TTrueTypeFont::GlyphIndexFormat4(const uint8_t* Data, uint32_t Length, uint32_t CodePoint) const {
  const TView Map{Data, Length};
  if (CodePoint > 0xFFFF || !Map.Has(0, 8)) return 0;
  // The stored value is twice the segment count.
  const uint64_t Segments = Map.U16At(6) / 2;
  // End codes start at 14, followed by a 2-byte pad, then start codes, deltas and range offsets,
  // each Segments values long.
  const uint64_t Ends = 14, Starts = 16 + 2 * Segments, Deltas = 16 + 4 * Segments, Ranges = 16 + 6 * Segments;
  // A linear scan for the first segment whose end code is at or past the code point, which assumes
  // the end codes ascend.
  for (uint64_t S = 0; S < Segments; S++) {
    if (!Map.Has(Ends + 2 * S, 2)) return 0;
    if (Map.U16At(Ends + 2 * S) < CodePoint) continue;
    // The range offset array lies furthest out, so this check also covers the start and delta
    // reads at the same index.
    if (!Map.Has(Ranges + 2 * S, 2)) return 0;
    const uint32_t Start = Map.U16At(Starts + 2 * S);
    if (CodePoint < Start) return 0;
    const uint32_t Delta = Map.U16At(Deltas + 2 * S);
    const uint32_t RangeOffset = Map.U16At(Ranges + 2 * S);
    // The delta is added modulo 65536: code point 0x41 with delta 0xFFE3 gives (65 + 65507) &
    // 0xFFFF = 36.
    if (RangeOffset == 0) return static_cast<int32_t>((CodePoint + Delta) & 0xFFFF);
    // A range offset counts from its own slot, so the glyph id lies RangeOffset bytes past that
    // slot, plus 2 bytes per code past Start.
    const uint64_t At = Ranges + 2 * S + 2 * uint64_t(CodePoint - Start) + RangeOffset;
    if (!Map.Has(At, 2)) return 0;
    const uint32_t Value = Map.U16At(At);
    // A stored 0 stays glyph 0 rather than taking the delta.
    return Value == 0 ? 0 : static_cast<int32_t>((Value + Delta) & 0xFFFF);
  }
  return 0;
}

int32_t TTrueTypeFont::GlyphIndexFormat2(const uint8_t* Data, uint32_t Length, uint32_t CodePoint) const {
  // High-byte mapping: the high byte selects a sub-header (0: single-byte
  // code), the low byte indexes that sub-header's range.
  const TView Map{Data, Length};
  // The 6-byte header plus 256 sub-header keys of 2 bytes each must be present.
  if (CodePoint > 0xFFFF || !Map.Has(0, 6 + 512)) return 0;
  const uint32_t High = CodePoint >> 8, Low = CodePoint & 0xFF;
  // A key is stored as a byte offset into the sub-headers, 8 bytes each, so dividing by 8 gives
  // the sub-header's index.
  const uint32_t Key = Map.U16At(6 + 2 * (CodePoint < 256 ? CodePoint : High)) / 8;
  uint32_t Index;
  if (CodePoint < 256) {
    if (Key != 0) return 0;  // a lead byte on its own maps nothing
    Index = CodePoint;
  } else {
    if (Key == 0) return 0;
    Index = Low;
  }
  // The sub-headers start right after the 518 bytes of header and keys.
  const uint64_t SubHeader = 518 + 8 * uint64_t(Key);
  if (!Map.Has(SubHeader, 8)) return 0;
  const uint32_t First = Map.U16At(SubHeader), Count = Map.U16At(SubHeader + 2);
  const uint32_t Delta = Map.U16At(SubHeader + 4), RangeOffset = Map.U16At(SubHeader + 6);
  if (Index < First || Index - First >= Count) return 0;
  // Like format 4, the range offset counts from its own field at SubHeader + 6.
  const uint64_t At = SubHeader + 6 + RangeOffset + 2 * uint64_t(Index - First);
  if (!Map.Has(At, 2)) return 0;
  const uint32_t Value = Map.U16At(At);
  return Value == 0 ? 0 : static_cast<int32_t>((Value + Delta) & 0xFFFF);
}

int32_t TTrueTypeFont::LoadGlyph(int32_t Glyph) {
  // With no glyf table recorded, no glyph can be loaded.
  if (GlyfOffset == 0 && GlyfLength == 0) return ErrorOutOfBounds;
  if (Glyph < 0 || Glyph >= NumGlyphs) return ErrorOutOfBounds;
  // Decoded once per glyph: a later call returns ErrorNone even if the first decode failed, since
  // DecodeGlyph marks the glyph before it parses.
  if (GlyphDecoded[static_cast<size_t>(Glyph)]) return ErrorNone;
  const int32_t Error = DecodeGlyph(Glyph);
  // A glyph may take its box from another (use-my-metrics), which may take
  // it from a third: follow the chain without recursion, a bounded number of
  // steps, then hand the boxes back along it.
  int32_t Chain[MaxCompositeDepth + 1];
  int32_t Length = 0;
  int32_t Current = Glyph;
  // At most MaxCompositeDepth steps, which also ends cycles such as A to B to A.
  while (Length < MaxCompositeDepth) {
    const int32_t Next = Glyphs[static_cast<size_t>(Current)].UseMetricsFrom;
    if (Next < 0 || Next >= NumGlyphs) break;
    Chain[Length++] = Current;
    // A target that was already decoded ends the walk, and its box as it stands is the one handed
    // back.
    if (GlyphDecoded[static_cast<size_t>(Next)]) {
      Current = Next;
      break;
    }
    if (DecodeGlyph(Next) != ErrorNone) {
      // The referring glyph keeps its own box.
      Length--;
      break;
    }
    Current = Next;
  }
  // Copies run from the chain's end backward, each glyph taking its successor's box. For A to B to
  // C: Chain is [A, B] and Current is C, so B takes C's box, then A takes B's, which is now C's.
  for (int32_t I = Length - 1; I >= 0; I--) {
    TTrueTypeFontGlyph& To = Glyphs[static_cast<size_t>(Chain[I])];
    const TTrueTypeFontGlyph& From = Glyphs[static_cast<size_t>(I + 1 < Length ? Chain[I + 1] : Current)];
    To.XMin = From.XMin;
    To.YMin = From.YMin;
    To.XMax = From.XMax;
    To.YMax = From.YMax;
  }
  return Error;
}

int32_t TTrueTypeFont::DecodeGlyph(int32_t Glyph) {
  // Marked before parsing, so a failed glyph is not parsed again.
  GlyphDecoded[static_cast<size_t>(Glyph)] = 1;
  TTrueTypeFontGlyph& Record = Glyphs[static_cast<size_t>(Glyph)];
  Record.Points.clear();
  Record.EndPointIndices.clear();
  Record.CompositeSubGlyphs.clear();
  Record.Instructions = nullptr;
  Record.InstructionLength = 0;
  Record.UseMetricsFrom = -1;
  const uint32_t Begin = GlyphOffset(Glyph);
  const uint32_t End = GlyphOffset(Glyph + 1);
  // An empty range is a glyph with no outline, such as a space, and it gets a zero box.
  if (Begin == End) {
    Record.XMin = Record.YMin = Record.XMax = Record.YMax = 0;
    return ErrorNone;
  }
  const TView G{FontData.data() + GlyfOffset + Begin, End - Begin};
  // Clears the outline but keeps the box, if it was already read.
  auto Fail = [&Record]() {
    Record.Points.clear();
    Record.EndPointIndices.clear();
    Record.CompositeSubGlyphs.clear();
    Record.Instructions = nullptr;
    Record.InstructionLength = 0;
    Record.UseMetricsFrom = -1;
    return ErrorCorruptFile;
  };
  if (!G.Has(0, 10)) return Fail();
  // 1 or more contours is a simple glyph and -1 is a composite. 0 or any other negative count
  // keeps only the box and succeeds.
  const int32_t Contours = G.S16At(0);
  Record.XMin = G.S16At(2);
  Record.YMin = G.S16At(4);
  Record.XMax = G.S16At(6);
  Record.YMax = G.S16At(8);
  uint64_t At = 10;
  if (Contours >= 1) {
    // Covers the contour end indices and the 2-byte instruction length that follows them.
    if (!G.Has(At, 2 * uint64_t(Contours) + 2)) return Fail();
    Record.EndPointIndices.resize(static_cast<size_t>(Contours));
    for (int32_t I = 0; I < Contours; I++) {
      const uint32_t EndIndex = G.U16At(At + 2 * uint64_t(I));
      // Contour ends may not run backward: each contour has a length of at
      // least zero points.
      if (I > 0 && EndIndex < Record.EndPointIndices[static_cast<size_t>(I) - 1]) return Fail();
      Record.EndPointIndices[static_cast<size_t>(I)] = EndIndex;
    }
    At += 2 * uint64_t(Contours);
    // The point count is the last end index plus one: ends 3 and 7 give 8 points.
    const uint32_t Points = Record.EndPointIndices.back() + 1;
    const uint32_t InstructionLength = G.U16At(At);
    At += 2;
    if (!G.Has(At, InstructionLength)) return Fail();
    // The instructions are pointed to inside FontData and never copied.
    Record.Instructions = InstructionLength != 0 ? G.Data + At : nullptr;
    Record.InstructionLength = InstructionLength;
    At += InstructionLength;
    Record.Points.resize(Points);
    for (uint32_t I = 0; I < Points;) {
      if (!G.Has(At, 1)) return Fail();
      const uint8_t Flag = G.Data[At++];
      Record.Points[I++] = TTrueTypeFontGlyphPoint{0, 0, Flag};
      // Flag 0x08 means the next byte counts further copies of this flag. Copies past the last
      // point are dropped.
      if (Flag & 0x08) {
        if (!G.Has(At, 1)) return Fail();
        uint32_t Repeat = G.Data[At++];
        while (Repeat-- > 0 && I < Points) {
          Record.Points[I++].Flags = Flag;
        }
      }
    }
    // All x values come first, then all y values. Each value is a delta added to a running total
    // that starts at 0.
    for (int Axis = 0; Axis < 2; Axis++) {
      const uint32_t ShortBit = Axis == 0 ? 0x02 : 0x04;
      const uint32_t SameBit = Axis == 0 ? 0x10 : 0x20;
      int32_t Value = 0;
      for (uint32_t I = 0; I < Points; I++) {
        TTrueTypeFontGlyphPoint& Point = Record.Points[I];
        // A short delta is one unsigned byte whose sign comes from SameBit: flags short and same
        // with byte 10 add 10, and short without same with byte 4 subtract 4.
        if (Point.Flags & ShortBit) {
          if (!G.Has(At, 1)) return Fail();
          const int32_t Delta = G.Data[At++];
          Value += (Point.Flags & SameBit) ? Delta : -Delta;
        } else if (!(Point.Flags & SameBit)) {
          if (!G.Has(At, 2)) return Fail();
          Value += G.S16At(At);
          At += 2;
        }
        (Axis == 0 ? Point.X : Point.Y) = Value;
      }
    }
  } else if (Contours == -1) {
    uint32_t Flags;
    do {
      if (!G.Has(At, 4)) return Fail();
      Flags = G.U16At(At);
      // The transform starts as identity, 65536 being 1.0 in 16.16.
      TTrueTypeFontGlyphCompositeSubGlyph Component{G.U16At(At + 2), Flags, 0, 0, 65536, 0, 0, 65536};
      At += 4;
      // If several components carry this flag, the last one wins.
      if (Flags & 0x0200) Record.UseMetricsFrom = static_cast<int32_t>(Component.Glyph);
      // Flag 0x0001 chooses two 16-bit arguments over two bytes; the bytes are read as signed.
      if (Flags & 0x0001) {
        if (!G.Has(At, 4)) return Fail();
        Component.Argument1 = G.S16At(At);
        Component.Argument2 = G.S16At(At + 2);
        At += 4;
      } else {
        if (!G.Has(At, 2)) return Fail();
        Component.Argument1 = static_cast<int8_t>(G.Data[At]);
        Component.Argument2 = static_cast<int8_t>(G.Data[At + 1]);
        At += 2;
      }
      if (Flags & 0x0008) {
        if (!G.Has(At, 2)) return Fail();
        // 2.14 values times 4 become 16.16: 0x4000, which is 1.0, becomes 65536.
        Component.XX = Component.YY = G.S16At(At) * 4;
        At += 2;
      } else if (Flags & 0x0040) {
        if (!G.Has(At, 4)) return Fail();
        Component.XX = G.S16At(At) * 4;
        Component.YY = G.S16At(At + 2) * 4;
        At += 4;
      } else if (Flags & 0x0080) {
        if (!G.Has(At, 8)) return Fail();
        Component.XX = G.S16At(At) * 4;
        Component.XY = G.S16At(At + 2) * 4;
        Component.YX = G.S16At(At + 4) * 4;
        Component.YY = G.S16At(At + 6) * 4;
        At += 8;
      }
      Record.CompositeSubGlyphs.push_back(Component);
    } while (Flags & 0x0020);
    if (Flags & 0x0100) {
      if (!G.Has(At, 2)) return Fail();
      const uint32_t InstructionLength = G.U16At(At);
      At += 2;
      if (!G.Has(At, InstructionLength)) return Fail();
      Record.Instructions = InstructionLength != 0 ? G.Data + At : nullptr;
      Record.InstructionLength = InstructionLength;
    }
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::GetGlyphAdvanceWidth(int32_t Glyph) const {
  if (Glyph < 0 || Glyph >= NumGlyphs) return 0;
  const int32_t Value = Glyphs[static_cast<size_t>(Glyph)].AdvanceWidth;
  // Synthetic styles 2 and 3 narrow the advance by StyleDelta, and styles 4 and 5 widen it. With
  // 2048 units, an advance of 1000 becomes 872 or 1128. The vertical getters are not adjusted.
  if (StyleIndex == 2 || StyleIndex == 3) return Value - StyleDelta;
  if (StyleIndex == 4 || StyleIndex == 5) return Value + StyleDelta;
  return Value;
}

int32_t TTrueTypeFont::GetGlyphLeftSideBearing(int32_t Glyph) const {
  if (Glyph < 0 || Glyph >= NumGlyphs) return 0;
  const int32_t Value = Glyphs[static_cast<size_t>(Glyph)].LeftSideBearing;
  if (StyleIndex == 2 || StyleIndex == 3) return Value - StyleDelta;
  if (StyleIndex == 4 || StyleIndex == 5) return Value + StyleDelta;
  return Value;
}

int32_t TTrueTypeFont::GetGlyphAdvanceHeight(int32_t Glyph) const {
  return Glyph < 0 || Glyph >= NumGlyphs ? 0 : Glyphs[static_cast<size_t>(Glyph)].AdvanceHeight;
}

int32_t TTrueTypeFont::GetGlyphTopSideBearing(int32_t Glyph) const {
  return Glyph < 0 || Glyph >= NumGlyphs ? 0 : Glyphs[static_cast<size_t>(Glyph)].TopSideBearing;
}

int32_t TTrueTypeFont::GetKerning(uint32_t Left, uint32_t Right, bool Horizontal) const {
  int32_t Result = 0;
  // The first walk over KerningTables parses the subtables.
  for (const TTrueTypeFontKerningTable& Kern : KerningTables) {
    if (Kern.Horizontal != Horizontal || Kern.Pairs.empty()) continue;
    const TTrueTypeFontKerningPair* Found = nullptr;
    if (Kern.Sorted) {
      size_t Low = 0, High = Kern.Pairs.size();
      // A search in (Left, Right) order, the same order the pairs were sorted in.
      while (Low < High) {
        const size_t Middle = (Low + High) / 2;
        const TTrueTypeFontKerningPair& Pair = Kern.Pairs[Middle];
        if (Pair.Left == Left && Pair.Right == Right) {
          Found = &Pair;
          break;
        }
        if (Left < Pair.Left || (Left == Pair.Left && Right < Pair.Right)) {
          High = Middle;
        } else {
          Low = Middle + 1;
        }
      }
    } else {
      for (const TTrueTypeFontKerningPair& Pair : Kern.Pairs) {
        if (Pair.Left == Left && Pair.Right == Right) {
          Found = &Pair;
          break;
        }
      }
    }
    if (Found != nullptr) {
      // Values from matching subtables add up, unless a subtable sets Override, which replaces the
      // running total: -50 then an override of -30 gives -30, where two plain subtables would give
      // -80.
      Result = Kern.Override ? Found->Value : Result + Found->Value;
    }
  }
  return Result;
}
