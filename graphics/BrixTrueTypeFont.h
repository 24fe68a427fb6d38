#pragma once
// TrueType engine: rasterizers that turn paths into 8-bit coverage, the font
// file reader (tables, character maps, glyph records, metrics, kerning) and the
// outline builder that scales glyphs and turns them into paths.
//
// Coordinates given to a rasterizer are signed 24.8 fixed point (1/256 pixel),
// y growing downward; coverage bitmaps are one byte per pixel, rows from the
// top, owned by the caller.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/BrixStream.h"
#include "framework/Exception.h"

// ---------------------------------------------------------------------------
// Rasterizers
// ---------------------------------------------------------------------------

// The drawing interface: a pen that moves, draws lines and quadratic curves,
// closes contours and finally renders. The defaults do nothing (getters answer
// 0 or nullptr), so a subclass overrides only what it supports.
class TTrueTypeFontRasterizer {
public:
  int32_t CurrentX = 0;
  int32_t CurrentY = 0;

  TTrueTypeFontRasterizer() = default;
  TTrueTypeFontRasterizer(const TTrueTypeFontRasterizer&) = delete;
  TTrueTypeFontRasterizer& operator=(const TTrueTypeFontRasterizer&) = delete;
  virtual ~TTrueTypeFontRasterizer() = default;

  virtual uint8_t* GetBitmap() { return nullptr; }
  virtual void SetBitmap(uint8_t* /*Bitmap*/) {}
  virtual int32_t GetWidth() { return 0; }
  virtual void SetWidth(int32_t /*Width*/) {}
  virtual int32_t GetHeight() { return 0; }
  virtual void SetHeight(int32_t /*Height*/) {}
  virtual int32_t GetFillRule() { return 0; }
  virtual void SetFillRule(int32_t /*FillRule*/) {}
  virtual void Clear() {}
  virtual void Reset() {}
  virtual void SetSize(int32_t /*Width*/, int32_t /*Height*/) {}
  virtual void MoveTo(int32_t X, int32_t Y);
  virtual void LineTo(int32_t X, int32_t Y);
  // Flattens the curve from the current point into LineTo calls: pieces are
  // halved until the curve's midpoint lies within Tolerance (Manhattan
  // distance, 1/256 pixel) of the chord's or MaxLevel is passed.
  virtual void QuadraticCurveTo(int32_t ControlX, int32_t ControlY, int32_t X, int32_t Y, int32_t Tolerance,
                                int32_t MaxLevel);
  virtual void Close() {}
  virtual void Render() {}

private:
  template <typename T>
  void Subdivide(int32_t X0, int32_t Y0, int32_t CX, int32_t CY, int32_t X1, int32_t Y1, int32_t Tolerance,
                 int32_t MaxLevel);
};

// Anti-aliased scan-line rasterizer: accumulates signed area and cover per
// pixel cell, fills with the non-zero (0) or even-odd (1) rule, shapes the
// coverage through a gamma table and keeps, per pixel, the larger of what the
// bitmap holds and the new coverage.
class TTrueTypeFontPolygonRasterizer : public TTrueTypeFontRasterizer {
public:
  TTrueTypeFontPolygonRasterizer();
  ~TTrueTypeFontPolygonRasterizer() override;

  uint8_t* GetBitmap() override { return Bitmap; }
  void SetBitmap(uint8_t* NewBitmap) override { Bitmap = NewBitmap; }
  int32_t GetWidth() override { return Width; }
  void SetWidth(int32_t NewWidth) override { SetSize(NewWidth, Height); }
  int32_t GetHeight() override { return Height; }
  void SetHeight(int32_t NewHeight) override { SetSize(Width, NewHeight); }
  int32_t GetFillRule() override { return FillRule; }
  void SetFillRule(int32_t NewFillRule) override { FillRule = NewFillRule; }
  void Clear() override;
  void Reset() override;
  void SetSize(int32_t NewWidth, int32_t NewHeight) override;
  void MoveTo(int32_t X, int32_t Y) override;
  void LineTo(int32_t X, int32_t Y) override;
  void Close() override;
  void Render() override;
  virtual void DrawSpan(int32_t Y, int32_t X, int32_t Length, int32_t Coverage);
  void SetGamma(double NewGamma);

