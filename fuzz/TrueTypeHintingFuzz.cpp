// Arbitrary byte programs through the hinting interpreter of the game's font
// (its own font and control value programs already run): once without a
// glyph, once over a small glyph zone whose point and contour data the input
// also chooses. Every error must come out as ETrueTypeFont.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "graphics/BrixTrueTypeFont.h"

namespace {

TTrueTypeFont& GameFont() {
  static const std::vector<uint8_t> Bytes = [] {
    for (const char* Path :
         {"assets/font1.ttf", "../assets/font1.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
      std::ifstream File(Path, std::ios::binary);
      if (File) return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
    }
    throw std::runtime_error("font1.ttf not found");
  }();
  static TTrueTypeFont Font(Bytes.data(), Bytes.size());
  return Font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TTrueTypeFont& Font = GameFont();
  if (Size < 2) return 0;
  // First byte: size and point count; second: contour split.
  Font.SetSize(-(9 + Data[0] % 40));
  const int32_t Count = 1 + (Data[0] >> 6) * 4 + Data[1] % 4;
  TTrueTypeFontGlyphPoints Points, Unhinted, Unscaled;
  for (int32_t I = 0; I < Count + 4; I++) {
    const int32_t X = (I * 97 + Data[1]) % 1500, Y = (I * 61) % 1400;
    Unscaled.push_back({X, Y, uint32_t(I & 1)});
    Points.push_back({Font.Scale(X), Font.Scale(Y), uint32_t(I & 1)});
  }
  Unhinted = Points;
  // One or two contours; a stray end beyond the points must be harmless too.
  TTrueTypeFontGlyphEndPointIndices Ends = {uint32_t(Count / 2), uint32_t(Count - 1 + (Data[1] >> 7) * 9)};
  TTrueTypeFontByteCodeInterpreterParameters Parameters;
  Parameters.Points = Points.data();
  Parameters.UnhintedPoints = Unhinted.data();
  Parameters.UnscaledPoints = (Data[1] & 0x40) ? nullptr : Unscaled.data();
  Parameters.EndPointIndices = Ends.data();
  Parameters.CountPoints = Count + 4;
  Parameters.CountContours = 2;
  const TTrueTypeFontByteCodeInterpreterProgramBytes Program{Data + 2, Size - 2};
  try {
    TTrueTypeFontByteCodeInterpreter Interpreter(Font);
    try {
      Interpreter.Execute(Program, nullptr);
    } catch (const ETrueTypeFont&) {
    }
    Interpreter.Execute(Program, &Parameters);
  } catch (const ETrueTypeFont&) {
  }
  return 0;
}
