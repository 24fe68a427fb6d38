#pragma once
// TrueType engine: the font file reader (tables, character maps, glyph
// records, metrics, kerning) and the outline builder that scales glyphs,
// hints them and turns them into paths for the rasterizers.
//
// Font units are the integers of the glyph table; glyph buffers hold 26.6
// fixed point (y up, origin at the glyph origin); paths are in 1/256 pixel
// (y down, origin at the font's top line), as the rasterizers take them.
//
// The engine's parts live in files of their own: BrixTrueTypeFontRasterizer
// (rasterizers), BrixTrueTypeFontFile (reading the file), BrixTrueTypeFontOutline
// (sizes, styles, outlines, paths, measurement) and BrixTrueTypeFontHinting (the
// interpreter); this header brings all of them in.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "graphics/BrixTrueTypeFontRasterizer.h"


class ETrueTypeFont : public Exception {
public:
  using Exception::Exception;
};

struct TTrueTypeFontGlyphPoint {
  int32_t X;
  int32_t Y;
  uint32_t Flags;  // bit 0: on the curve; the other bits as stored in the file
};
using TTrueTypeFontGlyphPoints = std::vector<TTrueTypeFontGlyphPoint>;
using TTrueTypeFontGlyphEndPointIndices = std::vector<uint32_t>;

struct TTrueTypeFontGlyphCompositeSubGlyph {
  uint32_t Glyph;
  uint32_t Flags;
  int32_t Argument1;
  int32_t Argument2;
  int32_t XX, XY, YX, YY;  // 16.16
};

struct TTrueTypeFontGlyph {
  int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  TTrueTypeFontGlyphPoints Points;
  TTrueTypeFontGlyphEndPointIndices EndPointIndices;
  std::vector<TTrueTypeFontGlyphCompositeSubGlyph> CompositeSubGlyphs;
  int32_t UseMetricsFrom = -1;
  const uint8_t* Instructions = nullptr;
  uint32_t InstructionLength = 0;
  bool Outlining = false;
  int32_t AdvanceWidth = 0;
  int32_t AdvanceHeight = 0;
  int32_t LeftSideBearing = 0;
  int32_t TopSideBearing = 0;
};

struct TTrueTypeFontKerningPair {
  uint32_t Left;
  uint32_t Right;
  int32_t Value;
};
// Pairs are sorted as 12-byte records.
static_assert(sizeof(TTrueTypeFontKerningPair) == 12, "kerning pairs are sorted as 12-byte records");

struct TTrueTypeFontKerningTable {
  bool Horizontal = false;
  bool Override = false;
  bool Sorted = false;
  std::vector<TTrueTypeFontKerningPair> Pairs;
};

// The kern table's subtables, one entry per subtable (format 0 ones with
// their pairs, others empty). They are read from the font's bytes on first
// use: opening a font does not wait for thousands of pairs that only text
// measurement asks for. Reading them never fails the font (a damaged table
// reads as no subtables), so when it happens cannot be told from outside.
class TTrueTypeFontKerningTables {
public:
  using const_iterator = std::vector<TTrueTypeFontKerningTable>::const_iterator;

  size_t size() const { return Tables().size(); }
  bool empty() const { return Tables().empty(); }
  const TTrueTypeFontKerningTable& operator[](size_t Index) const { return Tables()[Index]; }
  const_iterator begin() const { return Tables().cbegin(); }
  const_iterator end() const { return Tables().cend(); }

private:
  friend class TTrueTypeFont;
  const std::vector<TTrueTypeFontKerningTable>& Tables() const {
    if (!Read) ReadTables();
    return Items;
  }
  void ReadTables() const;
  // The kern table within the font's bytes, or nullptr without one.
  void SetSource(const uint8_t* NewData, uint32_t NewLength) {
    Data = NewData;
    Length = NewLength;
    Items.clear();
    Read = false;
  }