  int32_t Width = 0;
  int32_t Height = 0;
  double Gamma = 0.0;
  int32_t FillRule = 0;
  uint8_t GammaTable[256] = {};
  bool AntiAliasing = true;
  bool GammaZero = false;

private:
  // A cell of a row's list; links are pool indices (-1: none), so the pool can
  // grow without invalidating them.
  struct TCell {
    int32_t Previous;
    int32_t Next;
    int32_t X;
    int32_t Area;
    int32_t Cover;
  };
  struct TScanline {
    int32_t First;
    int32_t Last;
  };

  void SetCell(int32_t CX, int32_t CY) {
    if (CX != CellX || CY != CellY) StartCell(CX, CY);
  }
  void StartCell(int32_t CX, int32_t CY);
  void RecordCell();
  int32_t FindOrCreateCell();
  int32_t NewCell();
  void RenderLine(int32_t ToX, int32_t ToY);
  // The line and scan-line steps in the integer type their products need:
  // 32 bits for the usual short edges, 64 for edges spanning millions of
  // pixels.
  template <typename T>
  void RenderLineAs(int32_t ToX, int32_t ToY);
  template <typename T>
  void RenderScanline(int32_t EY, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Sweep();
  void EmitCoverage(int32_t X, int32_t Y, int64_t Area, int32_t Count);

  int32_t CellX = -1;
  int32_t CellY = -1;
  int32_t Area = 0;
  int32_t Cover = 0;
  std::vector<TCell> CellPool;
  int32_t CellCount = 0;
  int32_t LastX = 0;
  int32_t LastY = 0;
  int32_t StartX = 0;
  int32_t StartY = 0;
  std::vector<TScanline> Scanlines;
  int32_t MinY = 2147483647;
  int32_t MaxY = -2147483647;
  bool ContourOpen = false;
  uint8_t* Bitmap = nullptr;
};

struct TTrueTypeFontStrokeRasterizerPoint {
  int32_t X;
  int32_t Y;
  int32_t Length;
};
using TTrueTypeFontStrokeRasterizerPoints = std::vector<TTrueTypeFontStrokeRasterizerPoint>;

// Turns the path it is given into the outline of a stroke of LineWidth pixels
// and draws that outline into Target (not owned), whose non-zero fill then
// paints the band between the two offset lines.
class TTrueTypeFontStrokeRasterizer : public TTrueTypeFontRasterizer {
public:
  explicit TTrueTypeFontStrokeRasterizer(TTrueTypeFontRasterizer* NewTarget);
  ~TTrueTypeFontStrokeRasterizer() override;

  uint8_t* GetBitmap() override;
  void SetBitmap(uint8_t* Bitmap) override;
  int32_t GetWidth() override;
  void SetWidth(int32_t Width) override;
  int32_t GetHeight() override;
  void SetHeight(int32_t Height) override;
  int32_t GetFillRule() override;
  void SetFillRule(int32_t FillRule) override;
  void Clear() override;
  void Reset() override;
  void SetSize(int32_t Width, int32_t Height) override;
  void MoveTo(int32_t X, int32_t Y) override;
  void LineTo(int32_t X, int32_t Y) override;
  void Close() override;
  void Render() override;

  TTrueTypeFontStrokeRasterizerPoints Points;
  int32_t PointCount = 0;
  double LineWidth = 1.0;
  int32_t LineCap = 0;    // 0 butt, 1 square, 2 round
  int32_t LineJoin = 0;   // 0 bevel, 1 round, 2 clipped miter, 3 miter/bevel, 4 miter/round
  int32_t InnerJoin = 0;  // 0 bevel, 1 miter, 2 jagged, 3 round
  std::string DashPattern;
  double DashUnit = 4.0;
  int32_t StartX = 0;
  int32_t StartY = 0;
  bool Busy = false;
  TTrueTypeFontRasterizer* Target = nullptr;

private:
  struct TStroke;
  void AppendPoint(int32_t X, int32_t Y);
  void Flush();
  void StrokePolyline(TTrueTypeFontStrokeRasterizerPoint* Polyline, int32_t Count, bool MayClose);
  void StrokeDashes();
};

// Integer square root of n by a 1024-entry table, as the stroker uses it for
// segment lengths.
uint32_t IntSqrt(uint32_t N);

// ---------------------------------------------------------------------------
// The font
// ---------------------------------------------------------------------------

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

class TTrueTypeFont {
public:
  // Reads a font from the bytes of a TrueType file or collection (a face
  // chosen by CollectionIndex). Data may be nullptr ("Unable to open file").
  // Raises ETrueTypeFont with the message of the failure.
  TTrueTypeFont(const uint8_t* Data, size_t DataSize, int32_t Resolution = 96, bool PreferRequestedMap = false,
                uint16_t PlatformID = 3, uint16_t EncodingID = 1, uint16_t LanguageID = 0x409,
                int32_t CollectionIndex = 0);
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

