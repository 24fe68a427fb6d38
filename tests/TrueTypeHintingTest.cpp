// The hinting interpreter: its limits and errors on small byte programs, the
// fonts it leaves unhinted, and DejaVu Sans hinted against FreeType's
// TrueType interpreter (version 35, no auto-hinter).
#include "graphics/BrixTrueTypeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;

const TBytes& GameFontBytes() {
  static const TBytes Bytes = ReadTestFile(TestBinaryDir() / "assets" / "font1.ttf");
  return Bytes;
}

std::unique_ptr<TTrueTypeFont> LoadFont(const TBytes& Bytes) {
  return std::make_unique<TTrueTypeFont>(Bytes.data(), Bytes.size());
}

// What Execute raised, or "" when the program ran to its end.
std::string Outcome(TTrueTypeFontByteCodeInterpreter& Interpreter, const TBytes& Program,
                    const TTrueTypeFontByteCodeInterpreterParameters* Parameters = nullptr) {
  try {
    Interpreter.Execute(TTrueTypeFontByteCodeInterpreterProgramBytes{Program.data(), Program.size()}, Parameters);
    return "";
  } catch (const ETrueTypeFont& Error) {
    return Error.what();
  }
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes Result;
  for (const TBytes& Part : Parts) Result.insert(Result.end(), Part.begin(), Part.end());
  return Result;
}

// PUSHW of one value (signed 16-bit).
TBytes PushWord(int32_t Value) { return {0xB8, uint8_t((Value >> 8) & 0xFF), uint8_t(Value & 0xFF)}; }

// A glyph zone of a square (four on-curve points, one contour) and its four
// phantom points, in 26.6 and in font units (64 units per pixel here).
struct TZoneFixture {
  TTrueTypeFontGlyphPoints Points, Unhinted, Unscaled;
  TTrueTypeFontGlyphEndPointIndices Ends{3};
  TTrueTypeFontByteCodeInterpreterParameters Parameters;

  TZoneFixture() {
    const int32_t Square[8][2] = {{10, 10}, {10, 300}, {300, 300}, {300, 10}, {0, 0}, {640, 0}, {0, 700}, {0, -100}};
    for (const auto& P : Square) Points.push_back({P[0], P[1], 1});
    Unhinted = Points;
    Unscaled = Points;
    Parameters.Points = Points.data();
    Parameters.UnhintedPoints = Unhinted.data();
    Parameters.UnscaledPoints = Unscaled.data();
    Parameters.EndPointIndices = Ends.data();
    Parameters.CountPoints = 8;
    Parameters.CountContours = 1;
  }
};

class Hinting : public ::testing::Test {
protected:
  // At 32 pixels per em a font unit of DejaVu Sans (2048 per em) is 1/64
  // pixel: font-unit and 26.6 positions of the test zones agree.
  static void SetUpTestSuite() {
    Font = LoadFont(GameFontBytes()).release();
    Font->SetSize(-32);
  }
  static void TearDownTestSuite() { delete Font; }
  static TTrueTypeFont* Font;
};
TTrueTypeFont* Hinting::Font = nullptr;