  mutable std::vector<TTrueTypeFontKerningTable> Items;
  mutable bool Read = true;
  const uint8_t* Data = nullptr;
  uint32_t Length = 0;
};

struct TTrueTypeFontGASPRange {
  int32_t LowerPPEM;
  int32_t UpperPPEM;
  int32_t Flags;
};

// A glyph's outline in 26.6 (y up, origin at the glyph origin); owned by the
// caller and reused from glyph to glyph.
struct TTrueTypeFontGlyphBuffer {
  int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  TTrueTypeFontGlyphPoints Points;
  TTrueTypeFontGlyphPoints UnhintedPoints;
  TTrueTypeFontGlyphPoints UnscaledPoints;
  TTrueTypeFontGlyphEndPointIndices EndPointIndices;
  int32_t CountPoints = 0;
  int32_t CountIndices = 0;
};

enum : uint8_t { pctMoveTo = 0, pctLineTo = 1, pctQuadraticCurveTo = 2 };

struct TTrueTypeFontPolygonCommand {
  uint8_t CommandType;
  int32_t X, Y;    // target of a move or line; control point of a curve
  int32_t X2, Y2;  // end point of a curve
};

// A glyph's path in 1/256 pixel (y down, origin at the font's top line).
struct TTrueTypeFontPolygonBuffer {
  std::vector<TTrueTypeFontPolygonCommand> Commands;
  int32_t CountCommands = 0;
};

// The byte-code interpreter that runs a font's hinting programs (below).
class TTrueTypeFontByteCodeInterpreter;
class TTrueTypeFont;

// The glyph records of a font, one for every glyph, indexed like a vector.
// A font of thousands of glyphs draws a few hundred of them, so a record is
// made on first use, together with the other records of its block of 64,
// each with the glyph's advances and bearings. Records never move once made.
class TTrueTypeFontGlyphs {
public:
  static constexpr size_t BlockSize = 64;

  TTrueTypeFontGlyph& operator[](size_t Index) { return Record(Index); }
  const TTrueTypeFontGlyph& operator[](size_t Index) const { return Record(Index); }
  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }

private:
  friend class TTrueTypeFont;
  TTrueTypeFontGlyph& Record(size_t Index) const {
    TTrueTypeFontGlyph* Block = Blocks[Index / BlockSize].get();
    return Block != nullptr ? Block[Index % BlockSize] : MakeBlock(Index);
  }
  TTrueTypeFontGlyph& MakeBlock(size_t Index) const;

  mutable std::vector<std::unique_ptr<TTrueTypeFontGlyph[]>> Blocks;
  size_t Count = 0;
  const TTrueTypeFont* Font = nullptr;
};

class TTrueTypeFont {
public:
  // Reads a font from the bytes of a TrueType file or collection (a face
  // chosen by CollectionIndex), which it copies. Data may be nullptr
  // ("Unable to open file"). Raises ETrueTypeFont with the message of the
  // failure.
  TTrueTypeFont(const uint8_t* Data, size_t DataSize, int32_t Resolution = 96, bool PreferRequestedMap = false,
                uint16_t PlatformID = 3, uint16_t EncodingID = 1, uint16_t LanguageID = 0x409,
                int32_t CollectionIndex = 0);
  // The same from bytes the font shares instead of copying (several faces
  // of one collection may share them); nullptr is "Unable to open file".
  TTrueTypeFont(std::shared_ptr<const std::vector<uint8_t>> Bytes, int32_t Resolution = 96,
                bool PreferRequestedMap = false, uint16_t PlatformID = 3, uint16_t EncodingID = 1,
                uint16_t LanguageID = 0x409, int32_t CollectionIndex = 0);
  // The same from a stream read from its start; the stream is freed when the
  // constructor ends, also when it raises. A null stream, or one that cannot
  // be positioned at its start, is "Unable to open file".
  TTrueTypeFont(std::unique_ptr<TStream> Stream, int32_t Resolution = 96, bool PreferRequestedMap = false,
                uint16_t PlatformID = 3, uint16_t EncodingID = 1, uint16_t LanguageID = 0x409,
                int32_t CollectionIndex = 0);
  ~TTrueTypeFont();
  TTrueTypeFont(const TTrueTypeFont&) = delete;
  TTrueTypeFont& operator=(const TTrueTypeFont&) = delete;

