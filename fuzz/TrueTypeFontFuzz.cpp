// Font construction from arbitrary bytes, then the whole glyph path: character
// map lookups, metrics, kerning, text measurement, hinted outlines at two
// sizes and two styles, path bounds, and filling and stroking into a bounded
// bitmap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/BrixTrueTypeFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    TTrueTypeFont Font(Data, Size);
    const uint8_t Last = Size > 0 ? Data[Size - 1] : 0;
    TTrueTypeFontPolygonRasterizer Polygon;
    TTrueTypeFontStrokeRasterizer Stroke(&Polygon);
    Stroke.LineWidth = 1.5;
    Stroke.LineJoin = Last % 5;
    Stroke.InnerJoin = (Last / 5) % 4;
    Stroke.LineCap = (Last / 20) % 3;
    TTrueTypeFontGlyphBuffer Glyph;
    TTrueTypeFontPolygonBuffer Path;
    std::vector<uint8_t> Bitmap;
    std::vector<int32_t> Glyphs;
    for (int32_t I = 0; I < 12 && I < Font.GlyphCount(); I++) Glyphs.push_back(I);
    for (uint32_t CodePoint : {0x41u, 0x67u, 0xE9u, 0x20ACu, 0x1F600u}) {
      Glyphs.push_back(static_cast<int32_t>(Font.GetGlyphIndex(CodePoint, 0)));
      Font.GetGlyphIndex(CodePoint, 1);
    }
    Font.GetKerning(1, 2, true);
    Font.TextWidthInUnits("AVg\xC3\xA9");
    Font.TextHeightInUnits("Ag");
    // Hinting on: the font's programs run at creation and at each size, the
    // glyphs' programs while they are outlined.
    Font.Hinting = true;
    for (int32_t Size : {-12, -40}) {
      Font.SetSize(Size);
      Font.StyleIndex = Size == -12 ? Last % 6 : 0;
      for (int32_t Index : Glyphs) {
        TTrueTypeFont::ResetGlyphBuffer(Glyph);
        Font.GetHintedGlyphOutline(Glyph, Index);
        TTrueTypeFont::ResetPolygonBuffer(Path);
        Font.BuildGlyphPolygon(Path, Glyph);
        int32_t X0, Y0, X1, Y1;
        TTrueTypeFont::GetPolygonBufferBounds(Path, X0, Y0, X1, Y1, 2, 32);
        // A bitmap around the glyph, but never a large one: far-away parts of
        // the path are clipped by the rasterizer.
        const int64_t Width = (int64_t(X1) >> 8) - (int64_t(X0) >> 8) + 4;
        const int64_t Height = (int64_t(Y1) >> 8) - (int64_t(Y0) >> 8) + 4;
        const int32_t W = static_cast<int32_t>(Width < 1 ? 1 : (Width > 128 ? 128 : Width));
        const int32_t H = static_cast<int32_t>(Height < 1 ? 1 : (Height > 128 ? 128 : Height));
        Bitmap.assign(static_cast<size_t>(W) * static_cast<size_t>(H), 0);
        const int32_t OffsetX = static_cast<int32_t>(-((int64_t(X0) >> 8) - 2) * 256 % (int64_t(1) << 30));
        const int32_t OffsetY = static_cast<int32_t>(-((int64_t(Y0) >> 8) - 2) * 256 % (int64_t(1) << 30));
        Polygon.SetBitmap(Bitmap.data());
        Polygon.SetSize(W, H);
        TTrueTypeFont::DrawPolygon(&Polygon, Path, OffsetX, OffsetY, 2, 32);
        Polygon.Render();
        TTrueTypeFont::DrawPolygon(&Stroke, Path, OffsetX, OffsetY, 2, 32);
        Stroke.Render();
      }
    }
  } catch (const ETrueTypeFont&) {
  }
  return 0;
}