// Every error of the interpreter, each from the smallest program that makes
// it, run on a fresh interpreter of the game's font. The program indices are
// beyond the font's tables (storage, functions, twilight points, contours),
// which must end the run with the error, never touch memory outside them.
TEST_F(Hinting, EveryErrorEndsTheProgramWithItsMessage) {
  TTrueTypeFontByteCodeInterpreter Probe(*Font);
  const int32_t StorageSize = static_cast<int32_t>(Probe.Storage.size());
  const int32_t FunctionCount = static_cast<int32_t>(Probe.Functions.size());
  const int32_t TwilightSize = static_cast<int32_t>(Probe.TwilightPoints.size());
  const size_t StackSize = Probe.Stack.size();
  ASSERT_LT(StorageSize, 32768);
  ASSERT_LT(FunctionCount, 32768);
  ASSERT_LT(TwilightSize, 32768);

  TBytes Overflow = {0xB0, 0x01};
  Overflow.insert(Overflow.end(), StackSize, 0x20);  // DUP until the stack is full, and once more

  // A function that calls itself while the count on the stack is not 0.
  const TBytes Recursive = {0xB0, 0x00, 0x2C, 0x20, 0x58, 0xB0, 0x01, 0x61, 0xB0, 0x00, 0x2B, 0x59, 0x2D};

  struct TCase {
    const char* Name;
    TBytes Program;
    bool WithGlyph;
    const char* Message;
  } Cases[] = {
      {"program over 50000 bytes", TBytes(50001, 0x4F), false, "Too many instructions"},
      {"endless jump", Concat({PushWord(-3), {0x1C}}), false, "Too many steps"},
      {"undefined opcode 0x28", {0x28}, false, "Unimplemented instruction"},
      {"undefined opcode 0x91", {0x91}, false, "Unimplemented instruction"},
      {"ADD on an empty stack", {0x60}, false, "Stack underflow"},
      {"MIRP with one entry", {0xB0, 0x01, 0xE0}, false, "Stack underflow"},
      {"DUP past the stack", Overflow, false, "Stack overflow"},
      {"PUSHB past the end", {0xB1, 0x01}, false, "Insufficient data"},
      {"NPUSHW past the end", {0x41, 0x02, 0x00, 0x01, 0x00}, false, "Insufficient data"},
      {"NPUSHB without count", {0x40}, false, "Insufficient data"},
      {"WS beyond storage", Concat({PushWord(StorageSize), {0xB0, 0x05, 0x42}}), false, "Invalid data"},
      {"WS to -1", Concat({PushWord(-1), {0xB0, 0x05, 0x42}}), false, "Invalid data"},
      {"RS beyond storage", Concat({PushWord(StorageSize), {0x43}}), false, "Invalid data"},
      {"SLOOP -1", Concat({PushWord(-1), {0x17}}), false, "Invalid data"},
      {"CINDEX 0", {0xB1, 0x05, 0x00, 0x25}, false, "Invalid data"},
      {"MINDEX past the depth", {0xB1, 0x05, 0x02, 0x26}, false, "Invalid data"},
      {"MDAP without glyph points", {0xB0, 0x00, 0x2E}, false, "Out of point bounds"},
      {"MDAP beyond the glyph", {0xB0, 0x08, 0x2F}, true, "Out of point bounds"},
      {"MDAP at -1", Concat({PushWord(-1), {0x2E}}), true, "Out of point bounds"},
      {"twilight point beyond the zone", Concat({{0xB0, 0x00, 0x13}, PushWord(TwilightSize), {0x2E}}), false,
       "Out of point bounds"},
      {"zone pointer 2", {0xB1, 0x00, 0x02, 0x13, 0x2E}, true, "Out of point bounds"},
      {"reference point beyond the glyph", {0xB1, 0x00, 0x40, 0x10, 0xC0}, true, "Out of point bounds"},
      {"IP with RP2 beyond the glyph", {0xB1, 0x00, 0x40, 0x12, 0x39}, true, "Out of point bounds"},
      {"SHP with RP2 beyond the glyph", {0xB1, 0x00, 0x40, 0x12, 0x32}, true, "Out of point bounds"},
      {"GC beyond the glyph", {0xB0, 0x09, 0x46}, true, "Out of point bounds"},
      {"ISECT beyond the glyph", {0xB4, 0x00, 0x01, 0x02, 0x03, 0x30, 0x0F}, true, "Out of point bounds"},
      {"SPVTL beyond the glyph", {0xB1, 0x00, 0x30, 0x06}, true, "Out of point bounds"},
      {"IF without EIF", {0xB0, 0x00, 0x58, 0x4F}, false, "Unbalanced IF"},
      {"IF skipping a push past the end", {0xB0, 0x00, 0x58, 0xB2, 0x01}, false, "Unbalanced IF"},
      {"ELSE without EIF", {0xB0, 0x01, 0x58, 0x1B, 0x4F}, false, "Unbalanced ELSE"},
      {"FDEF inside FDEF", {0xB0, 0x00, 0x2C, 0xB0, 0x01, 0x2C, 0x2D, 0x2D}, false, "Nested FDEF"},
      {"FDEF without ENDF", {0xB0, 0x00, 0x2C, 0x4F}, false, "Unbalanced FDEF"},
      {"FDEF whose ENDF is push data", {0xB0, 0x00, 0x2C, 0xB0, 0x2D}, false, "Unbalanced FDEF"},
      {"33 open calls", Concat({Recursive, {0xB1, 32, 0x00, 0x2B}}), false, "Call stack overflow"},
      {"ENDF outside a call", {0x2D}, false, "Call stack underflow"},
      {"CALL beyond the table", Concat({PushWord(FunctionCount), {0x2B}}), false, "Undefined function"},
      {"LOOPCALL beyond the table", Concat({{0xB0, 0x02}, PushWord(FunctionCount), {0x2A}}), false,
       "Undefined function"},
      {"CALL -1", Concat({PushWord(-1), {0x2B}}), false, "Undefined function"},
      {"IDEF", {0xB0, 0x00, 0x89}, false, "Unsupported IDEF instruction"},
      {"INSTCTRL selector 3", {0xB1, 0x01, 0x03, 0x8E}, false, "Invalid reference"},
      {"FDEF beyond the table", Concat({PushWord(FunctionCount), {0x2C, 0x2D}}), false, "Invalid reference"},
      {"DIV by 0", {0xB1, 0x40, 0x00, 0x62}, false, "Division by zero"},
      {"SHC without contours", {0xB0, 0x00, 0x34}, false, "Contour range underflow"},
      {"SHC past the last contour", {0xB0, 0x01, 0x35}, true, "Contour range underflow"},
      {"SHZ 3", {0xB0, 0x03, 0x36}, true, "Zone range underflow"},
      {"SHZ -1", Concat({PushWord(-1), {0x36}}), true, "Zone range underflow"},
  };
  for (const TCase& Case : Cases) {
    TTrueTypeFontByteCodeInterpreter Interpreter(*Font);
    TZoneFixture Zone;
    EXPECT_EQ(Case.Message, Outcome(Interpreter, Case.Program, Case.WithGlyph ? &Zone.Parameters : nullptr))
        << Case.Name;
  }
}