  static const char* ErrorMessage(int32_t Code);

  int32_t GlyphCount() const { return NumGlyphs; }
  uint32_t GetGlyphIndex(uint32_t CodePoint, int32_t MapIndex = 0);
  int32_t LoadGlyph(int32_t Glyph);
  int32_t GetGlyphAdvanceWidth(int32_t Glyph) const;
  int32_t GetGlyphAdvanceHeight(int32_t Glyph) const;
  int32_t GetGlyphLeftSideBearing(int32_t Glyph) const;
  int32_t GetGlyphTopSideBearing(int32_t Glyph) const;
  int32_t GetKerning(uint32_t Left, uint32_t Right, bool Horizontal) const;
  int32_t FindTable(uint32_t Tag, uint32_t& CheckSum, uint32_t& Offset, uint32_t& Length);

  // Outlines.
  void SetSize(int32_t NewSize);
  double GetScaleFactor() const;
  int32_t Scale(int32_t Value) const;
  int32_t GetScaledPixelsPerEm() const;
  static int32_t GetStyleIndex(bool Bold, bool Heavy, bool Italic);
  static void ResetGlyphBuffer(TTrueTypeFontGlyphBuffer& GlyphBuffer);
  void GetHintedGlyphOutline(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph);
  static void ResetPolygonBuffer(TTrueTypeFontPolygonBuffer& PolygonBuffer);
  void BuildGlyphPolygon(TTrueTypeFontPolygonBuffer& PolygonBuffer, const TTrueTypeFontGlyphBuffer& GlyphBuffer);
  static void GetPolygonBufferBounds(const TTrueTypeFontPolygonBuffer& PolygonBuffer, int32_t& X0, int32_t& Y0,
                                     int32_t& X1, int32_t& Y1, int32_t Tolerance, int32_t MaxLevel);
  static void DrawPolygon(TTrueTypeFontRasterizer* Rasterizer, const TTrueTypeFontPolygonBuffer& PolygonBuffer,
                          int32_t OffsetX, int32_t OffsetY, int32_t Tolerance, int32_t MaxLevel);
  int32_t TextWidthInUnits(const std::string& Text);
  int32_t TextHeightInUnits(const std::string& Text);

  // Limits on one outline: nesting of composites, and points plus component
  // visits, so that a hostile file cannot make an outline grow without bound.
  static constexpr int32_t MaxCompositeDepth = 16;
  static constexpr int32_t MaxOutlineWork = 65536;

