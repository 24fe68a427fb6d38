#pragma once
// The TrueType hinting interpreter.
//
// Runs a font's TrueType instructions: the font program once, the control
// value program at each new size and a glyph's own program whenever the glyph
// is outlined with hinting on. Coordinates and distances are 26.6 fixed point,
// vectors 2.14 (16384 = 1.0). Every error raises ETrueTypeFont; the font then
// discards the interpreter and draws unhinted. Nothing is allocated while a
// program runs, and every index a program names (points, zones, contours,
// storage, control values, functions) is checked before it is used.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/BrixTrueTypeFont.h"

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
  // The font's pixels per em in 26.6 for the program running (the size does
  // not change while it runs).
  int32_t ScaledPixelsPerEm = 0;
};