// The limits themselves are allowed: 50000 bytes, 99999 instructions, 32
// open calls.
TEST_F(Hinting, LimitsAreInclusive) {
  TTrueTypeFontByteCodeInterpreter Interpreter(*Font);
  EXPECT_EQ("", Outcome(Interpreter, TBytes(50000, 0x4F)));
  // 2 steps define function 0 (DEBUG, ENDF); 5 more push 49996, push 0 and
  // LOOPCALL it (2 steps a round): 99999 steps. One DEBUG more is one too
  // many.
  const TBytes Loop = {0xB0, 0x00, 0x2C, 0x4F, 0x2D, 0xB8, 0x61, 0xA6, 0x20, 0x60, 0xB0, 0x00, 0x2A};
  EXPECT_EQ("", Outcome(Interpreter, Loop));
  EXPECT_EQ("Too many steps", Outcome(Interpreter, Concat({Loop, {0x4F}})));
  const TBytes Recursive = {0xB0, 0x00, 0x2C, 0x20, 0x58, 0xB0, 0x01, 0x61, 0xB0, 0x00, 0x2B, 0x59, 0x2D};
  EXPECT_EQ("", Outcome(Interpreter, Concat({Recursive, {0xB1, 31, 0x00, 0x2B}})));
}

// What a few programs leave on the stack.
TEST_F(Hinting, StackResults) {
  struct TCase {
    const char* Name;
    TBytes Program;
    std::vector<int32_t> Stack;  // bottom first
  } Cases[] = {
      {"DEBUG pops nothing", {0xB1, 0x05, 0x07, 0x4F}, {5, 7}},
      {"ROLL", {0xB2, 0x01, 0x02, 0x03, 0x8A}, {2, 3, 1}},
      {"MINDEX 3", {0xB3, 0x01, 0x02, 0x03, 0x03, 0x26}, {2, 3, 1}},
      {"CINDEX 3", {0xB3, 0x01, 0x02, 0x03, 0x03, 0x25}, {1, 2, 3, 1}},
      {"DEPTH", {0xB1, 0x09, 0x09, 0x24}, {9, 9, 2}},
      {"DIV 26.6", {0xB1, 0x60, 0x40, 0x62}, {96}},
      {"MUL 26.6", Concat({PushWord(-96), {0xB0, 0x60, 0x63}}), {-144}},
      {"IF false skips pushes holding EIF bytes", {0xB0, 0x00, 0x58, 0xB1, 0x59, 0x59, 0x1B, 0xB0, 0x07, 0x59}, {7}},
      {"nested IF inside a skipped branch", {0xB0, 0x00, 0x58, 0xB0, 0x01, 0x58, 0x59, 0x1B, 0xB0, 0x03, 0x59}, {3}},
      {"JROT forward", {0xB1, 0x03, 0x01, 0x78, 0xB0, 0x05, 0xB0, 0x06}, {6}},
      {"JROF not taken", {0xB1, 0x04, 0x01, 0x79, 0xB0, 0x05}, {5}},
      {"LOOPCALL 3 times", {0xB0, 0x00, 0x2C, 0xB0, 0x01, 0x2D, 0xB1, 0x03, 0x00, 0x2A}, {1, 1, 1}},
      {"LOOPCALL 0 times", {0xB0, 0x00, 0x2C, 0xB0, 0x01, 0x2D, 0xB1, 0x00, 0x00, 0x2A}, {}},
      {"LOOPCALL -5 runs once", Concat({{0xB0, 0x00, 0x2C, 0xB0, 0x01, 0x2D}, PushWord(-5), {0xB0, 0x00, 0x2A}}), {1}},
      {"ROUND to grid", {0xB0, 0x50, 0x68}, {64}},
      {"ROUND half grid", {0x19, 0xB0, 0x50, 0x68}, {96}},
      {"ROUND down", {0x7D, 0xB0, 0x7F, 0x68}, {64}},
      {"ROUND up", {0x7C, 0xB0, 0x41, 0x68}, {128}},
      {"ROUND double grid", {0x3D, 0xB0, 0x31, 0x68}, {64}},
      {"ROUND off", {0x7A, 0xB0, 0x31, 0x68}, {49}},
      {"SROUND period 1 phase 1/4 threshold 1/2", {0xB1, 0x60, 0x58, 0x76, 0x68}, {80}},
      {"S45ROUND period 1/sqrt 2", {0xB1, 0x60, 0x48, 0x77, 0x68}, {90}},
      {"ODD after rounding", {0xB0, 0x50, 0x56}, {1}},
      {"EVEN after rounding", {0xB0, 0x50, 0x57}, {0}},
      {"GETINFO version and grey", {0xB0, 0x21, 0x88}, {0x1000 | 35}},
      {"SLOOP 0 makes the next loop instruction do nothing", {0xB1, 0x09, 0x00, 0x17, 0x80}, {9}},
  };
  for (const TCase& Case : Cases) {
    TTrueTypeFontByteCodeInterpreter Interpreter(*Font);
    ASSERT_EQ("", Outcome(Interpreter, Case.Program)) << Case.Name;
    const std::vector<int32_t> Left(Interpreter.Stack.begin(), Interpreter.Stack.begin() + Interpreter.StackDepth);
    EXPECT_EQ(Case.Stack, Left) << Case.Name;
  }
}