  std::vector<TTrueTypeFontGlyph> Glyphs;
  std::vector<uint8_t> FontData;
  const uint8_t* CharacterMaps[2] = {nullptr, nullptr};
  uint32_t CharacterMapLengths[2] = {0, 0};
  std::vector<uint32_t> GlyphOffsets;
  std::vector<TTrueTypeFontKerningTable> KerningTables;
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

  void Load(const uint8_t* Data, size_t DataSize, int32_t CollectionIndex);
  int32_t LoadFontFile(const uint8_t* Data, size_t DataSize, int32_t CollectionIndex);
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

  std::vector<TTableEntry> Tables;
  std::vector<uint8_t> GlyphDecoded;
  int32_t OutlineWork = 0;
  bool OutlineOverflow = false;
};

// ---------------------------------------------------------------------------
// Hinting interpreter
// ---------------------------------------------------------------------------
//
// Runs a font's TrueType instructions: the font program once, the control
// value program at each new size and a glyph's own program whenever the glyph
// is outlined with hinting on. Coordinates and distances are 26.6 fixed point,
// vectors 2.14 (16384 = 1.0). Every error raises ETrueTypeFont; the font then
// discards the interpreter and draws unhinted. Nothing is allocated while a
// program runs, and every index a program names (points, zones, contours,
// storage, control values, functions) is checked before it is used.

using TTrueTypeFontByteCodeInterpreterInt32Array = std::vector<int32_t>;

struct TTrueTypeFontByteCodeInterpreterFunction {
  const uint8_t* Code = nullptr;  // nullptr: not defined
  uint32_t Length = 0;            // the body including its closing ENDF
};
using TTrueTypeFontByteCodeInterpreterFunctions = std::vector<TTrueTypeFontByteCodeInterpreterFunction>;

struct TTrueTypeFontByteCodeInterpreterVector {
  int16_t X;
  int16_t Y;
};

struct TTrueTypeFontByteCodeInterpreterGraphicsState {
  TTrueTypeFontByteCodeInterpreterVector ProjectionVector{16384, 0};
  TTrueTypeFontByteCodeInterpreterVector FreedomVector{16384, 0};
  TTrueTypeFontByteCodeInterpreterVector DualProjectionVector{16384, 0};
  int32_t RP0 = 0, RP1 = 0, RP2 = 0;
  int32_t ZP0 = 1, ZP1 = 1, ZP2 = 1;  // 0 twilight, 1 glyph
  int32_t ControlValueCutIn = 68;
  int32_t SingleWidthCutIn = 0;
  int32_t SingleWidthValue = 0;
  int32_t DeltaBase = 9;
  int32_t DeltaShift = 3;
  int32_t MinimumDistance = 64;
  int32_t Loop = 1;
  int32_t RoundPeriod = 64, RoundPhase = 0, RoundThreshold = 32;
  bool RoundByDivision = false;
  bool AutoFlip = true;
  int32_t InstructControl = 0;
};

struct TTrueTypeFontByteCodeInterpreterProgramBytes {
  const uint8_t* Data = nullptr;
  size_t Length = 0;
};

// One glyph run: the three point sets (each at least CountPoints long, the
// last four points being the phantom points) and the contour ends, relative
// to the first point. The arrays are shared with the run, which moves the
// current points in place. UnscaledPoints may be nullptr when the points have
// no font-unit positions of their own (a composite assembled from hinted
// components): original positions are then the unhinted ones.
struct TTrueTypeFontByteCodeInterpreterParameters {
  TTrueTypeFontGlyphPoint* Points = nullptr;
  TTrueTypeFontGlyphPoint* UnhintedPoints = nullptr;
  TTrueTypeFontGlyphPoint* UnscaledPoints = nullptr;
  const uint32_t* EndPointIndices = nullptr;
  int32_t CountPoints = 0;
  int32_t CountContours = 0;
};

class TTrueTypeFontByteCodeInterpreter {
public:
  static constexpr size_t MaxProgramLength = 50000;
  static constexpr int32_t MaxSteps = 100000;
  static constexpr int32_t MaxCallDepth = 32;

