// The glyph-cache font from arbitrary bytes: construction, then caching text
// at a few sizes and styles (filled, outlined, at a size taken from the
// input) into glyph pages, and measuring it. No GL context: pages that are
// never uploaded make no GL call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "graphics/BrixFontTTF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TGraphics Service;
  Graphics = &Service;
  try {
    TFontTTF Font(new TMemoryStream(std::vector<uint8_t>(Data, Data + Size)), true);
    const uint8_t Last = Size > 0 ? Data[Size - 1] : 0;
    const std::string Text = "Ag \xC3\xA9W";
    for (int32_t FontSize : {-12, -(1 + int32_t(Last) * 2)}) {
      Font.Size = FontSize;
      Font.Heavy = (Last & 1) != 0;
      Font.Italic = (Last & 2) != 0;
      Font.Outline = (Last & 4) != 0;
      Font.OutlineWidth = 0.5 + double(Last >> 4);
      for (int32_t Glyph = 0; Glyph < 6 && Glyph < Font.GlyphCount; ++Glyph) Font.CacheGlyph(Glyph, nullptr);
      Font.CacheString(Text, nullptr);
      Font.TextWidth(Text);
      Font.TextHeight(Text);
    }
  } catch (const ETrueTypeFont&) {
  }
  return 0;
}