// Point instructions on the square's zone.
TEST_F(Hinting, PointInstructionsMoveTheZone) {
  struct TCase {
    const char* Name;
    TBytes Program;
    int32_t Point, X, Y;
    uint32_t Flags;  // touched bits and on-curve bit afterwards
  } Cases[] = {
      {"MDAP rounds x", {0xB0, 0x00, 0x2F}, 0, 0, 10, 0x41},
      {"MDAP rounds y", {0x00, 0xB0, 0x01, 0x2F}, 1, 10, 320, 0x81},
      {"MDRP rounds the original distance", {0xB0, 0x00, 0x10, 0xB0, 0x03, 0xC4}, 3, 330, 10, 0x41},
      {"MDRP keeps the minimum distance", {0xB1, 0x00, 0x00, 0x10, 0xB0, 0x01, 0xC8}, 1, 74, 300, 0x41},
      {"MIRP takes the control value's sign from the outline",
       Concat({{0xB0, 0x02, 0x10, 0xB0, 0x00, 0xB0, 0x00}, PushWord(200), {0x44, 0xB0, 0x00, 0xE0}}), 0, 100, 10,
       0x41},
      {"MIAP puts a twilight point at the control value",
       Concat({{0xB0, 0x00, 0x13, 0xB0, 0x00}, PushWord(200), {0x44, 0xB1, 0x02, 0x00, 0x3F}}), -1, 192, 0, 0x40},
      {"SHPIX along x", {0xB1, 0x02, 0x40, 0x38}, 2, 364, 300, 0x41},
      {"IP in proportion to the font-unit positions",
       {0xB0, 0x02, 0x2F, 0xB1, 0x00, 0x02, 0x11, 0x12, 0xB0, 0x05, 0x39}, 5, 683, 0, 0x41},
      {"ALIGNRP onto RP0", {0xB0, 0x02, 0x10, 0xB0, 0x00, 0x3C}, 0, 300, 10, 0x41},
      {"MSIRP sets a distance", Concat({{0xB0, 0x00, 0x10, 0xB0, 0x01}, PushWord(100), {0x3A}}), 1, 110, 300, 0x41},
      {"SCFS sets a coordinate", Concat({{0x00, 0xB0, 0x02}, PushWord(-5), {0x48}}), 2, 300, -5, 0x81},
      {"ALIGNPTS meets halfway", {0xB1, 0x00, 0x02, 0x27}, 0, 155, 10, 0x41},
      {"SHP by RP2's move", {0xB0, 0x02, 0x2F, 0xB0, 0x02, 0x12, 0xB0, 0x00, 0x32}, 0, 30, 10, 0x41},
      {"SHC by RP1's move, RP1 itself stays", {0xB0, 0x02, 0x2F, 0xB0, 0x00, 0x35}, 3, 320, 10, 0x41},
      {"SHZ moves without touching", {0xB0, 0x02, 0x2F, 0xB0, 0x01, 0x37}, 1, 30, 300, 0x01},
      {"UTP clears the touch", {0xB0, 0x02, 0x2F, 0xB0, 0x02, 0x29}, 2, 320, 300, 0x01},
      {"FLIPPT takes a point off the curve", {0xB0, 0x03, 0x80}, 3, 300, 10, 0},
      {"FLIPRGOFF over a range beyond the zone", {0xB1, 0x01, 0x7F, 0x82}, 7, 0, -100, 0},
      {"ISECT of the diagonals", {0xB4, 0x04, 0x00, 0x02, 0x01, 0x03, 0x0F}, 4, 155, 155, 0xC1},
  };
  for (const TCase& Case : Cases) {
    TTrueTypeFontByteCodeInterpreter Interpreter(*Font);
    TZoneFixture Zone;
    ASSERT_EQ("", Outcome(Interpreter, Case.Program, &Zone.Parameters)) << Case.Name;
    // Point -1: twilight point 2.
    const TTrueTypeFontGlyphPoint& P =
        Case.Point < 0 ? Interpreter.TwilightPoints[2] : Zone.Points[size_t(Case.Point)];
    EXPECT_EQ(Case.X, P.X) << Case.Name;
    EXPECT_EQ(Case.Y, P.Y) << Case.Name;
    EXPECT_EQ(Case.Flags, P.Flags & 0xC1) << Case.Name;
  }
}

