/*
 * Runs TrueType hinting bytecode: the font program once when the interpreter is built, the control
 * value program whenever the font size changes, and glyph programs through Execute on a glyph zone
 * the caller supplies. Run is one dispatch loop over opcodes; it checks each opcode against
 * PopCounts and a step limit, and it enters FDEF bodies, which are slices of the defining code,
 * through a stack of call frames. Points live in two zones: a twilight zone owned by the
 * interpreter and a glyph zone borrowed for a single run. Moves go through MovePoint along the
 * freedom vector, and distances go through Project and DualProject. After the control value
 * program runs, its control values, storage and graphics state are kept as the baseline each glyph
 * run starts from, and every failure raises an ETrueTypeFont exception.
 */
#include "graphics/BrixTrueTypeFontHinting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graphics/BrixTrueTypeFontSupport.h"

using TrueTypeFontSupport::RoundUpToPowerOfTwo;

// ---------------------------------------------------------------------------
// Hinting interpreter
// ---------------------------------------------------------------------------

namespace {

// Every failure inside the interpreter leaves through this exception, so a run is aborted part
// way; the zone release in Execute still runs while the stack unwinds.
[[noreturn]] void HintingError(const char* Message) { throw ETrueTypeFont(Message); }

// 32-bit arithmetic of the programs wraps instead of overflowing: a hostile
// program may add anything to anything.
inline int32_t Wrap(int64_t V) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(V))); }
// The sum is taken in unsigned arithmetic so it wraps modulo 2^32: 0x7FFFFFFF + 1 gives INT32_MIN
// without signed overflow.
inline int32_t WrapAdd32(int32_t A, int32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}

// a × b / c rounded, in 64 bits, with the sign of the whole expression.
int32_t MulDiv(int32_t A, int32_t B, int32_t C) {
  // A zero numerator or B equal to C makes the result A itself, so no division happens; this also
  // covers B == C == 0.
  if (A == 0 || B == C) return A;
  // The result is negative when an odd number of the three operands are negative; the magnitudes
  // are then worked unsigned.
  const bool Negative = ((A < 0) != (B < 0)) != (C < 0);
  const uint64_t AbsA = static_cast<uint64_t>(std::llabs(A)), AbsB = static_cast<uint64_t>(std::llabs(B)),
                 AbsC = static_cast<uint64_t>(std::llabs(C));
  // A zero divisor saturates to ±0x7FFFFFFF with the sign of the whole expression instead of
  // trapping.
  if (AbsC == 0) return Negative ? -0x7FFFFFFF : 0x7FFFFFFF;
  // |a| × |b| < 2^62, so adding half of |c| cannot overflow.
  const uint64_t R = (AbsA * AbsB + AbsC / 2) / AbsC;
  // Example: MulDiv(100, 3, 2) = (300 + 1) / 2 = 150, and MulDiv(-5, 1, 2) = (5 + 1) / 2 = 3,
  // negated to -3, so halves round away from zero.
  return Wrap(Negative ? -static_cast<int64_t>(R) : static_cast<int64_t>(R));
}

int32_t Mul26Dot6(int32_t A, int32_t B) {
  // Two 26.6 values multiply into 12 fraction bits, which are shifted back by 6 after adding 32
  // for rounding: 1.5 × 2.0 is 96 × 128 = 12288, and (12288 + 32) >> 6 = 192, i.e. 3.0.
  const uint64_t R = (static_cast<uint64_t>(std::llabs(A)) * static_cast<uint64_t>(std::llabs(B)) + 32) >> 6;
  return Wrap(((A < 0) != (B < 0)) ? -static_cast<int64_t>(R) : static_cast<int64_t>(R));
}

int32_t Div26Dot6(int32_t A, int32_t B) {
  // The dividend is scaled by 64 before the truncating division so the quotient stays in 26.6: 192
  // / 128 gives 192 × 64 / 128 = 96, i.e. 3.0 / 2.0 = 1.5. DIV rejects a zero divisor before
  // calling this.
  const uint64_t R = static_cast<uint64_t>(std::llabs(A)) * 64 / static_cast<uint64_t>(std::llabs(B));
  return Wrap(((A < 0) != (B < 0)) ? -static_cast<int64_t>(R) : static_cast<int64_t>(R));
}

// a × b for a 2.14 b, rounded half away from zero.
int32_t MulFix14(int32_t A, int32_t B) {
  // In 2.14, 16384 is 1.0, so the product is shifted by 14 after adding one half (0x2000) to its
  // magnitude: 64 × 8192 (0.5) gives 32.
  const int64_t P = int64_t(A) * B;
  const int64_t R = (std::llabs(P) + 0x2000) >> 14;
  return Wrap(P < 0 ? -R : R);
}

// Turns any nonzero direction into a 2.14 unit vector, in which 16384 is length 1; the zero vector
// stays zero.
TTrueTypeFontByteCodeInterpreterVector NormalizeVector(int64_t X, int64_t Y) {
  if (X == 0 && Y == 0) return {0, 0};
  // Short inputs are first scaled up by 16384 so the integer divisions below keep their precision:
  // (3, 4) becomes (49152, 65536).
  if (std::llabs(X) < 16384 && std::llabs(Y) < 16384) {
    X *= 16384;
    Y *= 16384;
  }
  int64_t Length;
  // Axis-aligned inputs take the exact length, so they come out exactly as (±16384, 0) or (0,
  // ±16384), which are the values MovePoint's fast paths test for.
  if (X == 0) {
    Length = std::llabs(Y);
  } else if (Y == 0) {
    Length = std::llabs(X);
  } else {
    // Dividing by 4096 before squaring keeps the double sum moderate, and the length is scaled
    // back and rounded: (49152, 65536) becomes (12, 16), sqrt(400) = 20, and 20 × 4096 = 81920.
    const double FX = static_cast<double>(X) / 4096.0, FY = static_cast<double>(Y) / 4096.0;
    Length = static_cast<int64_t>(std::llround(std::sqrt(FX * FX + FY * FY) * 4096.0));
  }
  // Both components now have at most the length's magnitude, so the results
  // lie in -16384 .. 16384.
  auto Component = [Length](int64_t V) {
    // Each component is |V| × 16384 / Length rounded to nearest. In the example, 49152 × 16384 /
    // 81920 = 9830.4 gives 9830, and 65536 gives 13107.2, so 13107.
    const uint64_t R = (static_cast<uint64_t>(std::llabs(V)) * 16384u + static_cast<uint64_t>(Length) / 2) /
                       static_cast<uint64_t>(Length);
    const int64_t S = V < 0 ? -static_cast<int64_t>(R) : static_cast<int64_t>(R);
    // The clamp keeps a rounded near-axis component inside the 2.14 range of ±1.0.
    return static_cast<int16_t>(std::clamp<int64_t>(S, -16384, 16384));
  };
  return {Component(X), Component(Y)};
}

// Stack entries each opcode needs before it runs; 255 marks an opcode
// without implementation. The loop instructions (SHP, SHPIX, IP, ALIGNRP,
// FLIPPT) and the delta instructions count their entries themselves (0 here).
constexpr uint8_t PopCounts[256] = {
    // 0x00: SVTCA SVTCA SPVTCA SPVTCA SFVTCA SFVTCA SPVTL SPVTL SFVTL SFVTL SPVFS SFVFS GPV GFV SFVTPV ISECT
    0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 5,
    // 0x10: SRP0 SRP1 SRP2 SZP0 SZP1 SZP2 SZPS SLOOP RTG RTHG SMD ELSE JMPR SCVTCI SSWCI SSW
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1,
    // 0x20: DUP POP CLEAR SWAP DEPTH CINDEX MINDEX ALIGNPTS - UTP LOOPCALL CALL FDEF ENDF MDAP MDAP
    1, 1, 0, 2, 0, 1, 1, 2, 255, 1, 2, 1, 1, 0, 1, 1,
    // 0x30: IUP IUP SHP SHP SHC SHC SHZ SHZ SHPIX IP MSIRP MSIRP ALIGNRP RTDG MIAP MIAP
    0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2,
    // 0x40: NPUSHB NPUSHW WS RS WCVTP RCVT GC GC SCFS MD MD MPPEM MPS FLIPON FLIPOFF DEBUG
    0, 0, 2, 1, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0,
    // 0x50: LT LTEQ GT GTEQ EQ NEQ ODD EVEN IF EIF AND OR NOT DELTAP1 SDB SDS
    2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 2, 2, 1, 0, 1, 1,
    // 0x60: ADD SUB DIV MUL ABS NEG FLOOR CEILING ROUND x4 NROUND x4
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x70: WCVTF DELTAP2 DELTAP3 DELTAC1 DELTAC2 DELTAC3 SROUND S45ROUND JROT JROF ROFF - RUTG RDTG SANGW AA
    2, 0, 0, 0, 0, 0, 1, 1, 2, 2, 0, 255, 0, 0, 1, 1,
    // 0x80: FLIPPT FLIPRGON FLIPRGOFF - - SCANCTRL SDPVTL SDPVTL GETINFO IDEF ROLL MAX MIN SCANTYPE INSTCTRL -
    0, 2, 2, 255, 255, 1, 2, 2, 1, 1, 3, 2, 2, 1, 2, 255,
    // 0x90 .. 0xAF: undefined
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    // 0xB0: PUSHB, PUSHW
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0: MDRP
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0xE0: MIRP
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
};

// The opcodes that the IF/ELSE skip scan and the FDEF scan look for by value.
enum : uint8_t {
  opNPUSHB = 0x40,
  opNPUSHW = 0x41,
  opIF = 0x58,
  opELSE = 0x1B,
  opEIF = 0x59,
  opFDEF = 0x2C,
  opENDF = 0x2D,
};

// Length of the instruction at Position including its inline data, or 0
// when that data runs past the end of the code.
int64_t InstructionLength(const uint8_t* Code, int64_t Length, int64_t Position) {
  // Reads only Code[Position]; the caller guarantees Position < Length.
  const uint8_t Opcode = Code[Position];
  int64_t Size = 1;
  // NPUSHB and NPUSHW carry their count in the next byte, which is read only if it exists: NPUSHW
  // with count 3 is 2 + 6 = 8 bytes.
  if (Opcode == opNPUSHB || Opcode == opNPUSHW) {
    if (Position + 1 >= Length) return 0;
    Size = 2 + int64_t(Code[Position + 1]) * (Opcode == opNPUSHW ? 2 : 1);
  } else if (Opcode >= 0xB0 && Opcode <= 0xB7) {
    // PUSHB 0xB0..0xB7 carries 1..8 bytes, so 0xB2 takes 1 + 3 = 4 bytes.
    Size = 1 + (Opcode - 0xAF);
  } else if (Opcode >= 0xB8 && Opcode <= 0xBF) {
    // PUSHW 0xB8..0xBF carries 1..8 words, so 0xB9 takes 1 + 2 × 2 = 5 bytes.
    Size = 1 + 2 * (Opcode - 0xB7);
  }
  // An instruction whose data runs past Length reports 0, and the scans treat that as the end of
  // the code.
  return Position + Size <= Length ? Size : 0;
}