  // Sizes the tables from the font's maxp values, runs the font program and
  // prepares the current size. Raises ETrueTypeFont when a program fails.
  explicit TTrueTypeFontByteCodeInterpreter(TTrueTypeFont& NewFont);
  TTrueTypeFontByteCodeInterpreter(const TTrueTypeFontByteCodeInterpreter&) = delete;
  TTrueTypeFontByteCodeInterpreter& operator=(const TTrueTypeFontByteCodeInterpreter&) = delete;

  // Rescales the control values and runs the control value program when the
  // font's size differs from the last one prepared (or ForcePrepare is set).
  void PrepareForSize();
  // Runs one program. Without parameters the glyph zone is empty. Functions
  // a program defines point into its bytes, which must outlive the
  // interpreter (the font's programs live as long as the font).
  void Execute(const TTrueTypeFontByteCodeInterpreterProgramBytes& Program,
               const TTrueTypeFontByteCodeInterpreterParameters* Parameters);

  TTrueTypeFont& Font;
  TTrueTypeFontByteCodeInterpreterInt32Array ControlValues;
  TTrueTypeFontByteCodeInterpreterInt32Array Stack;
  TTrueTypeFontByteCodeInterpreterInt32Array Storage;
  TTrueTypeFontByteCodeInterpreterFunctions Functions;
  int32_t LastSize = 0;
  bool ForcePrepare = false;
  TTrueTypeFontByteCodeInterpreterGraphicsState GraphicsState;
  TTrueTypeFontByteCodeInterpreterGraphicsState DefaultGraphicsState;
  TTrueTypeFontGlyphPoints TwilightPoints, TwilightUnhintedPoints, TwilightUnscaledPoints;
  // Stack entries in use after the last run (a test reads what a program left).
  int32_t StackDepth = 0;
  // Control values and storage as the control value program left them; a
  // glyph program's changes are undone before the next glyph runs.
  TTrueTypeFontByteCodeInterpreterInt32Array PreparedControlValues, PreparedStorage;
  bool PreparedStateChanged = false;

  // Arrays the font fills for a glyph run, reused from glyph to glyph.
  TTrueTypeFontGlyphPoints GlyphPoints, GlyphUnhintedPoints, GlyphUnscaledPoints;
  TTrueTypeFontGlyphEndPointIndices GlyphEndPointIndices;

private:
  struct TZone {
    TTrueTypeFontGlyphPoint* Current = nullptr;
    TTrueTypeFontGlyphPoint* Unhinted = nullptr;
    TTrueTypeFontGlyphPoint* Unscaled = nullptr;
    int32_t Count = 0;
    const uint32_t* EndPointIndices = nullptr;
    int32_t CountContours = 0;
  };
  struct TCallFrame {
    const uint8_t* Code;
    int64_t Length;
    int64_t ReturnPosition;
    const uint8_t* Body;
    int64_t BodyLength;
    int32_t Remaining;
  };

  void Run(const uint8_t* Code, int64_t Length);
  void KeepPreparedState();
  int32_t Pop();
  void Push(int32_t Value);
  bool LoopArgumentsPresent();
  TZone& Zone(int32_t ZonePointer);
  TTrueTypeFontGlyphPoint& CheckedPoint(TZone& Z, int32_t Index);
  int32_t Project(int64_t DX, int64_t DY) const;
  int32_t DualProject(int64_t DX, int64_t DY) const;
  bool UseUnscaled(int32_t ZoneA, int32_t ZoneB) const;
  int32_t UnscaledDistance(int32_t A, int32_t B) const;
  int32_t OriginalDistance(int32_t ZoneA, int32_t A, int32_t ZoneB, int32_t B);
  void MovePoint(TZone& Z, int32_t Index, int32_t Distance, bool Touch);
  void MoveUnhinted(TZone& Z, int32_t Index, int32_t Distance);
  int32_t RoundByState(int32_t Value) const;
  void SetSuperRound(int32_t Selector, bool Diagonal);
  int32_t ReadControlValue(int32_t Index) const;
  void SetVectorToLine(int32_t Opcode, TTrueTypeFontByteCodeInterpreterVector& Vector, bool Original);
  void InterpolateUntouched(bool AxisX);
  void ShiftByReference(int32_t Opcode, int32_t Mode);
  void Delta(int32_t Opcode);
  int32_t FreedomDotProjection() const;

  TZone Zones[2];
  TCallFrame CallStack[MaxCallDepth];
};