// IUP moves untouched points with the touched ones: between two, in
// proportion; beyond them, like the nearer one.
TEST_F(Hinting, InterpolateUntouchedPoints) {
  // Points 0 and 2 move right by 64 and 128 (x from 10 and 300); IUP[x].
  const TBytes Moves = {0xB1, 0x00, 0x40, 0x38, 0xB1, 0x02, 0x7F, 0xB0, 0x01, 0x60, 0x38, 0x31};
  {
    TTrueTypeFontByteCodeInterpreter Interpreter(*Font);
    TZoneFixture Zone;
    ASSERT_EQ("", Outcome(Interpreter, Moves, &Zone.Parameters));
    EXPECT_EQ(74, Zone.Points[0].X);
    EXPECT_EQ(428, Zone.Points[2].X);
    // Points 1 and 3 sit at x 10 and 300, on the touched points' own
    // coordinates: they shift like them.
    EXPECT_EQ(74, Zone.Points[1].X);
    EXPECT_EQ(428, Zone.Points[3].X);
    // The phantom points are not part of any contour.
    EXPECT_EQ(640, Zone.Points[5].X);
    EXPECT_EQ(0u, Zone.Points[1].Flags & 0xC0);
  }
  {
    // Point 1 halfway between them: 74 + 145 × 354 / 290.
    TTrueTypeFontByteCodeInterpreter Interpreter(*Font);
    TZoneFixture Zone;
    Zone.Points[1].X = Zone.Unhinted[1].X = Zone.Unscaled[1].X = 155;
    ASSERT_EQ("", Outcome(Interpreter, Moves, &Zone.Parameters));
    EXPECT_EQ(251, Zone.Points[1].X);
  }
  {
    // Only point 0 touched: the whole contour shifts with it.
    TTrueTypeFontByteCodeInterpreter Interpreter(*Font);
    TZoneFixture Zone;
    ASSERT_EQ("", Outcome(Interpreter, {0xB1, 0x00, 0x40, 0x38, 0x31}, &Zone.Parameters));
    EXPECT_EQ(74, Zone.Points[1].X);
    EXPECT_EQ(364, Zone.Points[3].X);
  }
}