// Flag bits that a touching move sets per axis; IUP reads them and UTP clears them. Bit 0 of Flags
// is the separate bit that FLIPPT, FLIPRGON and FLIPRGOFF change.
constexpr uint32_t TouchedX = 0x40;
constexpr uint32_t TouchedY = 0x80;

}  // namespace

// Every table is sized from the font's maxima, with negative maxima taken as 0. The stack gets 256
// spare entries and storage 16, each then rounded up to a power of two, and the twilight zone gets
// 4 extra points.
TTrueTypeFontByteCodeInterpreter::TTrueTypeFontByteCodeInterpreter(TTrueTypeFont& NewFont) : Font(NewFont) {
  ControlValues.assign(Font.ControlValues.size(), 0);
  Stack.assign(RoundUpToPowerOfTwo(static_cast<uint32_t>(std::max(Font.MaxStackElements, 0) + 256)), 0);
  Storage.assign(RoundUpToPowerOfTwo(static_cast<uint32_t>(std::max(Font.MaxStorage, 0) + 16)), 0);
  // Function slots start with null code, which Call reports as an undefined function.
  Functions.assign(static_cast<size_t>(std::max(Font.MaxFunctionDefs, 0)), TTrueTypeFontByteCodeInterpreterFunction{});
  const size_t Twilight = static_cast<size_t>(std::max(Font.MaxTwilightPoints, 0)) + 4;
  TwilightPoints.assign(Twilight, TTrueTypeFontGlyphPoint{0, 0, 0});
  TwilightUnhintedPoints.assign(Twilight, TTrueTypeFontGlyphPoint{0, 0, 0});
  TwilightUnscaledPoints.assign(Twilight, TTrueTypeFontGlyphPoint{0, 0, 0});
  // The twilight zone points at the interpreter's own arrays for the interpreter's whole life; the
  // glyph zone is set per run in Execute.
  Zones[0].Current = TwilightPoints.data();
  Zones[0].Unhinted = TwilightUnhintedPoints.data();
  Zones[0].Unscaled = TwilightUnscaledPoints.data();
  Zones[0].Count = static_cast<int32_t>(Twilight);
  GraphicsState = TTrueTypeFontByteCodeInterpreterGraphicsState{};
  DefaultGraphicsState = TTrueTypeFontByteCodeInterpreterGraphicsState{};
  // LastSize starts as the bitwise complement of the size, which always differs from it, so the
  // PrepareForSize call below always prepares the first size.
  LastSize = ~Font.Size;
  if (Font.FontProgram != nullptr && Font.FontProgramLength > 0) {
    // The font program runs here, before any control value program, and has no glyph zone.
    Execute(TTrueTypeFontByteCodeInterpreterProgramBytes{Font.FontProgram, Font.FontProgramLength}, nullptr);
  }
  PrepareForSize();
}

void TTrueTypeFontByteCodeInterpreter::PrepareForSize() {
  // Nothing is redone while the size is unchanged, unless ForcePrepare asks for it; both
  // conditions are reset below.
  if (Font.Size == LastSize && !ForcePrepare) return;
  LastSize = Font.Size;
  ForcePrepare = false;
  // Control values are rescaled from the font's unscaled table every time, so writes made at an
  // earlier size never carry over.
  for (size_t K = 0; K < ControlValues.size() && K < Font.ControlValues.size(); K++) {
    ControlValues[K] = Font.Scale(Font.ControlValues[K]);
  }
  // With no control value program, the freshly scaled values become the baseline; the twilight
  // zone, storage and default graphics state are left as they were.
  if (Font.ControlValueProgram == nullptr || Font.ControlValueProgramLength == 0) {
    KeepPreparedState();
    return;
  }
  // The twilight zone and storage are cleared so the control value program sees the same start at
  // every size.
  for (size_t I = 0; I < TwilightPoints.size(); I++) {
    TwilightPoints[I] = TwilightUnhintedPoints[I] = TwilightUnscaledPoints[I] = TTrueTypeFontGlyphPoint{0, 0, 0};
  }
  std::fill(Storage.begin(), Storage.end(), 0);
  // The control value program itself starts from the built-in graphics state, not from what an
  // earlier preparation left.
  DefaultGraphicsState = TTrueTypeFontByteCodeInterpreterGraphicsState{};
  Execute(TTrueTypeFontByteCodeInterpreterProgramBytes{Font.ControlValueProgram, Font.ControlValueProgramLength},
          nullptr);
  // What the control value program set up (cut-ins, minimum distance, round
  // state...) becomes every later program's start; vectors, reference
  // points, zone pointers and the loop count start afresh.
  const TTrueTypeFontByteCodeInterpreterGraphicsState BuiltIn{};
  DefaultGraphicsState = GraphicsState;
  DefaultGraphicsState.ProjectionVector = BuiltIn.ProjectionVector;
  DefaultGraphicsState.FreedomVector = BuiltIn.FreedomVector;
  DefaultGraphicsState.DualProjectionVector = BuiltIn.DualProjectionVector;
  DefaultGraphicsState.RP0 = DefaultGraphicsState.RP1 = DefaultGraphicsState.RP2 = 0;
  // Zone pointer 1 selects the glyph zone, and reference point 0 is its first point.
  DefaultGraphicsState.ZP0 = DefaultGraphicsState.ZP1 = DefaultGraphicsState.ZP2 = 1;
  DefaultGraphicsState.Loop = 1;
  KeepPreparedState();
}

void TTrueTypeFontByteCodeInterpreter::KeepPreparedState() {
  // The snapshot becomes the baseline that Execute copies back before a glyph whenever a program
  // has written to control values or storage since.
  PreparedControlValues = ControlValues;
  PreparedStorage = Storage;
  PreparedStateChanged = false;
}

void TTrueTypeFontByteCodeInterpreter::Execute(const TTrueTypeFontByteCodeInterpreterProgramBytes& Program,
                                               const TTrueTypeFontByteCodeInterpreterParameters* Parameters) {
  // Every run starts from DefaultGraphicsState, so state set by one program never reaches the next
  // except through control values, storage and the twilight zone.
  GraphicsState = DefaultGraphicsState;
  TZone& Glyph = Zones[1];
  // A glyph zone is formed only when points are passed. Otherwise zone 1 is empty, as for the font
  // and control value programs, and any point access there fails the bounds check.
  if (Parameters != nullptr && Parameters->Points != nullptr && Parameters->CountPoints > 0) {
    Glyph.Current = Parameters->Points;
    Glyph.Unhinted = Parameters->UnhintedPoints;
    Glyph.Unscaled = Parameters->UnscaledPoints;
    Glyph.Count = Parameters->CountPoints;
    Glyph.EndPointIndices = Parameters->EndPointIndices;
    // Without end-point indices the contour count is 0, so IUP does nothing and any SHC on this
    // zone fails its contour check.
    Glyph.CountContours = Parameters->EndPointIndices != nullptr ? std::max(Parameters->CountContours, 0) : 0;
    // Each glyph starts from the control values and storage the control
    // value program left, whatever glyphs ran before it: a glyph looks the
    // same whichever text it is drawn in.
    if (PreparedStateChanged) {
      // WS, WCVTP, WCVTF and the DELTAC instructions raise this flag, so the copy is skipped while
      // nothing has changed.
      std::copy(PreparedControlValues.begin(), PreparedControlValues.end(), ControlValues.begin());
      std::copy(PreparedStorage.begin(), PreparedStorage.end(), Storage.begin());
      PreparedStateChanged = false;
    }
  } else {
    Glyph = TZone{};
  }
  // The glyph zone borrows the caller's arrays for this run only, also when
  // the run ends with an error.
  struct TZoneRelease {
    TZone& Zone;
    // Emptying zone 1 on the way out leaves no pointer into the caller's arrays once the run is
    // over.
    ~TZoneRelease() { Zone = TZone{}; }
  } Release{Glyph};
  // Each program starts with an empty stack; values pushed by an earlier program are dropped.
  StackDepth = 0;
  // The pixel size is read once per run for MPPEM, MPS and the delta instructions.
  ScaledPixelsPerEm = Font.GetScaledPixelsPerEm();
  // A program longer than MaxProgramLength is refused before any instruction runs.
  if (Program.Length > MaxProgramLength) HintingError("Too many instructions");
  Run(Program.Data, static_cast<int64_t>(Program.Length));
}

int32_t TTrueTypeFontByteCodeInterpreter::Pop() {
  // Run checks each opcode's fixed entry count in advance, so this check mainly catches the
  // entries that the loop and delta instructions pop themselves.
  if (StackDepth <= 0) HintingError("Stack underflow");
  return Stack[static_cast<size_t>(--StackDepth)];
}

void TTrueTypeFontByteCodeInterpreter::Push(int32_t Value) {
  // DUP, GPV, GFV, CINDEX, RS and the other pushes go through here, so a full stack raises an
  // error instead of writing past the vector.
  if (StackDepth >= static_cast<int32_t>(Stack.size())) HintingError("Stack overflow");
  Stack[static_cast<size_t>(StackDepth++)] = Value;
}

// A loop instruction given fewer point numbers than the loop count does
// nothing (and the count returns to 1): fonts in use, DejaVu Sans among them,
// have such miscounted instructions, which the common rasterizers pass over.
bool TTrueTypeFontByteCodeInterpreter::LoopArgumentsPresent() {
  // Example: with a loop count of 3 and two entries on the stack, the count resets to 1, the
  // instruction is skipped, and both entries stay on the stack. A count of 0 always passes and
  // then runs no iterations.
  if (StackDepth >= GraphicsState.Loop) return true;
  GraphicsState.Loop = 1;
  return false;
}

TTrueTypeFontByteCodeInterpreter::TZone& TTrueTypeFontByteCodeInterpreter::Zone(int32_t ZonePointer) {
  // SZP0, SZP1, SZP2 and SZPS store any number; a zone other than 0 (twilight) or 1 (glyph) is
  // rejected only here, when it is used.
  if (ZonePointer != 0 && ZonePointer != 1) HintingError("Out of point bounds");
  return Zones[ZonePointer];
}

TTrueTypeFontGlyphPoint& TTrueTypeFontByteCodeInterpreter::CheckedPoint(TZone& Z, int32_t Index) {
  // Only Current is indexed here; callers then index Unhinted and Unscaled with the same index,
  // which relies on those arrays having Count entries too.
  if (Index < 0 || Index >= Z.Count) HintingError("Out of point bounds");
  return Z.Current[Index];
}

