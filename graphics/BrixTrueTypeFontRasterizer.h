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
};

// Anti-aliased scan-line rasterizer: accumulates signed area and cover per
// pixel cell, fills with the non-zero (0) or even-odd (1) rule, shapes the
// coverage through a gamma table and keeps, per pixel, the larger of what the
// bitmap holds and the new coverage.
//
// Cells are summed in an accumulation buffer laid over the bitmap (one pair
// of 32-bit sums per pixel, a column on each side for what lies beside it,
// and a bit per cell saying that it received something), so that recording
// a cell is an addition and the sweep visits the touched cells of a row in
// order without any list. Bitmaps up to MaxBufferCells cells are summed as
// the path arrives; larger ones keep the path and sum it band by band, so the
// buffer never grows past that size.
class TTrueTypeFontPolygonRasterizer : public TTrueTypeFontRasterizer {
public:
  // Cells of the accumulation buffer at most (8 bytes each); a bitmap with
  // more is rendered in bands of rows.
  static constexpr int32_t MaxBufferCells = 1 << 17;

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
  // A size change drops the cells of a path begun before it.
  void SetSize(int32_t NewWidth, int32_t NewHeight) override;
  void MoveTo(int32_t X, int32_t Y) override;
  void LineTo(int32_t X, int32_t Y) override;
  // The base class's flattening, with the lines going straight to the cells
  // (unless a subclass overrides LineTo, which then receives them).
  void QuadraticCurveTo(int32_t ControlX, int32_t ControlY, int32_t X, int32_t Y, int32_t Tolerance,
                        int32_t MaxLevel) override;
  void Close() override;
  void Render() override;
  // Writes one run of coverage. The sweep writes the bitmap itself unless a
  // subclass overrides this, which then receives every run.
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
  struct TCellSums {
    int32_t Area;
    int32_t Cover;
  };
  // A recorded path step for banded rendering: a move (start of a contour),
  // a line to the point, or the closing of a contour (its last cell stored).
  enum : int32_t { pkMove, pkLine, pkClose };
  struct TPathStep {
    int32_t Kind, X, Y;
  };
  // The pen and the cell it accumulates: the end of the last line (1/256
  // pixel), the cell's column and row, and its area and cover sums so far
  // (32-bit sums that wrap: a hostile path may pile up more on one cell).
  struct TPen {
    int32_t LastX, LastY, CellX, CellY;
    uint32_t Area, Cover;
  };

  bool IsPlain();
  void Prepare();
  void ClearBuffer();
  void ClearRow(int32_t Row);
  void PathMove(TPen& P, int32_t X, int32_t Y);
  void PathLine(TPen& P, int32_t X, int32_t Y);
  void PathClose(TPen& P);
  void RecordCell(const TPen& P);
  void SetCell(TPen& P, int32_t CX, int32_t CY);
  void Line(TPen& P, int32_t ToX, int32_t ToY);
  // Count lines through the points X[1..Count], Y[1..Count] in turn, the
  // first from X[0], Y[0] (the pen): a batch of a path's lines, LineBatch at
  // most, in arrays of LineBatch + 5 entries.
  static constexpr int32_t LineBatch = 64;
  void Lines(TPen& P, int32_t* X, int32_t* Y, int32_t Count);
  // The line and scan-line steps in the integer type their products need:
  // 32 bits for the usual short edges, 64 for edges spanning millions of
  // pixels. LineAs works on a copy of the pen and hands it to LineSteps.
  template <typename T>
  void LineAs(TPen& P, int32_t ToX, int32_t ToY);
  template <typename T>
  void Scanline(TPen& P, int32_t EY, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Sweep();
  template <bool Direct>
  void SweepBand();
  template <bool Direct, int32_t Rule>
  void SweepRows();

  TPen Pen{0, 0, -1, -1, 0, 0};
  int32_t StartX = 0;
  int32_t StartY = 0;
  bool ContourOpen = false;
  uint8_t* Bitmap = nullptr;

  // The accumulation buffer: rows BandTop .. BandBottom - 1 of the bitmap,
  // Stride = Width + 2 sums a row (column -1 first, column Width last; cells
  // further out are added into these two), and Words occupancy words a row.
  std::vector<TCellSums> Sums;
  std::vector<uint64_t> Occupied;
  int32_t BufferWidth = 0;
  int32_t Stride = 0;
  int32_t Words = 0;
  int32_t BandTop = 0;
  int32_t BandBottom = 0;
  int32_t BandRows = 0;
  // Some cell of the band holds a sum.
  bool Dirty = false;
  // The buffer is laid out for the current size (cleared by a size change
  // and by Reset).
  bool Prepared = false;
  // Banded rendering: the path is kept and replayed for every band.
  bool Recording = false;
  std::vector<TPathStep> Path;
  TPen RecordingStart{};
  // Whether the object is a plain polygon rasterizer (no subclass that could
  // override LineTo or DrawSpan): -1 not known yet, 0 no, 1 yes.
  int8_t Plain = -1;

  template <typename T>
  void LineSteps(TPen& P, int32_t ToX, int32_t ToY);

  // Lines waiting to be summed in one batch: PendingX[0], PendingY[0] the
  // pen's position, then Pending points (a plain rasterizer drawing without
  // bands only).
  void FlushLines();
  void OpenBatch();
  void WaitLine(int32_t X, int32_t Y);
  int32_t PendingX[LineBatch + 5] = {};
  int32_t PendingY[LineBatch + 5] = {};
  int32_t Pending = 0;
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