// Sizes: MPPEM rounds the pixels per em, DELTAP compares with them truncated
// and DELTAC rounded (11 points at 96 dpi are 14.67 pixels per em).
TEST(HintingSize, DeltasAndPixelsPerEm) {
  const auto Font = LoadFont(GameFontBytes());
  Font->SetSize(11);
  ASSERT_FALSE(Font->InterpreterFailed);
  struct TCase {
    const char* Name;
    TBytes Program;
    int32_t PointX;       // x of point 0 afterwards
    int32_t ControlValue; // change of control value 0
    std::vector<int32_t> Stack;
  } Cases[] = {
      {"MPPEM", {0x4B}, 10, 0, {15}},
      {"MPS", {0x4C}, 10, 0, {15}},
      {"DELTAP1 at 14 applies", {0xB2, 0x5F, 0x00, 0x01, 0x5D}, 74, 0, {}},
      {"DELTAP1 at 15 does not", {0xB2, 0x6F, 0x00, 0x01, 0x5D}, 10, 0, {}},
      {"DELTAP2 at 14 through delta base -7", Concat({PushWord(-7), {0x5E, 0xB2, 0x5F, 0x00, 0x01, 0x71}}), 74, 0, {}},
      {"DELTAP1 one step down with shift 0", {0xB0, 0x00, 0x5F, 0xB2, 0x57, 0x00, 0x01, 0x5D}, -54, 0, {}},
      {"DELTAC1 at 15 applies", {0xB2, 0x6F, 0x00, 0x01, 0x73}, 10, 64, {}},
      {"DELTAC1 at 14 does not", {0xB2, 0x5F, 0x00, 0x01, 0x73}, 10, 0, {}},
      {"DELTAP1 on a missing point is skipped", {0xB2, 0x5F, 0x50, 0x01, 0x5D}, 10, 0, {}},
      {"DELTAP1 with fewer pairs than its count", {0xB2, 0x5F, 0x00, 0x03, 0x5D}, 74, 0, {}},
  };
  for (const TCase& Case : Cases) {
    TTrueTypeFontByteCodeInterpreter& Interpreter = *Font->Interpreter;
    TZoneFixture Zone;
    const int32_t Before = Interpreter.PreparedControlValues[0];
    ASSERT_EQ("", Outcome(Interpreter, Case.Program, &Zone.Parameters)) << Case.Name;
    EXPECT_EQ(Case.PointX, Zone.Points[0].X) << Case.Name;
    EXPECT_EQ(Case.ControlValue, Interpreter.ControlValues[0] - Before) << Case.Name;
    const std::vector<int32_t> Left(Interpreter.Stack.begin(), Interpreter.Stack.begin() + Interpreter.StackDepth);
    EXPECT_EQ(Case.Stack, Left) << Case.Name;
  }
}

// A glyph program's writes to the control values and storage do not reach
// the next glyph: each starts from what the control value program left.
TEST_F(Hinting, GlyphProgramsStartFromThePreparedState) {
  TTrueTypeFontByteCodeInterpreter Interpreter(*Font);
  TZoneFixture Zone;
  const int32_t Value = Interpreter.ControlValues[1];
  const int32_t Stored = Interpreter.Storage[2];
  const TBytes Write = Concat({{0xB0, 0x01}, PushWord(999), {0x44, 0xB0, 0x02}, PushWord(777), {0x42}});
  ASSERT_EQ("", Outcome(Interpreter, Write, &Zone.Parameters));
  EXPECT_EQ(999, Interpreter.ControlValues[1]);
  const TBytes Read = {0xB1, 0x01, 0x02, 0x43, 0x23, 0x45};
  ASSERT_EQ("", Outcome(Interpreter, Read, &Zone.Parameters));
  ASSERT_EQ(2, Interpreter.StackDepth);
  EXPECT_EQ(Stored, Interpreter.Stack[0]);
  EXPECT_EQ(Value, Interpreter.Stack[1]);
}