int32_t TTrueTypeFontByteCodeInterpreter::Project(int64_t DX, int64_t DY) const {
  // This is the dot product with the 2.14 projection vector, shifted back by 14 with 8192 for
  // rounding. Along the x axis (16384, 0) it returns DX exactly.
  return Wrap((DX * GraphicsState.ProjectionVector.X + DY * GraphicsState.ProjectionVector.Y + 8192) >> 14);
}

int32_t TTrueTypeFontByteCodeInterpreter::DualProject(int64_t DX, int64_t DY) const {
  // SDPVTL sets the dual vector from original positions, and the other vector setters make it
  // equal to the projection vector; it is used for original distances.
  return Wrap((DX * GraphicsState.DualProjectionVector.X + DY * GraphicsState.DualProjectionVector.Y + 8192) >> 14);
}

// Distances in the outline before hinting. Between two glyph-zone points
// whose font-unit positions are known they are measured in font units and
// then scaled, which keeps the rounding of each scaled point out of them;
// otherwise between the unhinted positions.
bool TTrueTypeFontByteCodeInterpreter::UseUnscaled(int32_t ZoneA, int32_t ZoneB) const {
  return ZoneA == 1 && ZoneB == 1 && Zones[1].Unscaled != nullptr;
}

// There is no bounds check here; every caller has already passed A and B through CheckedPoint on
// zone 1.
int32_t TTrueTypeFontByteCodeInterpreter::UnscaledDistance(int32_t A, int32_t B) const {
  const TTrueTypeFontGlyphPoint& PA = Zones[1].Unscaled[A];
  const TTrueTypeFontGlyphPoint& PB = Zones[1].Unscaled[B];
  return DualProject(int64_t(PA.X) - PB.X, int64_t(PA.Y) - PB.Y);
}

int32_t TTrueTypeFontByteCodeInterpreter::OriginalDistance(int32_t ZoneA, int32_t A, int32_t ZoneB, int32_t B) {
  TZone& ZA = Zone(ZoneA);
  TZone& ZB = Zone(ZoneB);
  CheckedPoint(ZA, A);
  CheckedPoint(ZB, B);
  // The font-unit distance is scaled afterwards with the same Font.Scale used for the control
  // values.
  if (UseUnscaled(ZoneA, ZoneB)) return Font.Scale(UnscaledDistance(A, B));
  const TTrueTypeFontGlyphPoint& PA = ZA.Unhinted[A];
  const TTrueTypeFontGlyphPoint& PB = ZB.Unhinted[B];
  return DualProject(int64_t(PA.X) - PB.X, int64_t(PA.Y) - PB.Y);
}

int32_t TTrueTypeFontByteCodeInterpreter::FreedomDotProjection() const {
  // The dot product is in 2.14: equal unit vectors give 16384, and perpendicular ones give 0. The
  // threshold of 0x400 is 1/16 in 2.14.
  const int32_t Dot = (int32_t(GraphicsState.ProjectionVector.X) * GraphicsState.FreedomVector.X +
                       int32_t(GraphicsState.ProjectionVector.Y) * GraphicsState.FreedomVector.Y) >>
                      14;
  // A freedom vector (nearly) perpendicular to the projection cannot change
  // the projection; such moves go along the freedom vector by the distance
  // itself instead of dividing by almost nothing.
  return std::abs(Dot) < 0x400 ? 0x4000 : Dot;
}

// Distance is measured along the projection vector. The point moves along the freedom vector far
// enough to change its projection by that amount, which is Distance × F / (F·P) per component; the
// caller has already checked Index.
void TTrueTypeFontByteCodeInterpreter::MovePoint(TZone& Z, int32_t Index, int32_t Distance, bool Touch) {
  TTrueTypeFontGlyphPoint& P = Z.Current[Index];
  const TTrueTypeFontByteCodeInterpreterVector F = GraphicsState.FreedomVector;
  const TTrueTypeFontByteCodeInterpreterVector V = GraphicsState.ProjectionVector;
  // When both vectors lie on one axis the division is skipped; it would divide by 16384 anyway.
  if (F.X == 16384 && F.Y == 0 && V.X == 16384 && V.Y == 0) {
    P.X = WrapAdd32(P.X, Distance);
    if (Touch) P.Flags |= TouchedX;
    return;
  }
  if (F.X == 0 && F.Y == 16384 && V.X == 0 && V.Y == 16384) {
    P.Y = WrapAdd32(P.Y, Distance);
    if (Touch) P.Flags |= TouchedY;
    return;
  }
  // Example: freedom (16384, 0) and projection (11585, 11585) give Dot = 11585, so a distance of
  // 64 moves x by 64 × 16384 / 11585 ≈ 91.
  const int32_t Dot = FreedomDotProjection();
  // Only components with a nonzero freedom component move and get their touched flag, so a freedom
  // vector on the y axis leaves X and TouchedX alone.
  if (F.X != 0) {
    P.X = WrapAdd32(P.X, MulDiv(Distance, F.X, Dot));
    if (Touch) P.Flags |= TouchedX;
  }
  if (F.Y != 0) {
    P.Y = WrapAdd32(P.Y, MulDiv(Distance, F.Y, Dot));
    if (Touch) P.Flags |= TouchedY;
  }
}

void TTrueTypeFontByteCodeInterpreter::MoveUnhinted(TZone& Z, int32_t Index, int32_t Distance) {
  // This is the same division as in MovePoint, applied to the unhinted position and setting no
  // flags; MSIRP uses it to place a new twilight point's original position.
  TTrueTypeFontGlyphPoint& P = Z.Unhinted[Index];
  const TTrueTypeFontByteCodeInterpreterVector F = GraphicsState.FreedomVector;
  const int32_t Dot = FreedomDotProjection();
  if (F.X != 0) P.X = WrapAdd32(P.X, MulDiv(Distance, F.X, Dot));
  if (F.Y != 0) P.Y = WrapAdd32(P.Y, MulDiv(Distance, F.Y, Dot));
}

int32_t TTrueTypeFontByteCodeInterpreter::RoundByState(int32_t Value) const {
  // Period, phase and threshold come from RTG, RTHG, RTDG, RUTG, RDTG, SROUND or S45ROUND; a
  // period of 0, set by ROFF, returns the value unchanged.
  const int64_t Period = GraphicsState.RoundPeriod;
  if (Period == 0) return Value;
  const int64_t Phase = GraphicsState.RoundPhase, Threshold = GraphicsState.RoundThreshold;
  auto Down = [&](int64_t R) {
    // Truncating division is used when RoundByDivision is set and for periods that are not
    // positive powers of two; otherwise the low bits are masked off.
    if (GraphicsState.RoundByDivision || Period < 0 || (Period & (Period - 1)) != 0) return R / Period * Period;
    return R & ~(Period - 1);
  };
  if (Value >= 0) {
    // Positive values add threshold minus phase, round down and add the phase back. With grid
    // rounding (64, 0, 32), 95 gives 127 & ~63 = 64, and 96 gives 128.
    const int64_t R = Down(Value + Threshold - Phase);
    // A positive value whose rounding would fall below zero lands on the phase instead, so
    // rounding never flips its sign; this can only happen when SROUND sets a negative threshold.
    if (Value != 0 && R < 0) return Wrap(Phase);
    return Wrap(R + Phase);
  }
  // Negative values are rounded by magnitude and negated, again never past the phase: with grid
  // rounding, -95 gives Down(32 + 95) = 64, so -64, and -20 gives 0.
  const int64_t R = Down(Threshold - int64_t(Value) - Phase);
  return Wrap(-Phase - std::max<int64_t>(R, 0));
}

void TTrueTypeFontByteCodeInterpreter::SetSuperRound(int32_t Selector, bool Diagonal) {
  // Bits 7..6 of the selector pick the period, bits 5..4 the phase in quarters of the period, and
  // bits 3..0 the threshold in eighths of the period less four eighths, where 0 means period − 1.
  static constexpr int32_t Periods[4] = {32, 64, 128, 64};
  int32_t Period = Periods[(Selector >> 6) & 3];
  // The diagonal variant scales the period down: 64 × 46341 >> 16 = 45.
  if (Diagonal) Period = (Period * 46341) >> 16;
  GraphicsState.RoundPeriod = Period;
  GraphicsState.RoundByDivision = Diagonal;
  GraphicsState.RoundPhase = (((Selector >> 4) & 3) * Period) >> 2;
  const int32_t Nibble = Selector & 15;
  // Example: selector 0x48 gives period 64, phase 0 and threshold (8 − 4) × 64 / 8 = 32, the same
  // as RTG.
  GraphicsState.RoundThreshold = Nibble == 0 ? Period - 1 : ((Nibble - 4) * Period) >> 3;
}

int32_t TTrueTypeFontByteCodeInterpreter::ReadControlValue(int32_t Index) const {
  // An entry outside the table reads as 0, as RCVT does.
  if (Index < 0 || static_cast<size_t>(Index) >= ControlValues.size()) return 0;
  return ControlValues[static_cast<size_t>(Index)];
}

// SPVTL, SFVTL and SDPVTL: the vector along (or, for odd opcodes, at a right
// angle to) the line from point p1 (popped first, zone ZP2) to point p2 (ZP1).
void TTrueTypeFontByteCodeInterpreter::SetVectorToLine(int32_t Opcode,
                                                      TTrueTypeFontByteCodeInterpreterVector& Vector,
                                                      bool Original) {
  const int32_t P1 = Pop();
  const int32_t P2 = Pop();
  TZone& Z1 = Zone(GraphicsState.ZP2);
  TZone& Z2 = Zone(GraphicsState.ZP1);
  CheckedPoint(Z1, P1);
  CheckedPoint(Z2, P2);
  auto Line = [&](const TTrueTypeFontGlyphPoint& A, const TTrueTypeFontGlyphPoint& B) {
    int64_t DX = int64_t(B.X) - A.X, DY = int64_t(B.Y) - A.Y;
    if (DX == 0 && DY == 0) {
      // Coincident points give no direction: take the x axis.
      DX = 16384;
    } else if (Opcode & 1) {
      // Odd opcodes turn the direction a quarter turn counterclockwise: (dx, dy) becomes (−dy,
      // dx).
      const int64_t T = DX;
      DX = -DY;
      DY = T;
    }
    return NormalizeVector(DX, DY);
  };
  // SDPVTL also takes the dual projection vector from the same two points' unhinted positions; the
  // main vector always comes from their current positions.
  if (Original) {
    GraphicsState.DualProjectionVector = Line(Z1.Unhinted[P1], Z2.Unhinted[P2]);
  }
  Vector = Line(Z1.Current[P1], Z2.Current[P2]);
}

