#pragma once
// Rasterizers of the TrueType engine: the drawing interface, the anti-aliased
// polygon rasterizer that turns paths into 8-bit coverage, and the stroke
// rasterizer that turns a path into the outline of a stroke and fills that.
//
// Coordinates given to a rasterizer are signed 24.8 fixed point (1/256 pixel),
// y growing downward; coverage bitmaps are one byte per pixel, rows from the
// top, owned by the caller.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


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
