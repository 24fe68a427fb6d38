// Paths from arbitrary bytes through the polygon rasterizer and through the
// plain-written reference of its algorithm: the two bitmaps must be equal.
// The first bytes choose the bitmap (up to 80 x 80, or a band-rendered one of
// up to 400 x 400), fill rule, gamma and background; then every 9 bytes make
// one step (move, line, curve or close) with coordinates reaching beyond the
// bitmap, far above and below it at times.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "graphics/BrixTrueTypeFont.h"
#include "tests/TrueTypeReferenceRasterizer.h"

namespace {

struct TReader {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  uint32_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  // Mostly near the bitmap; y sometimes far out (up to about 2^27 units, so
  // that lines take the 64-bit steps), x never far, since a line's cost grows
  // with the columns it crosses in every row.
  int32_t Coordinate(int32_t Extent, bool MayBeFar) {
    const uint32_t Raw = Byte() | (Byte() << 8);
    const int32_t Near = int32_t(Raw % uint32_t(Extent * 3 + 1)) - Extent;
    return MayBeFar && (Raw & 0x8000) && (Raw & 0x4000) ? Near * 997 : Near;
  }
};

template <typename TRasterizer>
void Draw(TRasterizer& R, TReader In, int32_t Width, int32_t Height) {
  const int32_t ExtentX = Width * 256, ExtentY = Height * 256;
  int32_t Steps = 0;
  while (In.Pos < In.Size && Steps++ < 48) {
    const uint32_t Kind = In.Byte();
    const int32_t X = In.Coordinate(ExtentX, false), Y = In.Coordinate(ExtentY, true);
    switch (Kind % 4) {
      case 0: R.MoveTo(X, Y); break;
      case 1: R.LineTo(X, Y); break;
      case 2: {
        const int32_t X2 = In.Coordinate(ExtentX, false), Y2 = In.Coordinate(ExtentY, true);
        // Tolerance 2 and up, as the font uses it: below, rounding can keep a
        // curve splitting down to any depth allowed.
        R.QuadraticCurveTo(X, Y, X2, Y2, 2 + int32_t(Kind >> 4) % 5, (Kind & 8) ? 80 : 32);
        break;
      }
      default: R.Close(); break;
    }
  }
  R.Render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 5) return 0;
  const bool Large = Data[0] & 1;
  const int32_t Width = 1 + int32_t(Data[1]) % (Large ? 400 : 80);
  const int32_t Height = 1 + int32_t(Data[2]) * (Large ? 7 : 1) % (Large ? 400 : 80);
  const int32_t FillRule = (Data[0] >> 1) % 3;
  const double Gamma = ((Data[0] >> 3) & 3) * 0.7;
  const uint8_t Background = (Data[0] & 0x80) ? Data[3] : 0;
  const TReader In{Data + 4, Size - 4};

  std::vector<uint8_t> Expected(size_t(Width) * size_t(Height), Background), Drawn = Expected;
  TTrueTypeReferenceRasterizer Reference;
  Reference.Bitmap = Expected.data();
  Reference.SetSize(Width, Height);
  Reference.FillRule = FillRule;
  Reference.SetGamma(Gamma);
  Draw(Reference, In, Width, Height);

  TTrueTypeFontPolygonRasterizer Rasterizer;
  Rasterizer.SetBitmap(Drawn.data());
  Rasterizer.SetSize(Width, Height);
  Rasterizer.SetFillRule(FillRule);
  Rasterizer.SetGamma(Gamma);
  Draw(Rasterizer, In, Width, Height);

  if (Drawn != Expected) {
    std::fprintf(stderr, "bitmaps differ (%d x %d, fill rule %d)\n", Width, Height, FillRule);
    std::abort();
  }
  return 0;
}