// IUP: points not touched along the axis follow the touched points around
// them on their contour, interpolated between two touched neighbours (the
// ratio from the font-unit positions when known), or shifted like the nearer
// one when they lie outside them.
void TTrueTypeFontByteCodeInterpreter::InterpolateUntouched(bool AxisX) {
  TZone& Z = Zones[1];
  // Only the glyph zone is interpolated; with no points or no contours, nothing happens.
  if (Z.Count == 0 || Z.CountContours == 0) return;
  const uint32_t Touched = AxisX ? TouchedX : TouchedY;
  int32_t TTrueTypeFontGlyphPoint::*Coordinate = AxisX ? &TTrueTypeFontGlyphPoint::X : &TTrueTypeFontGlyphPoint::Y;
  // The last four points of the zone never belong to a contour here, because every contour end is
  // clamped below Outline.
  const int32_t Outline = Z.Count - 4 > 0 ? Z.Count - 4 : 0;
  // Interpolation ratios come from the font-unit positions when known.
  const TTrueTypeFontGlyphPoint* Reference = Z.Unscaled != nullptr ? Z.Unscaled : Z.Unhinted;
  auto Interpolate = [&](int32_t From, int32_t To, int32_t Ref1, int32_t Ref2) {
    // Points From .. To (inclusive, no wrap) between touched Ref1 and Ref2.
    if (From > To) return;
    // The touched pair is ordered by Reference coordinate, so O1, C1 and D1 belong to the lower
    // point of the pair in those coordinates.
    int32_t U1 = Reference[Ref1].*Coordinate, U2 = Reference[Ref2].*Coordinate;
    if (U1 > U2) {
      std::swap(U1, U2);
      std::swap(Ref1, Ref2);
    }
    const int32_t O1 = Z.Unhinted[Ref1].*Coordinate, O2 = Z.Unhinted[Ref2].*Coordinate;
    const int32_t C1 = Z.Current[Ref1].*Coordinate, C2 = Z.Current[Ref2].*Coordinate;
    // D1 and D2 are how far each touched point has moved so far; points outside the pair shift by
    // the move of the point on their side.
    const int32_t D1 = Wrap(int64_t(C1) - O1), D2 = Wrap(int64_t(C2) - O2);
    const int32_t Range = Wrap(int64_t(C2) - C1), UnscaledRange = Wrap(int64_t(U2) - U1);
    // Example: touched points at 0 and 1000 font units, now at 0 and 640, give Ratio = 640 × 65536
    // / 1000 = 41943, so a point at 500 units becomes 500 × 41943 / 65536 ≈ 320.
    const int32_t Ratio = UnscaledRange != 0 ? MulDiv(Range, 65536, UnscaledRange) : 0;
    for (int32_t I = From; I <= To; I++) {
      const int32_t O = Z.Unhinted[I].*Coordinate;
      int32_t V;
      // The outside test compares unhinted coordinates; only points strictly between the pair use
      // the ratio.
      if (O <= O1) {
        V = WrapAdd32(O, D1);
      } else if (O >= O2) {
        V = WrapAdd32(O, D2);
      } else if (C1 == C2 || U1 == U2) {
        V = C1;
      } else {
        // The ratio is taken once, in 16.16, for the whole stretch.
        V = WrapAdd32(C1, MulDiv(Wrap(int64_t(Reference[I].*Coordinate) - U1), Ratio, 65536));
      }
      Z.Current[I].*Coordinate = V;
    }
  };
  int32_t Start = 0;
  for (int32_t Contour = 0; Contour < Z.CountContours; Contour++) {
    const int64_t EndValue = Z.EndPointIndices[Contour];
    const int32_t First = Start;
    // A contour end at or beyond Outline stops at Outline − 1, and Start never passes Outline, so
    // later contours there come out empty.
    const int32_t End = static_cast<int32_t>(std::min<int64_t>(EndValue, Outline - 1));
    Start = static_cast<int32_t>(std::min<int64_t>(EndValue + 1, Outline));
    // Empty contours and contours lying wholly past the outline are skipped.
    if (End < First) continue;
    int32_t FirstTouched = First;
    while (FirstTouched <= End && !(Z.Current[FirstTouched].Flags & Touched)) FirstTouched++;
    // A contour with no touched point on this axis keeps its positions.
    if (FirstTouched > End) continue;
    int32_t Previous = FirstTouched;
    // Each run of untouched points between two consecutive touched ones is interpolated between
    // that pair.
    for (int32_t I = FirstTouched + 1; I <= End; I++) {
      if (Z.Current[I].Flags & Touched) {
        Interpolate(Previous + 1, I - 1, Previous, I);
        Previous = I;
      }
    }
    if (Previous == FirstTouched) {
      // One touched point: the whole contour shifts with it.
      const int32_t Shift = Wrap(int64_t(Z.Current[Previous].*Coordinate) - Z.Unhinted[Previous].*Coordinate);
      for (int32_t I = First; I <= End; I++) {
        if (I != Previous) Z.Current[I].*Coordinate = WrapAdd32(Z.Unhinted[I].*Coordinate, Shift);
      }
    } else {
      // The stretch from the last touched point around to the first.
      Interpolate(Previous + 1, End, Previous, FirstTouched);
      // Example: on contour 0..9 touched at 2 and 6, the loop handles 3..5, then 7..9 and 0..1 are
      // interpolated between 6 and 2 across the wrap.
      Interpolate(First, FirstTouched - 1, Previous, FirstTouched);
    }
  }
}

// SHP, SHC and SHZ: shift by the distance the reference point (RP2 in ZP1,
// or RP1 in ZP0 for odd opcodes) has moved so far. Mode 0 shifts Loop popped
// points, 1 a contour and 2 a whole zone.
void TTrueTypeFontByteCodeInterpreter::ShiftByReference(int32_t Opcode, int32_t Mode) {
  const int32_t RefZone = (Opcode & 1) ? GraphicsState.ZP0 : GraphicsState.ZP1;
  const int32_t RefPoint = (Opcode & 1) ? GraphicsState.RP1 : GraphicsState.RP2;
  // Mode 0 checks the loop count against the stack before popping anything, so a short stack makes
  // SHP do nothing.
  if (Mode == 0 && !LoopArgumentsPresent()) return;
  // The contour or zone number is checked first.
  int32_t Contour = 0, Which = 0;
  if (Mode == 1) {
    Contour = Pop();
    const TZone& Z = Zone(GraphicsState.ZP2);
    // The contour number is checked against the zone ZP2 selects, before the reference point is
    // checked.
    if (Contour < 0 || Contour >= Z.CountContours) HintingError("Contour range underflow");
  } else if (Mode == 2) {
    Which = Pop();
    // Zone number 2 passes this check but moves nothing further down.
    if (Which < 0 || Which > 2) HintingError("Zone range underflow");
  }
  TZone& RZ = Zone(RefZone);
  const TTrueTypeFontGlyphPoint& Ref = CheckedPoint(RZ, RefPoint);
  // D is how far the reference point has moved so far along the projection vector, its current
  // position minus its unhinted one.
  const int32_t D = Project(int64_t(Ref.X) - RZ.Unhinted[RefPoint].X, int64_t(Ref.Y) - RZ.Unhinted[RefPoint].Y);
  if (Mode == 0) {
    TZone& Z = Zone(GraphicsState.ZP2);
    // Each of the Loop popped points is checked, moved by D and touched; afterwards the loop count
    // returns to 1.
    for (int32_t K = GraphicsState.Loop; K > 0; K--) {
      const int32_t P = Pop();
      CheckedPoint(Z, P);
      MovePoint(Z, P, D, true);
    }
    GraphicsState.Loop = 1;
    return;
  }
  if (Mode == 1) {
    TZone& Z = Zone(GraphicsState.ZP2);
    // Contour k covers end[k−1] + 1 through end[k], and its last point is clamped to the zone's
    // final point.
    const int64_t First = Contour == 0 ? 0 : int64_t(Z.EndPointIndices[Contour - 1]) + 1;
    const int64_t Last = std::min<int64_t>(Z.EndPointIndices[Contour], int64_t(Z.Count) - 1);
    for (int64_t I = First; I <= Last; I++) {
      const int32_t P = static_cast<int32_t>(I);
      // When the reference point lies in the same zone, it is skipped so it keeps its own
      // position.
      if (&Z == &RZ && P == RefPoint) continue;
      MovePoint(Z, P, D, true);
    }
    return;
  }
  if (Which == 2) return;  // no such zone: nothing moves
  TZone& Z = Zones[Which];
  // The glyph zone's phantom points stay; the twilight zone shifts whole.
  int64_t Count = Z.Count;
  if (Which == 1) {
    // In the glyph zone, points move only up to the last contour's end, clamped to the zone; with
    // no contours, nothing moves.
    Count = Z.CountContours > 0 ? std::min<int64_t>(int64_t(Z.EndPointIndices[Z.CountContours - 1]) + 1, Z.Count) : 0;
  }
  for (int64_t I = 0; I < Count; I++) {
    const int32_t P = static_cast<int32_t>(I);
    if (&Z == &RZ && P == RefPoint) continue;
    // SHZ moves points without setting touched flags, so a later IUP still interpolates them.
    MovePoint(Z, P, D, false);
  }
}

void TTrueTypeFontByteCodeInterpreter::Delta(int32_t Opcode) {
  // A count larger than the pairs on the stack (a miscounted program) takes
  // the pairs that are there and leaves the stack empty.
  const int32_t Count = Pop();
  // DELTAP1..3 (0x5D, 0x71, 0x72) move points, and DELTAC1..3 (0x73..0x75) change control values;
  // Range adds 0, 16 or 32 to the delta base for the first, second and third of each kind.
  const bool Points = Opcode == 0x5D || Opcode == 0x71 || Opcode == 0x72;
  const int32_t Range = (Opcode == 0x5D || Opcode == 0x73) ? 0 : ((Opcode == 0x71 || Opcode == 0x74) ? 16 : 32);
  const int32_t Scaled = ScaledPixelsPerEm;
  // Point deltas compare against the truncated pixel size and control value deltas against the
  // rounded one: a scaled size of 800 (12.5 px) gives 12 for points and 13 for control values.
  const int64_t PixelsPerEm = Points ? (Scaled >> 6) : ((int64_t(Scaled) + 32) >> 6);
  const int32_t Shift = std::clamp(GraphicsState.DeltaShift, 0, 30);
  for (int32_t K = 0; K < Count; K++) {
    if (StackDepth < 2) {
      StackDepth = 0;
      break;
    }
    const int32_t Target = Pop();
    const int32_t Argument = Pop();
    // The argument's bits 7..4 give the size offset from the base, and bits 3..0 the step: 0..7
    // become −8..−1 and 8..15 become +1..+8, so no step is zero.
    const int64_t AtSize = int64_t(GraphicsState.DeltaBase) + Range + ((Argument >> 4) & 15);
    if (AtSize != PixelsPerEm) continue;
    int32_t Steps = (Argument & 15) - 8;
    if (Steps >= 0) Steps++;
    // Each step is 1/2^Shift of a pixel: with shift 3, nibble 9 gives step +2, which moves 2 × 64
    // / 8 = 16, a quarter pixel.
    const int32_t Move = static_cast<int32_t>(int64_t(Steps) * 64 / (int64_t(1) << Shift));
    if (Points) {
      TZone& Z = Zone(GraphicsState.ZP0);
      if (Target < 0 || Target >= Z.Count) continue;  // a missing point is skipped
      MovePoint(Z, Target, Move, true);
    } else if (Target >= 0 && static_cast<size_t>(Target) < ControlValues.size()) {
      ControlValues[static_cast<size_t>(Target)] = WrapAdd32(ControlValues[static_cast<size_t>(Target)], Move);
      PreparedStateChanged = true;
    }
  }
}