// The game's font with one of its programs replaced: the new program runs
// first and then jumps past the end of the table.
TBytes WithProgram(const char* Tag, const TBytes& Program) {
  TBytes File = GameFontBytes();
  const uint32_t Count = (File[4] << 8) | File[5];
  for (uint32_t I = 0; I < Count; I++) {
    const uint8_t* Record = &File[12 + 16 * I];
    if (std::memcmp(Record, Tag, 4) != 0) continue;
    const uint32_t Offset = (uint32_t(Record[8]) << 24) | (Record[9] << 16) | (Record[10] << 8) | Record[11];
    const uint32_t Length = (uint32_t(Record[12]) << 24) | (Record[13] << 16) | (Record[14] << 8) | Record[15];
    const TBytes Code = Concat({Program, PushWord(32767), {0x1C}});
    if (Code.size() > Length) throw std::runtime_error("program too long");
    std::copy(Code.begin(), Code.end(), File.begin() + Offset);
    return File;
  }
  throw std::runtime_error("no such table");
}

// Outline of a glyph at a size, hinted or not.
std::vector<TTrueTypeFontGlyphPoint> Outline(TTrueTypeFont& Font, int32_t Glyph, bool Hinted) {
  TTrueTypeFontGlyphBuffer Buffer;
  Font.Hinting = Hinted;
  Font.GetHintedGlyphOutline(Buffer, Glyph);
  Font.Hinting = false;
  return {Buffer.Points.begin(), Buffer.Points.begin() + Buffer.CountPoints};
}

bool SamePositions(const std::vector<TTrueTypeFontGlyphPoint>& A, const std::vector<TTrueTypeFontGlyphPoint>& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](const auto& P, const auto& Q) {
           return P.X == Q.X && P.Y == Q.Y;
         });
}

// INSTCTRL in the control value program: selectors 1 and 2 are kept for the
// glyph programs; selector 3 costs the font its hinting, not its loading.
TEST(HintingFont, ControlValueProgramWithInstructControl) {
  {
    const TBytes File = WithProgram("prep", {0xB1, 0x01, 0x01, 0x8E, 0xB1, 0x01, 0x02, 0x8E});
    const auto Font = LoadFont(File);
    ASSERT_NE(nullptr, Font->Interpreter);
    EXPECT_FALSE(Font->InterpreterFailed);
    EXPECT_EQ(3, Font->Interpreter->DefaultGraphicsState.InstructControl);
  }
  {
    const TBytes File = WithProgram("prep", {0xB1, 0x01, 0x03, 0x8E});
    const auto Font = LoadFont(File);
    EXPECT_EQ(nullptr, Font->Interpreter);
    EXPECT_TRUE(Font->InterpreterFailed);
  }
}

// Broken programs: the font still loads and draws, unhinted, at every size
// from then on. The glyph 'H' differs hinted and unhinted at 13 pixels per
// em, so a hinted outline is recognised.
TEST(HintingFont, BrokenProgramsLeaveTheFontUnhinted) {
  const auto Reference = LoadFont(GameFontBytes());
  const int32_t H = static_cast<int32_t>(Reference->GetGlyphIndex('H', 0));
  const int32_t O = static_cast<int32_t>(Reference->GetGlyphIndex('O', 0));
  Reference->SetSize(-13);
  ASSERT_FALSE(SamePositions(Outline(*Reference, H, true), Outline(*Reference, H, false)));

  // The glyph program of 'H' with an undefined opcode at its start.
  ASSERT_EQ(0, Reference->LoadGlyph(H));
  const size_t At = static_cast<size_t>(Reference->Glyphs[size_t(H)].Instructions - Reference->FontData.data());
  TBytes BrokenGlyph = GameFontBytes();
  BrokenGlyph[At] = 0x28;

  struct TCase {
    const char* Name;
    TBytes File;
    bool LosesHintingAtLoad;
  } Cases[] = {
      {"IDEF in the font program", WithProgram("fpgm", {0xB0, 0x00, 0x89}), true},
      {"endless loop in the control value program", WithProgram("prep", Concat({PushWord(-3), {0x1C}})), true},
      {"stack underflow in the control value program", WithProgram("prep", {0x21}), true},
      {"undefined opcode in a glyph program", BrokenGlyph, false},
  };
  for (const TCase& Case : Cases) {
    const auto Font = LoadFont(Case.File);
    EXPECT_EQ(Case.LosesHintingAtLoad, Font->InterpreterFailed) << Case.Name;
    for (int32_t Size : {-13, -20, 16}) {
      Font->SetSize(Size);
      Reference->SetSize(Size);
      for (int32_t Glyph : {H, O}) {
        const auto Drawn = Outline(*Font, Glyph, true);
        EXPECT_FALSE(Drawn.empty()) << Case.Name;
        EXPECT_TRUE(SamePositions(Outline(*Reference, Glyph, false), Drawn)) << Case.Name << " size " << Size;
      }
    }
    EXPECT_TRUE(Font->InterpreterFailed) << Case.Name;
    EXPECT_EQ(nullptr, Font->Interpreter) << Case.Name;
  }
}