  TTrueTypeFontGlyphs Glyphs;
  // The face's bytes: the file from its start through the end of its last
  // table, so that the table offsets index it directly.
  std::span<const uint8_t> FontData;
  const uint8_t* CharacterMaps[2] = {nullptr, nullptr};
  uint32_t CharacterMapLengths[2] = {0, 0};
  TTrueTypeFontKerningTables KerningTables;
  int32_t FontDataSize = 0;
  uint32_t GlyfOffset = 0;
  uint32_t GlyfLength = 0;
  uint16_t NumTables = 0;
  uint16_t CharacterMapFormat = 0;
  uint16_t LastError = 0;
  int16_t IndexToLocFormat = 0;
  std::string Copyright, FamilyName, SubfamilyName, FullName, UniqueIdentifier, Version, PostScriptName,
      Trademark;
  int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  uint16_t UnitsPerEm = 1;
  uint16_t HalfEm = 1;
  int32_t StyleDelta = 0;
  int16_t Ascender = 0, Descender = 0, LineGap = 0;
  uint16_t AdvanceWidthMax = 0, AdvanceHeightMax = 0;
  uint16_t NumberOfHMetrics = 0, NumberOfVMetrics = 0;
  uint16_t PlatformID = 0, EncodingID = 0, LanguageID = 0;
  int32_t Size = 12;
  int32_t StyleIndex = 0;
  int32_t Resolution = 96;
  bool Hinting = false;
  bool PreferRequestedMap = false;
  int32_t NumGlyphs = 0;
  int32_t MaxTwilightPoints = 0, MaxStorage = 0, MaxFunctionDefs = 0, MaxStackElements = 0;
  std::vector<int32_t> ControlValues;
  const uint8_t* FontProgram = nullptr;
  uint32_t FontProgramLength = 0;
  const uint8_t* ControlValueProgram = nullptr;
  uint32_t ControlValueProgramLength = 0;
  std::unique_ptr<TTrueTypeFontByteCodeInterpreter> Interpreter;
  bool InterpreterFailed = false;
  std::vector<TTrueTypeFontGASPRange> GASPRanges;

private:
  struct TTableEntry {
    uint32_t Tag, CheckSum, Offset, Length;
  };

  // An advance and bearing table (hmtx or vmtx) as validated on opening:
  // Count long metrics, then one bearing for every later glyph. Without Data
  // the values stay 0.
  struct TMetricsTable {
    const uint8_t* Data = nullptr;
    uint16_t Count = 0;
  };
  friend class TTrueTypeFontGlyphs;

  void Load(const uint8_t* Data, size_t DataSize, std::shared_ptr<const std::vector<uint8_t>> Owner,
            int32_t CollectionIndex);
  int32_t LoadFontFile(const uint8_t* Data, size_t DataSize, int32_t CollectionIndex);
  void FillGlyphMetrics(TTrueTypeFontGlyph* Records, int32_t First, int32_t Count) const;
  uint32_t GlyphOffset(int32_t Glyph) const;
  bool Table(uint32_t Tag, const TTableEntry*& Entry) const;
  int32_t LoadOS2();
  int32_t LoadHead();
  int32_t LoadMaxp();
  int32_t LoadName();
  int32_t LoadLoca();
  int32_t LoadCmap();
  int32_t LoadGlyf();
  int32_t LoadHhea();
  int32_t LoadHmtx();
  int32_t LoadVhea();
  int32_t LoadVmtx();
  int32_t LoadKern();
  int32_t LoadCvt();
  int32_t LoadFpgm();
  int32_t LoadPrep();
  int32_t LoadGasp();
  int32_t LoadMetrics(uint32_t Tag, uint16_t Count, bool Vertical);
  int32_t DecodeGlyph(int32_t Glyph);
  void CreateInterpreter();
  void DropInterpreter();
  void OutlineGlyph(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph, int32_t Depth);
  void ApplySyntheticStyle(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t FirstPoint, int32_t FirstContour,
                           int32_t LastContour);
  void RunGlyphProgram(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph, int32_t FirstPoint,
                       int32_t FirstContour);
  int32_t GlyphIndexFormat4(const uint8_t* Map, uint32_t Length, uint32_t CodePoint) const;
  int32_t GlyphIndexFormat2(const uint8_t* Map, uint32_t Length, uint32_t CodePoint) const;
  int32_t TextExtentInUnits(const std::string& Text, bool Horizontal);

  std::shared_ptr<const std::vector<uint8_t>> Bytes;
  std::vector<TTableEntry> Tables;
  const uint8_t* GlyphLocations = nullptr;  // the loca table
  TMetricsTable HorizontalMetrics, VerticalMetrics;
  std::vector<uint8_t> GlyphDecoded;
  int32_t OutlineWork = 0;
  bool OutlineOverflow = false;
};

// The interpreter, which the font owns and which tests drive on their own.
#include "graphics/BrixTrueTypeFontHinting.h"