void TTrueTypeFontByteCodeInterpreter::Run(const uint8_t* Code, int64_t Length) {
  // CALL and LOOPCALL switch Code and Length to the function body, and ENDF switches them back, so
  // nested code runs in this one loop without recursion.
  TTrueTypeFontByteCodeInterpreterGraphicsState& GS = GraphicsState;
  int32_t* const S = Stack.data();
  const int32_t StackLength = static_cast<int32_t>(Stack.size());
  // CallDepth counts this run's frames in CallStack. Steps counts every instruction executed,
  // function bodies included, against MaxSteps.
  int32_t CallDepth = 0;
  int32_t Steps = 0;
  int64_t Position = 0;
  auto SetAxes = [&](bool Projection, bool Freedom, int32_t Opcode) {
    // Even opcodes name the y axis, odd ones the x axis.
    const TTrueTypeFontByteCodeInterpreterVector Axis =
        (Opcode & 1) ? TTrueTypeFontByteCodeInterpreterVector{16384, 0} : TTrueTypeFontByteCodeInterpreterVector{0, 16384};
    // Setting the projection vector also sets the dual one, so original distances are then
    // measured along the same axis.
    if (Projection) GS.ProjectionVector = GS.DualProjectionVector = Axis;
    if (Freedom) GS.FreedomVector = Axis;
  };
  // The helpers take the code and position by value, so that the loop keeps
  // them in registers.
  auto PushValues = [&](const uint8_t* Code, int64_t Length, int64_t At, int32_t Count, bool Words) {
    // Data running past the end, or more values than the stack can take, raises an error before
    // any value is pushed.
    if (At + int64_t(Count) * (Words ? 2 : 1) > Length) HintingError("Insufficient data");
    if (StackDepth + Count > StackLength) HintingError("Stack overflow");
    for (int32_t K = 0; K < Count; K++) {
      // Words are read big-endian and sign-extended from 16 bits, while bytes stay unsigned: 0xFF
      // pushes 255, but 0xFF 0xFF pushes −1.
      S[StackDepth++] = Words ? static_cast<int16_t>((Code[At + 2 * K] << 8) | Code[At + 2 * K + 1])
                              : static_cast<int32_t>(Code[At + K]);
    }
    return At + int64_t(Count) * (Words ? 2 : 1);
  };
  // Skips from the IF or ELSE at Position to the matching ELSE (when
  // StopAtElse) or EIF and answers the position after it.
  auto SkipConditional = [](const uint8_t* Code, int64_t Length, int64_t Position, bool StopAtElse,
                            const char* Unbalanced) {
    // Level counts IF nesting so that inner ELSE and EIF are passed over; steps go by
    // InstructionLength so push data is never read as opcodes.
    int32_t Level = 1;
    int64_t At = Position + 1;
    while (At < Length) {
      const uint8_t Opcode = Code[At];
      const int64_t Size = InstructionLength(Code, Length, At);
      // Truncated push data ends the scan, which then reports the unbalanced conditional.
      if (Size == 0) break;
      if (Opcode == opIF) {
        Level++;
      } else if (Opcode == opEIF) {
        if (--Level == 0) return At + 1;
      } else if (Opcode == opELSE && Level == 1 && StopAtElse) {
        return At + 1;
      }
      At += Size;
    }
    HintingError(Unbalanced);
  };
  // Enters a function: the caller then runs its body from its start.
  auto Call = [&](int32_t Function, int32_t Count, const uint8_t* Code, int64_t Length,
                  int64_t Position) -> const TTrueTypeFontByteCodeInterpreterFunction& {
    // The function number must name a slot that FDEF has filled.
    if (Function < 0 || static_cast<size_t>(Function) >= Functions.size() ||
        Functions[static_cast<size_t>(Function)].Code == nullptr) {
      HintingError("Undefined function");
    }
    // Nesting is capped at MaxCallDepth, so a font's recursion raises an error rather than growing
    // without bound.
    if (CallDepth >= MaxCallDepth) HintingError("Call stack overflow");
    const TTrueTypeFontByteCodeInterpreterFunction& F = Functions[static_cast<size_t>(Function)];
    // The frame keeps the caller's code and length, the position after the call instruction, and
    // the repetitions left; ENDF uses it to repeat the body or return.
    CallStack[CallDepth++] = TCallFrame{Code, Length, Position + 1, F.Code, F.Length, Count};
    return F;
  };

  // Positions are 64-bit, so a jump before the start or past the end simply ends the loop.
  while (Position >= 0 && Position < Length) {
    // The step cap makes a program that jumps backwards forever raise an error.
    if (++Steps >= MaxSteps) HintingError("Too many steps");
    const uint8_t Opcode = Code[Position];
    const uint8_t Needed = PopCounts[Opcode];
    // PopCounts gates every opcode: unimplemented ones fail, and the fixed entry count is checked
    // here, so many cases below read S directly without their own underflow check.
    if (Needed == 255) HintingError("Unimplemented instruction");
    if (Needed > StackDepth) HintingError("Stack underflow");
    // Next defaults to the following byte; jumps, skips, pushes, calls, FDEF and ENDF replace it.
    int64_t Next = Position + 1;
    switch (Opcode) {
      case 0x00: case 0x01: SetAxes(true, true, Opcode); break;   // SVTCA
      case 0x02: case 0x03: SetAxes(true, false, Opcode); break;  // SPVTCA
      case 0x04: case 0x05: SetAxes(false, true, Opcode); break;  // SFVTCA
      case 0x06: case 0x07:  // SPVTL
        SetVectorToLine(Opcode, GS.ProjectionVector, false);
        // SPVTL also sets the dual vector, so original distances follow the new projection.
        GS.DualProjectionVector = GS.ProjectionVector;
        break;
      case 0x08: case 0x09: SetVectorToLine(Opcode, GS.FreedomVector, false); break;  // SFVTL
      case 0x86: case 0x87: SetVectorToLine(Opcode, GS.ProjectionVector, true); break;  // SDPVTL
      case 0x0A: case 0x0B: {  // SPVFS, SFVFS
        // The components are taken as 16-bit 2.14 values and normalized again, so a non-unit
        // vector from the program is accepted.
        const int32_t Y = static_cast<int16_t>(Pop());
        const int32_t X = static_cast<int16_t>(Pop());
        const TTrueTypeFontByteCodeInterpreterVector V = NormalizeVector(X, Y);
        if (Opcode == 0x0A) {
          GS.ProjectionVector = GS.DualProjectionVector = V;
        } else {
          GS.FreedomVector = V;
        }
        break;
      }
      case 0x0C: case 0x0D: {  // GPV, GFV
        const TTrueTypeFontByteCodeInterpreterVector V = Opcode == 0x0C ? GS.ProjectionVector : GS.FreedomVector;
        // X is pushed first, so Y ends up on top.
        Push(V.X);
        Push(V.Y);
        break;
      }
      case 0x0E: GS.FreedomVector = GS.ProjectionVector; break;  // SFVTPV
      case 0x0F: {  // ISECT
        // Entries come off in reverse order: the end points of line B (zone ZP0) first, then those
        // of line A (zone ZP1), then the point to place (zone ZP2).
        const int32_t B1 = Pop(), B0 = Pop(), A1 = Pop(), A0 = Pop(), P = Pop();
        TZone& ZA = Zone(GS.ZP1);
        TZone& ZB = Zone(GS.ZP0);
        TZone& ZP = Zone(GS.ZP2);
        const TTrueTypeFontGlyphPoint PA0 = CheckedPoint(ZA, A0), PA1 = CheckedPoint(ZA, A1);
        const TTrueTypeFontGlyphPoint PB0 = CheckedPoint(ZB, B0), PB1 = CheckedPoint(ZB, B1);
        TTrueTypeFontGlyphPoint& Point = CheckedPoint(ZP, P);
        const int64_t DAX = int64_t(PA1.X) - PA0.X, DAY = int64_t(PA1.Y) - PA0.Y;
        const int64_t DBX = int64_t(PB1.X) - PB0.X, DBY = int64_t(PB1.Y) - PB0.Y;
        // Determinant and numerator in 26.6 (each product divided by 64).
        const double Determinant = (static_cast<double>(DAX) * DBY - static_cast<double>(DAY) * DBX) / 64.0;
        // A determinant below 128 in 26.6 marks nearly parallel lines; the point then goes to the
        // average of the four end points.
        if (std::fabs(Determinant) < 128.0) {
          Point.X = Wrap((int64_t(PA0.X) + PA1.X + PB0.X + PB1.X) >> 2);
          Point.Y = Wrap((int64_t(PA0.Y) + PA1.Y + PB0.Y + PB1.Y) >> 2);
        } else {
          const double DX = static_cast<double>(PB0.X) - PA0.X, DY = static_cast<double>(PB0.Y) - PA0.Y;
          // T is the parameter along line A at which the lines cross, found from cross products;
          // the resulting position is rounded and clamped into 32 bits.
          const double T = (DX * static_cast<double>(DBY) - DY * static_cast<double>(DBX)) / 64.0 / Determinant;
          const double X = std::nearbyint(PA0.X + T * static_cast<double>(DAX));
          const double Y = std::nearbyint(PA0.Y + T * static_cast<double>(DAY));
          Point.X = static_cast<int32_t>(std::clamp(X, -2147483648.0, 2147483647.0));
          Point.Y = static_cast<int32_t>(std::clamp(Y, -2147483648.0, 2147483647.0));
        }
        // The placed point counts as touched on both axes.
        Point.Flags |= TouchedX | TouchedY;
        break;
      }
      // Reference points and zone pointers are stored unchecked; Zone and CheckedPoint check them
      // when they are used.
      case 0x10: GS.RP0 = Pop(); break;
      case 0x11: GS.RP1 = Pop(); break;
      case 0x12: GS.RP2 = Pop(); break;
      case 0x13: GS.ZP0 = Pop(); break;
      case 0x14: GS.ZP1 = Pop(); break;
      case 0x15: GS.ZP2 = Pop(); break;
      case 0x16: GS.ZP0 = GS.ZP1 = GS.ZP2 = Pop(); break;  // SZPS
      case 0x17: {  // SLOOP
        // A count of 0 makes the next loop instruction do nothing; fonts
        // use it (DejaVu Sans does), so only a negative count is an error.
        const int32_t Count = Pop();
        if (Count < 0) HintingError("Invalid data");
        GS.Loop = Count;
        break;
      }
      // RTG, RTHG, RTDG, RUTG and RDTG each set the period, phase and threshold RoundByState uses;
      // RUTG's threshold of 63 rounds any fraction up, and RDTG's 0 rounds it down.
      case 0x18: GS.RoundPeriod = 64; GS.RoundPhase = 0; GS.RoundThreshold = 32; GS.RoundByDivision = false; break;
      case 0x19: GS.RoundPeriod = 64; GS.RoundPhase = 32; GS.RoundThreshold = 32; GS.RoundByDivision = false; break;
      case 0x3D: GS.RoundPeriod = 32; GS.RoundPhase = 0; GS.RoundThreshold = 16; GS.RoundByDivision = false; break;
      case 0x7C: GS.RoundPeriod = 64; GS.RoundPhase = 0; GS.RoundThreshold = 63; GS.RoundByDivision = false; break;
      case 0x7D: GS.RoundPeriod = 64; GS.RoundPhase = 0; GS.RoundThreshold = 0; GS.RoundByDivision = false; break;
      case 0x7A: GS.RoundPeriod = 0; GS.RoundByDivision = false; break;  // ROFF
      // SROUND and S45ROUND decode the popped selector through SetSuperRound.
      case 0x76: SetSuperRound(Pop(), false); break;
      case 0x77: SetSuperRound(Pop(), true); break;
      case 0x1A: GS.MinimumDistance = Pop(); break;
      // An ELSE reached by execution means the IF branch ran, so the else part is skipped to just
      // past its EIF.
      case 0x1B: Next = SkipConditional(Code, Length, Position, false, "Unbalanced ELSE"); break;  // ELSE reached by execution
      case 0x59: break;  // EIF
      case 0x58:  // IF
        // A false IF skips to just past the matching ELSE or EIF; the EIF above has no effect of
        // its own.
        if (Pop() == 0) Next = SkipConditional(Code, Length, Position, true, "Unbalanced IF");
        break;
      // The offset is relative to the JMPR byte itself: JMPR with 5 continues at Position + 5.
      case 0x1C: Next = Position + Pop(); break;  // JMPR
      case 0x78: case 0x79: {  // JROT, JROF
        const int32_t Condition = Pop();
        const int32_t Offset = Pop();
        // JROT jumps on a nonzero condition and JROF on zero; the condition is on top, with the
        // offset beneath it.
        if ((Condition != 0) == (Opcode == 0x78)) Next = Position + Offset;
        break;
      }
      // The cut-ins are stored as given, in 26.6.
      case 0x1D: GS.ControlValueCutIn = Pop(); break;
      case 0x1E: GS.SingleWidthCutIn = Pop(); break;
      // SSW takes its value in font units and scales it like the control values.
      case 0x1F: GS.SingleWidthValue = Font.Scale(Pop()); break;
      case 0x20: {  // DUP
        // PopCounts has already guaranteed one entry; Push raises an error if the stack is full.
        const int32_t V = S[StackDepth - 1];
        Push(V);
        break;
      }
      // POP, CLEAR and SWAP rely on the PopCounts check for their entries.
      case 0x21: StackDepth--; break;
      case 0x22: StackDepth = 0; break;
      case 0x23: std::swap(S[StackDepth - 1], S[StackDepth - 2]); break;
      // DEPTH pushes the count taken before the push itself.
      case 0x24: Push(StackDepth); break;
      case 0x25: case 0x26: {  // CINDEX, MINDEX
        const int32_t K = Pop();
        // K counts from the top, where 1 is the top entry. Example: on [10, 20, 30] with K = 3,
        // CINDEX pushes 10, and MINDEX gives [20, 30, 10].
        if (K < 1 || K > StackDepth) HintingError("Invalid data");
        const int32_t At = StackDepth - K;
        const int32_t V = S[At];
        if (Opcode == 0x26) {
          // MINDEX slides the entries above the chosen one down by one and puts the chosen one on
          // top.
          std::memmove(S + At, S + At + 1, sizeof(int32_t) * static_cast<size_t>(K - 1));
          S[StackDepth - 1] = V;
        } else {
          Push(V);
        }
        break;
      }
      case 0x8A: {  // ROLL
        // ROLL moves the third entry to the top: [a, b, c] becomes [b, c, a].
        const int32_t A = S[StackDepth - 3];
        S[StackDepth - 3] = S[StackDepth - 2];
        S[StackDepth - 2] = S[StackDepth - 1];
        S[StackDepth - 1] = A;
        break;
      }
      case 0x27: {  // ALIGNPTS
        const int32_t P2 = Pop();
        const int32_t P1 = Pop();
        TZone& Z1 = Zone(GS.ZP1);
        TZone& Z0 = Zone(GS.ZP0);
        const TTrueTypeFontGlyphPoint A = CheckedPoint(Z1, P1);
        const TTrueTypeFontGlyphPoint B = CheckedPoint(Z0, P2);
        // Both points move halfway towards each other, to the midpoint of their projections; the
        // shift rounds an odd distance toward minus infinity.
        const int32_t Half = Project(int64_t(B.X) - A.X, int64_t(B.Y) - A.Y) >> 1;
        MovePoint(Z1, P1, Half, true);
        MovePoint(Z0, P2, Wrap(-int64_t(Half)), true);
        break;
      }
      case 0x29: {  // UTP
        const int32_t P = Pop();
        TZone& Z = Zone(GS.ZP0);
        TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z, P);
        // UTP clears the touched flag only on the axes the freedom vector can move.
        if (GS.FreedomVector.X != 0) Point.Flags &= ~TouchedX;
        if (GS.FreedomVector.Y != 0) Point.Flags &= ~TouchedY;
        break;
      }
      case 0x2A: {  // LOOPCALL
        const int32_t Function = Pop();
        const int32_t Count = Pop();
        // LOOPCALL with a count of 0 does nothing, and a negative count runs the function once.
        if (Count != 0) {
          const TTrueTypeFontByteCodeInterpreterFunction& F = Call(Function, Count < 0 ? 1 : Count, Code, Length, Position);
          // Execution continues at the body's first byte; the frame holds the way back.
          Code = F.Code;
          Length = F.Length;
          Next = 0;
        }
        break;
      }
      case 0x2B: {  // CALL
        const TTrueTypeFontByteCodeInterpreterFunction& F = Call(Pop(), 1, Code, Length, Position);
        Code = F.Code;
        Length = F.Length;
        Next = 0;
        break;
      }
      case 0x2C: {  // FDEF
        const int32_t Function = Pop();
        if (Function < 0 || static_cast<size_t>(Function) >= Functions.size()) HintingError("Invalid reference");
        // The body is scanned without running it, up to the next ENDF; push data is stepped over,
        // and a nested FDEF or a missing ENDF raises an error.
        int64_t At = Position + 1;
        for (;;) {
          if (At >= Length) HintingError("Unbalanced FDEF");
          const uint8_t Inner = Code[At];
          if (Inner == opFDEF) HintingError("Nested FDEF");
          if (Inner == opENDF) break;
          const int64_t Size = InstructionLength(Code, Length, At);
          if (Size == 0) HintingError("Unbalanced FDEF");
          At += Size;
        }
        // The record points into the defining program's bytes, ENDF included, and so depends on
        // those bytes staying alive. FDEF at 10 with ENDF at 14 gives a length of 4 starting at
        // 11.
        Functions[static_cast<size_t>(Function)] =
            TTrueTypeFontByteCodeInterpreterFunction{Code + Position + 1, static_cast<uint32_t>(At + 1 - (Position + 1))};
        // The program continues after the ENDF, so the body does not run now.
        Next = At + 1;
        break;
      }
      case 0x2D: {  // ENDF
        // ENDF outside any function raises an error.
        if (CallDepth == 0) HintingError("Call stack underflow");
        TCallFrame& Frame = CallStack[CallDepth - 1];
        // A LOOPCALL repetition reruns the body from its start, and the last one returns to the
        // byte after the call.
        if (--Frame.Remaining > 0) {
          Next = 0;
        } else {
          CallDepth--;
          Code = Frame.Code;
          Length = Frame.Length;
          Next = Frame.ReturnPosition;
        }
        break;
      }
      // IDEF always raises an error.
      case 0x89: HintingError("Unsupported IDEF instruction");
      case 0x2E: case 0x2F: {  // MDAP
        const int32_t P = Pop();
        TZone& Z = Zone(GS.ZP0);
        const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z, P);
        int32_t Distance = 0;
        // MDAP[1] rounds the point's current projection and moves the point by the difference;
        // MDAP[0] moves it by 0, which only touches it. Both make it RP0 and RP1.
        if (Opcode & 1) {
          const int32_t Current = Project(Point.X, Point.Y);
          Distance = Wrap(int64_t(RoundByState(Current)) - Current);
        }
        MovePoint(Z, P, Distance, true);
        GS.RP0 = GS.RP1 = P;
        break;
      }
      // 0x30 interpolates along y and 0x31 along x.
      case 0x30: case 0x31: InterpolateUntouched(Opcode == 0x31); break;  // IUP
      case 0x32: case 0x33: ShiftByReference(Opcode, 0); break;          // SHP
      case 0x34: case 0x35: ShiftByReference(Opcode, 1); break;          // SHC
      case 0x36: case 0x37: ShiftByReference(Opcode, 2); break;          // SHZ
      case 0x38: {  // SHPIX
        // The amount is popped before the loop check, so a short stack still loses the amount.
        const int32_t Amount = Pop();
        if (!LoopArgumentsPresent()) break;
        // The shift is the amount along the freedom vector as is, without correction for the
        // projection: 64 with freedom (11585, 11585) moves each axis by 45.
        const int32_t DX = MulFix14(Amount, GS.FreedomVector.X), DY = MulFix14(Amount, GS.FreedomVector.Y);
        TZone& Z = Zone(GS.ZP2);
        for (int32_t K = GS.Loop; K > 0; K--) {
          const int32_t P = Pop();
          TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z, P);
          if (GS.FreedomVector.X != 0) {
            Point.X = WrapAdd32(Point.X, DX);
            Point.Flags |= TouchedX;
          }
          if (GS.FreedomVector.Y != 0) {
            Point.Y = WrapAdd32(Point.Y, DY);
            Point.Flags |= TouchedY;
          }
        }
        GS.Loop = 1;
        break;
      }
      case 0x39: {  // IP
        // Each of the Loop points keeps its original fraction of the distance from RP1 (zone ZP0)
        // to RP2 (zone ZP1).
        if (!LoopArgumentsPresent()) break;
        TZone& Z0 = Zone(GS.ZP0);
        TZone& Z1 = Zone(GS.ZP1);
        TZone& Z2 = Zone(GS.ZP2);
        const TTrueTypeFontGlyphPoint& Base = CheckedPoint(Z0, GS.RP1);
        const TTrueTypeFontGlyphPoint& Far = CheckedPoint(Z1, GS.RP2);
        // Only the ratio of the original distances matters: on the glyph
        // zone they are taken in font units, unscaled.
        const bool Unscaled = GS.ZP2 == 1 && UseUnscaled(GS.ZP0, GS.ZP1);
        const TTrueTypeFontGlyphPoint& OriginalBase = Z0.Unhinted[GS.RP1];
        auto Original = [&](TZone& Z, int32_t P) {
          if (Unscaled) return UnscaledDistance(P, GS.RP1);
          return DualProject(int64_t(Z.Unhinted[P].X) - OriginalBase.X, int64_t(Z.Unhinted[P].Y) - OriginalBase.Y);
        };
        // OldRange is measured on the original positions and CurrentRange on the hinted ones; each
        // point's new distance from the base is its original distance × CurrentRange / OldRange.
        const int32_t OldRange = Original(Z1, GS.RP2);
        const int32_t CurrentRange = Project(int64_t(Far.X) - Base.X, int64_t(Far.Y) - Base.Y);
        // Base's coordinates are copied because MovePoint changes Base when a popped point is RP1
        // itself.
        const int32_t BaseX = Base.X, BaseY = Base.Y;
        for (int32_t K = GS.Loop; K > 0; K--) {
          const int32_t P = Pop();
          const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z2, P);
          const int32_t OriginalDistance = Original(Z2, P);
          const int32_t CurrentDistance = Project(int64_t(Point.X) - BaseX, int64_t(Point.Y) - BaseY);
          int32_t NewDistance = 0;
          // A point at original distance 0 is moved onto the base; when OldRange is 0, a point
          // keeps its current distance. Example: range 1000 now 1280 moves a point originally 250
          // away to 320.
          if (OriginalDistance != 0) {
            NewDistance = OldRange != 0 ? MulDiv(OriginalDistance, CurrentRange, OldRange) : CurrentDistance;
          }
          MovePoint(Z2, P, Wrap(int64_t(NewDistance) - CurrentDistance), true);
        }
        GS.Loop = 1;
        break;
      }
      case 0x3A: case 0x3B: {  // MSIRP
        const int32_t Distance = Pop();
        const int32_t P = Pop();
        TZone& Z0 = Zone(GS.ZP0);
        TZone& Z1 = Zone(GS.ZP1);
        CheckedPoint(Z0, GS.RP0);
        CheckedPoint(Z1, P);
        // For a twilight target, the point's original and current positions are first set at the
        // distance from RP0 along the freedom vector.
        if (GS.ZP1 == 0) {
          // A twilight point is created at the distance from RP0.
          Z1.Unhinted[P] = Z0.Unhinted[GS.RP0];
          MoveUnhinted(Z1, P, Distance);
          Z1.Current[P].X = Z1.Unhinted[P].X;
          Z1.Current[P].Y = Z1.Unhinted[P].Y;
        }
        const TTrueTypeFontGlyphPoint& R = Z0.Current[GS.RP0];
        const TTrueTypeFontGlyphPoint& Point = Z1.Current[P];
        // The move makes the point's projected distance from RP0 exactly Distance, with no
        // rounding and no cut-in.
        const int32_t Current = Project(int64_t(Point.X) - R.X, int64_t(Point.Y) - R.Y);
        MovePoint(Z1, P, Wrap(int64_t(Distance) - Current), true);
        // RP1 becomes the old RP0 and RP2 the moved point; MSIRP[1] also makes that point RP0.
        GS.RP1 = GS.RP0;
        GS.RP2 = P;
        if (Opcode & 1) GS.RP0 = P;
        break;
      }
      case 0x3C: {  // ALIGNRP
        if (!LoopArgumentsPresent()) break;
        TZone& Z0 = Zone(GS.ZP0);
        TZone& Z1 = Zone(GS.ZP1);
        const TTrueTypeFontGlyphPoint& R = CheckedPoint(Z0, GS.RP0);
        // RP0's coordinates are copied because a popped point may be RP0 itself.
        const int32_t RX = R.X, RY = R.Y;
        for (int32_t K = GS.Loop; K > 0; K--) {
          const int32_t P = Pop();
          const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z1, P);
          // Each point moves by minus its projected distance from RP0, so it lands on RP0's
          // projection.
          MovePoint(Z1, P, Wrap(-int64_t(Project(int64_t(Point.X) - RX, int64_t(Point.Y) - RY))), true);
        }
        GS.Loop = 1;
        break;
      }
      case 0x3E: case 0x3F: {  // MIAP
        const int32_t Entry = Pop();
        const int32_t P = Pop();
        TZone& Z = Zone(GS.ZP0);
        CheckedPoint(Z, P);
        // A control value entry outside the table reads as 0.
        int32_t Distance = ReadControlValue(Entry);
        // In the twilight zone, the point's original and current positions are first set at the
        // control value along the freedom vector from the origin.
        if (GS.ZP0 == 0) {
          Z.Unhinted[P].X = MulFix14(Distance, GS.FreedomVector.X);
          Z.Unhinted[P].Y = MulFix14(Distance, GS.FreedomVector.Y);
          Z.Current[P].X = Z.Unhinted[P].X;
          Z.Current[P].Y = Z.Unhinted[P].Y;
        }
        const int32_t Current = Project(Z.Current[P].X, Z.Current[P].Y);
        if (Opcode & 1) {
          // With rounding, a control value farther than the cut-in from the current position is
          // replaced by that position: with cut-in 68, value 300 and current 200, 200 is used and
          // then rounded.
          if (std::llabs(int64_t(Distance) - Current) > GS.ControlValueCutIn) Distance = Current;
          Distance = RoundByState(Distance);
        }
        MovePoint(Z, P, Wrap(int64_t(Distance) - Current), true);
        GS.RP0 = GS.RP1 = P;
        break;
      }
      case 0x40: case 0x41: {  // NPUSHB, NPUSHW
        if (Position + 1 >= Length) HintingError("Insufficient data");
        // The count byte is read only after checking it exists; PushValues checks the data after
        // it.
        Next = PushValues(Code, Length, Position + 2, Code[Position + 1], Opcode == 0x41);
        break;
      }
      case 0x42: {  // WS
        const int32_t Value = Pop();
        const int32_t Index = Pop();
        // WS and RS both raise an error for a storage index out of range, whereas control value
        // writes and reads outside the table are tolerated.
        if (Index < 0 || static_cast<size_t>(Index) >= Storage.size()) HintingError("Invalid data");
        Storage[static_cast<size_t>(Index)] = Value;
        PreparedStateChanged = true;
        break;
      }
      case 0x43: {  // RS
        const int32_t Index = Pop();
        if (Index < 0 || static_cast<size_t>(Index) >= Storage.size()) HintingError("Invalid data");
        Push(Storage[static_cast<size_t>(Index)]);
        break;
      }
      case 0x44: case 0x70: {  // WCVTP, WCVTF
        int32_t Value = Pop();
        const int32_t Index = Pop();
        // WCVTF takes font units and scales them, while WCVTP takes pixels as given; a write
        // outside the table is dropped.
        if (Opcode == 0x70) Value = Font.Scale(Value);
        if (Index >= 0 && static_cast<size_t>(Index) < ControlValues.size()) {
          ControlValues[static_cast<size_t>(Index)] = Value;
          PreparedStateChanged = true;
        }
        break;
      }
      case 0x45: Push(ReadControlValue(Pop())); break;  // RCVT
      case 0x46: case 0x47: {  // GC
        const int32_t P = Pop();
        TZone& Z = Zone(GS.ZP2);
        const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z, P);
        // GC[0] pushes the current position projected on the projection vector, and GC[1] the
        // unhinted position on the dual vector.
        Push(Opcode == 0x46 ? Project(Point.X, Point.Y) : DualProject(Z.Unhinted[P].X, Z.Unhinted[P].Y));
        break;
      }
      case 0x48: {  // SCFS
        const int32_t Value = Pop();
        const int32_t P = Pop();
        TZone& Z = Zone(GS.ZP2);
        const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z, P);
        // The point moves so that its projection equals Value; in the twilight zone its original
        // position follows, so later original distances see the new place.
        MovePoint(Z, P, Wrap(int64_t(Value) - Project(Point.X, Point.Y)), true);
        if (GS.ZP2 == 0) {
          Z.Unhinted[P].X = Z.Current[P].X;
          Z.Unhinted[P].Y = Z.Current[P].Y;
        }
        break;
      }
      case 0x49: case 0x4A: {  // MD
        // The first point popped is K (zone ZP1) and the second L (zone ZP0); the result is L's
        // position minus K's, current for 0x49 and original for 0x4A.
        const int32_t K = Pop();
        const int32_t L = Pop();
        if (Opcode == 0x49) {
          TZone& Z0 = Zone(GS.ZP0);
          TZone& Z1 = Zone(GS.ZP1);
          const TTrueTypeFontGlyphPoint& A = CheckedPoint(Z0, L);
          const TTrueTypeFontGlyphPoint& B = CheckedPoint(Z1, K);
          Push(Project(int64_t(A.X) - B.X, int64_t(A.Y) - B.Y));
        } else {
          Push(OriginalDistance(GS.ZP0, L, GS.ZP1, K));
        }
        break;
      }
      // MPPEM and MPS both push the scaled size rounded to whole pixels: 800 (12.5 px) gives 13.
      case 0x4B: case 0x4C: Push((ScaledPixelsPerEm + 32) >> 6); break;  // MPPEM, MPS
      case 0x4D: GS.AutoFlip = true; break;
      case 0x4E: GS.AutoFlip = false; break;
      case 0x4F: break;  // DEBUG
      // Each comparison replaces the second entry by 1 or 0 and drops the top, so a b LT leaves a
      // < b.
      case 0x50: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] < B; break; }
      case 0x51: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] <= B; break; }
      case 0x52: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] > B; break; }
      case 0x53: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] >= B; break; }
      case 0x54: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] == B; break; }
      case 0x55: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] != B; break; }
      // ODD and EVEN round by the current state and look at bits 6 and lower of the result; with
      // grid rounding, 96 rounds to 128, which is EVEN.
      case 0x56: S[StackDepth - 1] = (RoundByState(S[StackDepth - 1]) & 127) == 64; break;  // ODD
      case 0x57: S[StackDepth - 1] = (RoundByState(S[StackDepth - 1]) & 127) == 0; break;   // EVEN
      // AND, OR and NOT treat every nonzero value as true and push 1 or 0.
      case 0x5A: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] != 0 && B != 0; break; }
      case 0x5B: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] != 0 || B != 0; break; }
      case 0x5C: S[StackDepth - 1] = S[StackDepth - 1] == 0; break;
      case 0x5D: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: Delta(Opcode); break;
      // SDB and SDS store their values unchecked; Delta clamps the shift to 0..30 when it uses it.
      case 0x5E: GS.DeltaBase = Pop(); break;
      case 0x5F: GS.DeltaShift = Pop(); break;
      case 0x60: { const int32_t B = Pop(); S[StackDepth - 1] = WrapAdd32(S[StackDepth - 1], B); break; }
      case 0x61: { const int32_t B = Pop(); S[StackDepth - 1] = Wrap(int64_t(S[StackDepth - 1]) - B); break; }
      case 0x62: {  // DIV
        const int32_t B = Pop();
        // A zero divisor raises an error before Div26Dot6 runs.
        if (B == 0) HintingError("Division by zero");
        S[StackDepth - 1] = Div26Dot6(S[StackDepth - 1], B);
        break;
      }
      case 0x63: { const int32_t B = Pop(); S[StackDepth - 1] = Mul26Dot6(S[StackDepth - 1], B); break; }
      // ABS and NEG work in 64 bits and then wrap, so INT32_MIN stays INT32_MIN.
      case 0x64: S[StackDepth - 1] = Wrap(std::llabs(S[StackDepth - 1])); break;
      case 0x65: S[StackDepth - 1] = Wrap(-int64_t(S[StackDepth - 1])); break;
      // FLOOR clears the six fraction bits; CEILING adds 63 first, so 65 becomes 128 and 64 stays
      // 64.
      case 0x66: S[StackDepth - 1] = Wrap(int64_t(S[StackDepth - 1]) & ~int64_t(63)); break;
      case 0x67: S[StackDepth - 1] = Wrap((int64_t(S[StackDepth - 1]) + 63) & ~int64_t(63)); break;
      // All four ROUND variants use only the round state; the distance type in the low bits makes
      // no difference.
      case 0x68: case 0x69: case 0x6A: case 0x6B: S[StackDepth - 1] = RoundByState(S[StackDepth - 1]); break;
      case 0x6C: case 0x6D: case 0x6E: case 0x6F: break;  // NROUND: no engine compensation to add
      // These four instructions drop their argument and have no other effect.
      case 0x7E: case 0x7F: case 0x85: case 0x8D: StackDepth--; break;  // SANGW, AA, SCANCTRL, SCANTYPE
      case 0x80: {  // FLIPPT
        if (!LoopArgumentsPresent()) break;
        TZone& Z = Zone(GS.ZP0);
        for (int32_t K = GS.Loop; K > 0; K--) {
          const int32_t P = Pop();
          // Out-of-range point numbers are passed over instead of raising an error; every valid
          // one has bit 0 of its flags toggled.
          if (P >= 0 && P < Z.Count) Z.Current[P].Flags ^= 1u;
        }
        GS.Loop = 1;
        break;
      }
      case 0x81: case 0x82: {  // FLIPRGON, FLIPRGOFF
        const int32_t A = Pop();
        const int32_t B = Pop();
        TZone& Z = Zone(GS.ZP0);
        // The two numbers may come in either order; the range is clamped to the zone, so a range
        // lying outside it changes nothing.
        const int32_t Low = std::max(std::min(A, B), 0);
        const int32_t High = std::min(std::max(A, B), Z.Count - 1);
        for (int32_t P = Low; P <= High; P++) {
          if (Opcode == 0x81) {
            Z.Current[P].Flags |= 1u;
          } else {
            Z.Current[P].Flags &= ~1u;
          }
        }
        break;
      }
      case 0x88: {  // GETINFO
        const int32_t Selector = Pop();
        // Only selector bits 0 and 5 add anything to the answer; any other bit leaves it 0.
        int32_t Result = 0;
        if (Selector & 1) Result = 35;
        if (Selector & 32) Result |= 0x1000;
        Push(Result);
        break;
      }
      case 0x8B: { const int32_t B = Pop(); S[StackDepth - 1] = std::max(S[StackDepth - 1], B); break; }
      case 0x8C: { const int32_t B = Pop(); S[StackDepth - 1] = std::min(S[StackDepth - 1], B); break; }
      case 0x8E: {  // INSTCTRL
        const int32_t Selector = Pop();
        const int32_t Value = Pop();
        if (Selector != 1 && Selector != 2) HintingError("Invalid reference");
        // Selectors 1 and 2 set or clear bit 0 or bit 1 of InstructControl, and any other selector
        // raises an error.
        const int32_t Bit = 1 << (Selector - 1);
        GS.InstructControl = Value != 0 ? (GS.InstructControl | Bit) : (GS.InstructControl & ~Bit);
        break;
      }
      default:
        if (Opcode >= 0xB0 && Opcode <= 0xB7) {  // PUSHB
          Next = PushValues(Code, Length, Position + 1, Opcode - 0xAF, false);
        } else if (Opcode >= 0xB8 && Opcode <= 0xBF) {  // PUSHW
          Next = PushValues(Code, Length, Position + 1, Opcode - 0xB7, true);
        } else if (Opcode >= 0xC0 && Opcode <= 0xDF) {  // MDRP
          // In MDRP's opcode bits, 0x10 makes the point RP0, 0x08 keeps the minimum distance and
          // 0x04 rounds; the low two bits are not used.
          const int32_t P = Pop();
          TZone& Z0 = Zone(GS.ZP0);
          TZone& Z1 = Zone(GS.ZP1);
          const TTrueTypeFontGlyphPoint& R = CheckedPoint(Z0, GS.RP0);
          const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z1, P);
          // The original distance is point P's position minus RP0's.
          int32_t Original = OriginalDistance(GS.ZP1, P, GS.ZP0, GS.RP0);
          // An original distance within the single width cut-in of the single width value snaps to
          // that value, keeping its sign.
          if (std::llabs(int64_t(Original) - GS.SingleWidthValue) < GS.SingleWidthCutIn) {
            Original = Original >= 0 ? GS.SingleWidthValue : Wrap(-int64_t(GS.SingleWidthValue));
          }
          int32_t Distance = (Opcode & 4) ? RoundByState(Original) : Original;
          if (Opcode & 8) {
            // The minimum distance follows the original's sign: with minimum 64, a rounded 0
            // becomes 64 when the original is 20 and −64 when it is −20.
            if (Original >= 0) {
              Distance = std::max(Distance, GS.MinimumDistance);
            } else {
              Distance = std::min(Distance, Wrap(-int64_t(GS.MinimumDistance)));
            }
          }
          const int32_t Current = Project(int64_t(Point.X) - R.X, int64_t(Point.Y) - R.Y);
          MovePoint(Z1, P, Wrap(int64_t(Distance) - Current), true);
          GS.RP1 = GS.RP0;
          GS.RP2 = P;
          if (Opcode & 16) GS.RP0 = P;
        } else if (Opcode >= 0xE0) {  // MIRP
          // MIRP pops the control value entry first and then the point.
          const int32_t Entry = Pop();
          const int32_t P = Pop();
          TZone& Z0 = Zone(GS.ZP0);
          TZone& Z1 = Zone(GS.ZP1);
          CheckedPoint(Z0, GS.RP0);
          CheckedPoint(Z1, P);
          int32_t Target = ReadControlValue(Entry);
          if (std::llabs(int64_t(Target) - GS.SingleWidthValue) < GS.SingleWidthCutIn) {
            Target = Target >= 0 ? GS.SingleWidthValue : Wrap(-int64_t(GS.SingleWidthValue));
          }
          if (GS.ZP1 == 0) {
            // A twilight point is created at the control value's distance
            // from RP0 along the freedom vector.
            Z1.Unhinted[P].X = WrapAdd32(Z0.Unhinted[GS.RP0].X, MulFix14(Target, GS.FreedomVector.X));
            Z1.Unhinted[P].Y = WrapAdd32(Z0.Unhinted[GS.RP0].Y, MulFix14(Target, GS.FreedomVector.Y));
            Z1.Current[P].X = Z1.Unhinted[P].X;
            Z1.Current[P].Y = Z1.Unhinted[P].Y;
          }
          const TTrueTypeFontGlyphPoint& R = Z0.Current[GS.RP0];
          const TTrueTypeFontGlyphPoint& Point = Z1.Current[P];
          // Original is the unhinted distance on the dual vector, taken after any twilight
          // placement above.
          const int32_t Original = DualProject(int64_t(Z1.Unhinted[P].X) - Z0.Unhinted[GS.RP0].X,
                                               int64_t(Z1.Unhinted[P].Y) - Z0.Unhinted[GS.RP0].Y);
          const int32_t Current = Project(int64_t(Point.X) - R.X, int64_t(Point.Y) - R.Y);
          // With auto flip, a control value whose sign is opposite to the original distance's is
          // negated: −100 against an original of +90 becomes +100.
          if (GS.AutoFlip && ((Original ^ Target) < 0)) Target = Wrap(-int64_t(Target));
          int32_t Distance = Target;
          if (Opcode & 4) {
            // The cut-in applies only between points of one zone.
            if (GS.ZP0 == GS.ZP1 && std::llabs(int64_t(Target) - Original) > GS.ControlValueCutIn) {
              Distance = Original;
            }
            // Example: with cut-in 68, target 200 and original 100 in the same zone, the
            // difference of 100 exceeds the cut-in, so 100 is used and then rounded.
            Distance = RoundByState(Distance);
          }
          if (Opcode & 8) {
            if (Original >= 0) {
              Distance = std::max(Distance, GS.MinimumDistance);
            } else {
              Distance = std::min(Distance, Wrap(-int64_t(GS.MinimumDistance)));
            }
          }
          // The point ends up at Distance from RP0 along the projection vector; as with MDRP, RP1
          // becomes the old RP0, RP2 the point, and bit 0x10 makes the point RP0.
          MovePoint(Z1, P, Wrap(int64_t(Distance) - Current), true);
          GS.RP1 = GS.RP0;
          GS.RP2 = P;
          if (Opcode & 16) GS.RP0 = P;
        } else {
          HintingError("Unrecognized instruction");
        }
        break;
    }
    Position = Next;
  }
}