// DejaVu Sans hinted at 9 to 48 pixels per em, every glyph, against FreeType's
// TrueType interpreter in its version 35 mode.
TEST(HintingFreeType, DejaVuSansMatchesFreeType) {
  const TBytes& Bytes = GameFontBytes();
  const auto Font = LoadFont(Bytes);
  FT_Library Library = nullptr;
  ASSERT_EQ(0, FT_Init_FreeType(&Library));
  FT_UInt Version = 35;
  ASSERT_EQ(0, FT_Property_Set(Library, "truetype", "interpreter-version", &Version));
  FT_Face Face = nullptr;
  ASSERT_EQ(0, FT_New_Memory_Face(Library, Bytes.data(), static_cast<FT_Long>(Bytes.size()), 0, &Face));
#ifdef NDEBUG
  constexpr int32_t Stride = 1;
#else
  constexpr int32_t Stride = 5;  // a sanitizer build checks every fifth glyph
#endif
  // Shifted: the same shape one or more whole pixels to the side. FreeType
  // places the outline after the origin point the program moved; this font
  // keeps glyph coordinates.
  int64_t Compared = 0, Identical = 0, Shifted = 0;
  int32_t Worst = 0;
  TTrueTypeFontGlyphBuffer Buffer;
  for (int32_t PixelsPerEm = 9; PixelsPerEm <= 48; PixelsPerEm++) {
    Font->SetSize(-PixelsPerEm);
    Font->Hinting = true;
    ASSERT_EQ(0, FT_Set_Pixel_Sizes(Face, 0, static_cast<FT_UInt>(PixelsPerEm)));
    for (int32_t Glyph = PixelsPerEm % Stride; Glyph < Font->GlyphCount(); Glyph += Stride) {
      ASSERT_EQ(0, FT_Load_Glyph(Face, static_cast<FT_UInt>(Glyph), FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP));
      const FT_Outline& Expected = Face->glyph->outline;
      TTrueTypeFont::ResetGlyphBuffer(Buffer);
      Font->GetHintedGlyphOutline(Buffer, Glyph);
      ASSERT_EQ(Expected.n_points, Buffer.CountPoints) << "glyph " << Glyph;
      int32_t Apart = 0;
      bool SameShape = Buffer.CountPoints > 0;
      const int32_t ShiftX = Buffer.CountPoints > 0 ? Buffer.Points[0].X - int32_t(Expected.points[0].x) : 0;
      for (int32_t I = 0; I < Buffer.CountPoints; I++) {
        SameShape = SameShape && Buffer.Points[size_t(I)].X - int32_t(Expected.points[I].x) == ShiftX &&
                    Buffer.Points[size_t(I)].Y == int32_t(Expected.points[I].y) && ShiftX % 64 == 0;
        Apart = std::max<int32_t>(Apart, std::abs(Buffer.Points[size_t(I)].X - int32_t(Expected.points[I].x)));
        Apart = std::max<int32_t>(Apart, std::abs(Buffer.Points[size_t(I)].Y - int32_t(Expected.points[I].y)));
      }
      EXPECT_LE(Apart, 64) << "glyph " << Glyph << " at " << PixelsPerEm << " pixels per em";
      Worst = std::max(Worst, Apart);
      Compared++;
      Identical += Apart == 0;
      Shifted += Apart != 0 && SameShape;
    }
  }
  EXPECT_FALSE(Font->InterpreterFailed);
  std::printf("hinted glyphs identical to FreeType: %lld of %lld (%.2f%%), %lld more shifted by whole pixels, "
              "largest difference %d/64 pixel\n",
              static_cast<long long>(Identical), static_cast<long long>(Compared), 100.0 * Identical / Compared,
              static_cast<long long>(Shifted), Worst);
  EXPECT_GE(Identical * 100, Compared * 99);
  FT_Done_Face(Face);
  FT_Done_FreeType(Library);
}

}  // namespace
