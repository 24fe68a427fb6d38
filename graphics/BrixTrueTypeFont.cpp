/*
 * Turns TrueType fonts into 8-bit anti-aliased coverage bitmaps. TTrueTypeFont copies the font
 * image and reads its tables into glyph records, metrics, kerning pairs and a character map. It
 * turns a glyph into a point outline in 1/64 pixel, optionally styled synthetically and hinted by
 * the byte-code interpreter, and BuildGlyphPolygon converts that outline into move, line and
 * quadratic commands in 1/256 pixel. DrawPolygon feeds the commands to a rasterizer: the polygon
 * rasterizer sums signed area and cover per pixel cell in a sorted list per row and sweeps them
 * into spans, while the stroke rasterizer collects polylines and emits their outlines into another
 * rasterizer. The interpreter runs the font program when it is created, the control value program
 * at each new size, and each glyph's program while that glyph is outlined.
 */
#include "graphics/BrixTrueTypeFont.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/SortUtils.h"
#include "framework/UTF8Utils.h"

namespace {

// Floored division and remainder (the remainder takes the divisor's sign).
template <typename T>
inline void FloorDivMod(T P, T D, T& Quotient, T& Remainder) {
  // Example: P = -7, D = 2 gives a C++ quotient of -3 and remainder of -1; the correction makes
  // them -4 and 1, so Quotient*D + Remainder still equals P and 0 <= Remainder < D for a positive
  // D.
  Quotient = P / D;
  Remainder = P % D;
  if (Remainder < 0) {
    Quotient--;
    Remainder += D;
  }
}

// Additions on the cell accumulators wrap instead of overflowing: a hostile
// path may pile up more area on one cell than 32 bits hold.
inline int32_t WrapAdd(int32_t A, int64_t B) {
  // B is reduced modulo 2^32 before the unsigned add, so A = 0x7FFFFFFF and B = 1 give INT32_MIN
  // instead of undefined behaviour.
  return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(static_cast<uint64_t>(B)));
}

}  // namespace

// ---------------------------------------------------------------------------
// TTrueTypeFontRasterizer
// ---------------------------------------------------------------------------

void TTrueTypeFontRasterizer::MoveTo(int32_t X, int32_t Y) {
  // The base rasterizer only tracks the current point, which QuadraticCurveTo uses as the curve's
  // start.
  CurrentX = X;
  CurrentY = Y;
}

// The flattened curve points from Subdivide arrive through LineTo, one call per accepted piece.
void TTrueTypeFontRasterizer::LineTo(int32_t X, int32_t Y) {
  CurrentX = X;
  CurrentY = Y;
}

void TTrueTypeFontRasterizer::QuadraticCurveTo(int32_t ControlX, int32_t ControlY, int32_t X, int32_t Y,
                                               int32_t Tolerance, int32_t MaxLevel) {
  // Sums of two coordinates fit 32 bits below 2^30; beyond, halve in 64.
  constexpr int32_t Small = int32_t(1) << 29;
  auto Fits = [](int32_t V) { return V > -Small && V < Small; };
  if (Fits(CurrentX) && Fits(CurrentY) && Fits(ControlX) && Fits(ControlY) && Fits(X) && Fits(Y)) {
    Subdivide<int32_t>(CurrentX, CurrentY, ControlX, ControlY, X, Y, Tolerance, MaxLevel);
  } else {
    Subdivide<int64_t>(CurrentX, CurrentY, ControlX, ControlY, X, Y, Tolerance, MaxLevel);
  }
  // Subdivide emits only the midpoints of accepted pieces, so this call reaches the curve's true
  // end point and leaves the current point there.
  LineTo(X, Y);
}

template <typename T>
void TTrueTypeFontRasterizer::Subdivide(int32_t X0, int32_t Y0, int32_t CX, int32_t CY, int32_t X1, int32_t Y1,
                                        int32_t Tolerance, int32_t MaxLevel) {
  // Pieces waiting, the next one on top; a piece is split into halves until
  // its midpoint lies within Tolerance of its chord's, and only the accepted
  // pieces' midpoints are emitted, in order along the curve. Each split
  // leaves one more piece waiting, so depth bounds the stack; a MaxLevel
  // beyond what the stack holds (far above the 32 the font uses) stops
  // splitting when the stack is full.
  struct TPiece {
    int32_t X0, Y0, CX, CY, X1, Y1, Depth;
  };
  constexpr int32_t StackSize = 64;
  TPiece Stack[StackSize];
  int32_t Top = 0;
  TPiece Piece{X0, Y0, CX, CY, X1, Y1, 0};
  for (;;) {
    // With T = int32_t the caller has checked that the sums fit; with int64_t no sum of two int32
    // values can overflow. An average of int32 values always fits int32 again.
    const int32_t M01X = static_cast<int32_t>((T(Piece.X0) + Piece.CX) >> 1);
    const int32_t M01Y = static_cast<int32_t>((T(Piece.Y0) + Piece.CY) >> 1);
    const int32_t M12X = static_cast<int32_t>((T(Piece.CX) + Piece.X1) >> 1);
    const int32_t M12Y = static_cast<int32_t>((T(Piece.CY) + Piece.Y1) >> 1);
    const int32_t MX = static_cast<int32_t>((T(M01X) + M12X) >> 1);
    const int32_t MY = static_cast<int32_t>((T(M01Y) + M12Y) >> 1);
    // D is the Manhattan distance between the chord's midpoint and the curve's midpoint. Example:
    // P0 = (0,0), C = (0,256), P1 = (256,0) gives M01 = (0,128), M12 = (128,128), M = (64,128),
    // chord midpoint (128,0), so D = 64 + 128 = 192.
    const T DX = ((T(Piece.X0) + Piece.X1) >> 1) - MX;
    const T DY = ((T(Piece.Y0) + Piece.Y1) >> 1) - MY;
    const T D = (DX < 0 ? -DX : DX) + (DY < 0 ? -DY : DY);
    // Accepting the piece once Top reaches StackSize keeps the push below inside Stack, whatever
    // MaxLevel says.
    if (Piece.Depth > MaxLevel || D < Tolerance || Top == StackSize) {
      LineTo(MX, MY);
      if (Top == 0) break;
      Piece = Stack[--Top];
      continue;
    }
    // The second half waits; the first is split next.
    Stack[Top++] = TPiece{MX, MY, M12X, M12Y, Piece.X1, Piece.Y1, Piece.Depth + 1};
    // The first half becomes the current piece one level deeper; its start is unchanged, so the
    // pieces still come out in order along the curve.
    Piece = TPiece{Piece.X0, Piece.Y0, M01X, M01Y, MX, MY, Piece.Depth + 1};
  }
}

// ---------------------------------------------------------------------------
// TTrueTypeFontPolygonRasterizer
// ---------------------------------------------------------------------------

TTrueTypeFontPolygonRasterizer::TTrueTypeFontPolygonRasterizer() {
  // SetGamma returns early when the value equals the stored Gamma, so the table is filled here
  // only if Gamma did not already hold 1.0.
  SetGamma(1.0);
  Reset();
}

TTrueTypeFontPolygonRasterizer::~TTrueTypeFontPolygonRasterizer() = default;

void TTrueTypeFontPolygonRasterizer::SetSize(int32_t NewWidth, int32_t NewHeight) {
  Width = NewWidth;
  Height = NewHeight;
  // A zero or negative height leaves no rows, and FindOrCreateCell then drops every cell.
  const size_t Rows = NewHeight > 0 ? static_cast<size_t>(NewHeight) : 0;
  if (Scanlines.size() != Rows) {
    Scanlines.assign(Rows, TScanline{-1, -1});
  }
}

void TTrueTypeFontPolygonRasterizer::Clear() {
  // The bitmap has one byte per pixel and rows of exactly Width bytes, which is also how DrawSpan
  // indexes it.
  if (Bitmap != nullptr && Width > 0 && Height > 0) {
    std::memset(Bitmap, 0, static_cast<size_t>(Width) * static_cast<size_t>(Height));
  }
}

void TTrueTypeFontPolygonRasterizer::Reset() {
  CellCount = 0;
  Area = 0;
  Cover = 0;
  if (MinY <= MaxY) {
    // Only rows between MinY and MaxY ever received cells.
    for (int32_t Y = MinY; Y <= MaxY; Y++) {
      Scanlines[static_cast<size_t>(Y)] = TScanline{-1, -1};
    }
  }
  CellX = -1;
  CellY = -1;
  // MinY and MaxY start crossed, so the first recorded row sets both, and Sweep's and Reset's row
  // loops run zero times until then.
  MinY = 2147483647;
  MaxY = -2147483647;
  ContourOpen = false;
  StartX = 0;
  StartY = 0;
  CurrentX = 0;
  CurrentY = 0;
}

void TTrueTypeFontPolygonRasterizer::SetGamma(double NewGamma) {
  if (NewGamma == Gamma) {
    return;
  }
  Gamma = NewGamma;
  // A gamma below 1e-8 maps every non-zero coverage to 255, so any touched pixel becomes solid.
  GammaZero = NewGamma < 1e-8;
  GammaTable[0] = 0;
  for (int I = 1; I < 256; I++) {
    if (GammaZero) {
      GammaTable[I] = 255;
    } else {
      const double V = std::pow(I * 0.00392156862745098, NewGamma) * 255.0;
      const double T = std::trunc(V);
      GammaTable[I] = static_cast<uint8_t>(T < 0.0 ? 0.0 : (T > 255.0 ? 255.0 : T));
    }
  }
}

void TTrueTypeFontPolygonRasterizer::MoveTo(int32_t X, int32_t Y) {
  // MoveTo first closes the previous contour, so no contour is left without its closing edge.
  Close();
  ContourOpen = true;
  // Coordinates carry 8 fraction bits, so X >> 8 is the pixel cell. StartCell stores what the
  // previous cell collected and makes the cell under the new point current.
  StartCell(X >> 8, Y >> 8);
  // LastX/LastY are where RenderLine continues from; CurrentX/CurrentY and StartX/StartY track the
  // path for Close.
  LastX = StartX = CurrentX = X;
  LastY = StartY = CurrentY = Y;
}

void TTrueTypeFontPolygonRasterizer::LineTo(int32_t X, int32_t Y) {
  RenderLine(X, Y);
  CurrentX = X;
  CurrentY = Y;
}

// The cover of each row only balances out when every contour comes back to its start; without the
// closing edge, the sweep would fill the rest of those rows.
void TTrueTypeFontPolygonRasterizer::Close() {
  if (!ContourOpen) {
    return;
  }
  ContourOpen = false;
  if (CurrentX != StartX || CurrentY != StartY) {
    RenderLine(StartX, StartY);
    CurrentX = StartX;
    CurrentY = StartY;
  }
  RecordCell();
  // The cell is stored now; clearing it keeps the next MoveTo (whose forced
  // SetCell records the current cell) from adding it a second time.
  Area = 0;
  Cover = 0;
}

// Render does not clear the bitmap: DrawSpan keeps the larger of the old and new values, so
// several Renders combine into one image.
void TTrueTypeFontPolygonRasterizer::Render() {
  Close();
  Sweep();
  Reset();
}

void TTrueTypeFontPolygonRasterizer::StartCell(int32_t CX, int32_t CY) {
  RecordCell();
  CellX = CX;
  CellY = CY;
  Area = 0;
  Cover = 0;
}

void TTrueTypeFontPolygonRasterizer::RecordCell() {
  // A cell with neither area nor cover adds nothing to the sweep, so it is not stored.
  if (Area == 0 && Cover == 0) {
    return;
  }
  const int32_t Index = FindOrCreateCell();
  // Index is -1 for rows outside the bitmap; that contribution is dropped.
  if (Index >= 0) {
    TCell& Cell = CellPool[static_cast<size_t>(Index)];
    Cell.Area = WrapAdd(Cell.Area, Area);
    Cell.Cover = WrapAdd(Cell.Cover, Cover);
  }
}

int32_t TTrueTypeFontPolygonRasterizer::NewCell() {
  // The pool grows from n to 2n+2 entries when full (0, 2, 6, 14, ...). Growing moves the storage,
  // which is why FindOrCreateCell reloads Pool after every NewCell.
  if (static_cast<size_t>(CellCount) == CellPool.size()) {
    CellPool.resize(2 * (static_cast<size_t>(CellCount) + 1));
  }
  const int32_t Index = CellCount++;
  // A new cell is unlinked (both links -1), sits in the current column, and has zero area and
  // cover.
  CellPool[static_cast<size_t>(Index)] = TCell{-1, -1, CellX, 0, 0};
  return Index;
}

int32_t TTrueTypeFontPolygonRasterizer::FindOrCreateCell() {
  // Only the row is range-checked. Cells left or right of the bitmap are kept, because their cover
  // still affects the pixels to their right during the sweep.
  if (CellY < 0 || static_cast<size_t>(CellY) >= Scanlines.size()) {
    return -1;
  }
  TScanline& Row = Scanlines[static_cast<size_t>(CellY)];
  // MinY and MaxY bound the rows in use, so Sweep and Reset visit only those.
  if (CellY < MinY) MinY = CellY;
  if (CellY > MaxY) MaxY = CellY;
  if (Row.First < 0) {
    const int32_t Index = NewCell();
    Row.First = Row.Last = Index;
    return Index;
  }
  TCell* Pool = CellPool.data();
  // A match at either end, or an insertion before First or after Last, needs no walk through the
  // list.
  if (Pool[Row.First].X == CellX) return Row.First;
  if (Pool[Row.Last].X == CellX) return Row.Last;
  if (CellX < Pool[Row.First].X) {
    const int32_t Index = NewCell();
    Pool = CellPool.data();
    Pool[Index].Next = Row.First;
    Pool[Row.First].Previous = Index;
    Row.First = Index;
    return Index;
  }
  if (CellX > Pool[Row.Last].X) {
    const int32_t Index = NewCell();
    Pool = CellPool.data();
    Pool[Index].Previous = Row.Last;
    Pool[Row.Last].Next = Index;
    Row.Last = Index;
    return Index;
  }
  // Strictly between First and Last: walk to the first cell not left of CellX.
  int32_t Walk = Pool[Row.First].Next;
  // CellX lies strictly between the X of First and the X of Last, so the walk stops at Last at the
  // latest and never follows a -1 link.
  while (Pool[Walk].X < CellX) {
    Walk = Pool[Walk].Next;
  }
  if (Pool[Walk].X == CellX) return Walk;
  const int32_t Index = NewCell();
  Pool = CellPool.data();
  // Walk cannot be First here (First.X < CellX), so Before is a real cell.
  const int32_t Before = Pool[Walk].Previous;
  Pool[Index].Previous = Before;
  Pool[Index].Next = Walk;
  Pool[Before].Next = Index;
  Pool[Walk].Previous = Index;
  return Index;
}

void TTrueTypeFontPolygonRasterizer::RenderLine(int32_t ToX, int32_t ToY) {
  const int32_t EY1 = LastY >> 8, EY2 = ToY >> 8;
  // Example: from (300, 520) to (350, 600), both ends are in row 2 and column 1, so only cell (1,
  // 2) changes: DY = 88 - 8 = 80, Area += (44 + 94) * 80 = 11040, Cover += 80.
  if (EY1 == EY2 && EY1 >= 0 && EY1 < Height && (LastX >> 8) == (ToX >> 8)) {
    // Within one cell, the most common case for flattened curves.
    const int32_t DY = (ToY & 255) - (LastY & 255);
    if (DY != 0) {
      SetCell(LastX >> 8, EY1);
      Area = WrapAdd(Area, int64_t((LastX & 255) + (ToX & 255)) * DY);
      Cover = WrapAdd(Cover, DY);
    } else {
      // A horizontal move inside one cell adds nothing, but the cell still becomes current, as a
      // longer line would leave it.
      SetCell(ToX >> 8, EY1);
    }
    LastX = ToX;
    LastY = ToY;
    return;
  }
  // Below 2^22 the products these lines form, such as 256 * DX, stay under 2^30 and fit 32 bits;
  // longer lines step in 64 bits.
  constexpr int64_t Small = int64_t(1) << 22;
  const int64_t DX = int64_t(ToX) - LastX, DY = int64_t(ToY) - LastY;
  if (DX > -Small && DX < Small && DY > -Small && DY < Small) {
    RenderLineAs<int32_t>(ToX, ToY);
  } else {
    RenderLineAs<int64_t>(ToX, ToY);
  }
}

template <typename T>
void TTrueTypeFontPolygonRasterizer::RenderLineAs(int32_t ToX, int32_t ToY) {
  int32_t EY1 = LastY >> 8;
  const int32_t EY2 = ToY >> 8;
  // A line wholly above or below the bitmap adds nothing, but the pen still moves to its end.
  if (std::min(EY1, EY2) >= Height || std::max(EY1, EY2) < 0) {
    LastX = ToX;
    LastY = ToY;
    return;
  }
  const int32_t FY1 = LastY & 255;
  const int32_t FY2 = ToY & 255;
  T DX = T(int64_t(ToX) - LastX);
  T DY = T(int64_t(ToY) - LastY);
  if (EY1 == EY2) {
    RenderScanline<T>(EY1, LastX, FY1, ToX, FY2);
  } else if (DX == 0) {
    // Vertical line. Example: x fraction 44, from y = 100 to y = 600 going down: row 0 gets 256 -
    // 100 = 156, row 1 a full 256, row 2 600 - 512 = 88. The cover sums to 500, the line's height,
    // and each part's area is 2 * 44 times its cover.
    const int32_t EX = LastX >> 8;
    const int64_t TwoFx = int64_t(LastX & 255) * 2;
    int32_t First = 256;
    int32_t Incr = 1;
    if (DY < 0) {
      First = 0;
      Incr = -1;
    }
    int64_t Delta = First - FY1;
    Area = WrapAdd(Area, TwoFx * Delta);
    Cover = WrapAdd(Cover, Delta);
    EY1 += Incr;
    SetCell(EX, EY1);
    Delta = 2 * First - 256;
    while (EY1 != EY2) {
      Area = WrapAdd(Area, TwoFx * Delta);
      Cover = WrapAdd(Cover, Delta);
      EY1 += Incr;
      SetCell(EX, EY1);
    }
    Delta = FY2 - 256 + First;
    Area = WrapAdd(Area, TwoFx * Delta);
    Cover = WrapAdd(Cover, Delta);
  } else {
    // P is DX times the rise to the first row boundary (256 - FY1 going down, FY1 going up);
    // dividing it by |DY| gives the x step at which the line crosses that boundary.
    T P = T(256 - FY1) * DX;
    int32_t First = 256;
    int32_t Incr = 1;
    if (DY < 0) {
      P = T(FY1) * DX;
      First = 0;
      Incr = -1;
      DY = -DY;
    }
    T Delta, Mod;
    // Delta is the floored x step to the first crossing and Mod its remainder, so the later
    // crossings can correct for what this step rounded off.
    FloorDivMod<T>(P, DY, Delta, Mod);
    T X = T(LastX) + Delta;
    RenderScanline<T>(EY1, LastX, FY1, static_cast<int32_t>(X), First);
    EY1 += Incr;
    SetCell(static_cast<int32_t>(X >> 8), EY1);
    if (EY1 != EY2) {
      T Lift, Rem;
      FloorDivMod<T>(T(256) * DX, DY, Lift, Rem);
      while (EY1 != EY2) {
        Delta = Lift;
        // Mod gains Rem for each row; whenever it is not negative, DY is taken off it and that
        // row's step grows by one unit.
        Mod += Rem;
        if (Mod >= 0) {
          Mod -= DY;
          Delta++;
        }
        const T X2 = X + Delta;
        RenderScanline<T>(EY1, static_cast<int32_t>(X), 256 - First, static_cast<int32_t>(X2), First);
        X = X2;
        EY1 += Incr;
        SetCell(static_cast<int32_t>(X >> 8), EY1);
      }
    }
    // The last row runs from the last boundary crossing to the end point; for a line that spans
    // only two rows this is the second row.
    RenderScanline<T>(EY1, static_cast<int32_t>(X), 256 - First, ToX, FY2);
  }
  LastX = ToX;
  LastY = ToY;
}

template <typename T>
void TTrueTypeFontPolygonRasterizer::RenderScanline(int32_t EY, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  int32_t EX1 = X1 >> 8;
  const int32_t EX2 = X2 >> 8;
  const int32_t FX1 = X1 & 255;
  const int32_t FX2 = X2 & 255;
  // A piece with no rise adds no area; only the cell at its end becomes current.
  if (Y1 == Y2) {
    SetCell(EX2, EY);
    return;
  }
  // Within one cell, the area is the sum of both x fractions times the rise: twice a trapezoid,
  // which the sweep's factor of 512 matches.
  if (EX1 == EX2) {
    Area = WrapAdd(Area, int64_t(FX1 + FX2) * (Y2 - Y1));
    Cover = WrapAdd(Cover, Y2 - Y1);
    return;
  }
  // Example: x from 100 to 600 in row EY, y fraction from 0 to 200. P = 156 * 200 = 31200 and DX =
  // 500, so cell 0 gets cover 62 (remainder 200). Cell 1 gets 102, and cell 2 gets the last 36;
  // the cover sums to the rise of 200.
  T P = T(256 - FX1) * T(Y2 - Y1);
  int32_t First = 256;
  int32_t Incr = 1;
  T DX = T(int64_t(X2) - X1);
  if (DX < 0) {
    P = T(FX1) * T(Y2 - Y1);
    First = 0;
    Incr = -1;
    DX = -DX;
  }
  T Delta, Mod;
  FloorDivMod<T>(P, DX, Delta, Mod);
  Area = WrapAdd(Area, int64_t(FX1 + First) * Delta);
  Cover = WrapAdd(Cover, Delta);
  EX1 += Incr;
  SetCell(EX1, EY);
  T Y = T(Y1) + Delta;
  if (EX1 != EX2) {
    T Lift, Rem;
    // T(Y2) - Y + Delta equals Y2 - Y1, the whole rise, so Lift is the rise per full cell: 256 *
    // 200 / 500 = 102, remainder 200, in the example above.
    FloorDivMod<T>(T(256) * (T(Y2) - Y + Delta), DX, Lift, Rem);
    Mod -= DX;
    while (EX1 != EX2) {
      Delta = Lift;
      Mod += Rem;
      if (Mod >= 0) {
        Mod -= DX;
        Delta++;
      }
      Area = WrapAdd(Area, int64_t(256) * Delta);
      Cover = WrapAdd(Cover, Delta);
      Y += Delta;
      EX1 += Incr;
      SetCell(EX1, EY);
    }
  }
  // The last cell gets whatever rise is left, so the pieces always add up to Y2 - Y1 exactly,
  // whatever the rounding.
  Delta = T(Y2) - Y;
  Area = WrapAdd(Area, int64_t(FX2 + 256 - First) * Delta);
  Cover = WrapAdd(Cover, Delta);
}

void TTrueTypeFontPolygonRasterizer::Sweep() {
  if (CellCount <= 0) {
    return;
  }
  const TCell* Pool = CellPool.data();
  // RowCover is the sum of the cover of every cell to the left. A full pixel counts 256 * 512, so
  // a cell's own pixel gets RowCover * 512 minus its Area, and the gap before the next cell gets
  // RowCover * 512 as one span.
  for (int32_t Y = MinY; Y <= MaxY; Y++) {
    int64_t RowCover = 0;
    int32_t X = 0;
    for (int32_t Index = Scanlines[static_cast<size_t>(Y)].First; Index >= 0; Index = Pool[Index].Next) {
      const TCell& Cell = Pool[Index];
      // When two cells sit in adjacent columns there is no gap between them to fill.
      if (Cell.X > X && RowCover != 0) {
        EmitCoverage(X, Y, RowCover * 512, Cell.X - X);
      }
      RowCover += Cell.Cover;
      const int64_t A = RowCover * 512 - Cell.Area;
      // Cells left of column 0 add their cover but draw nothing of their own.
      if (A != 0 && Cell.X >= 0) {
        EmitCoverage(Cell.X, Y, A, 1);
      }
      X = Cell.X + 1;
    }
  }
}

void TTrueTypeFontPolygonRasterizer::EmitCoverage(int32_t X, int32_t Y, int64_t AreaValue, int32_t Count) {
  // (AreaValue + 256) >> 9 rounds area / 512 to the nearest integer, so a fully covered pixel
  // gives 256. The sign depends on the contour's direction and is dropped.
  int64_t C = (AreaValue + 256) >> 9;
  if (C < 0) C = -C;
  // FillRule 0 saturates overlapping coverage at 255. FillRule 1 folds it modulo 512: 300 gives
  // 212, 512 gives 0 (two layers cancel), 256 gives 255. Other values pass the coverage on
  // unchanged.
  if (FillRule == 0) {
    if (C > 255) C = 255;
  } else if (FillRule == 1) {
    C &= 511;
    if (C > 256) {
      C = 512 - C;
    } else if (C == 256) {
      C = 255;
    }
  }
  if (C != 0) {
    DrawSpan(Y, X, Count, static_cast<int32_t>(C & 0x7FFFFFFF));
  }
}

void TTrueTypeFontPolygonRasterizer::DrawSpan(int32_t Y, int32_t X, int32_t Length, int32_t Coverage) {
  // Clipping example: X = -3, Length = 10, Width = 5 becomes X = 0, Length 7, then Length 5.
  if (Coverage == 0 || Bitmap == nullptr || int64_t(X) + Length <= 0 || X >= Width) {
    return;
  }
  if (X < 0) {
    Length += X;
    X = 0;
  }
  if (int64_t(X) + Length > Width) {
    Length = Width - X;
  }
  if (Length <= 0 || Y < 0 || Y >= Height) {
    return;
  }
  // Coverage goes through the gamma table; & 255 keeps the index inside the table's 256 entries.
  const uint8_t G = GammaTable[Coverage & 255];
  if (G == 0) {
    return;
  }
  uint8_t* Row = Bitmap + static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X);
  if (G == 255) {
    std::memset(Row, 255, static_cast<size_t>(Length));
  } else {
    for (int32_t I = 0; I < Length; I++) {
      // Each pixel keeps the larger of its old and new values, so overlapping spans never add up
      // past 255.
      if (Row[I] < G) Row[I] = G;
    }
  }
}

// ---------------------------------------------------------------------------
// TTrueTypeFontStrokeRasterizer
// ---------------------------------------------------------------------------

namespace {

struct TLog2Table {
  uint8_t V[256];
  // V[I] is floor(log2 I) for I >= 1, built as V[I/2] + 1: V[1] = 0, V[2] = 1, V[255] = 7. V[0]
  // stays 0.
  constexpr TLog2Table() : V() {
    for (int I = 2; I < 256; I++) {
      V[I] = static_cast<uint8_t>(V[I / 2] + 1);
    }
  }
};

// T[i] = round(sqrt(i) * 2048), computed exactly in integers.
struct TSqrtTable {
  uint16_t V[1024];
  constexpr TSqrtTable() : V() {
    for (uint32_t I = 0; I < 1024; I++) {
      // M = I * 2^22, so sqrt(M) = sqrt(I) * 2048. The loop finds the floored root bit by bit; I =
      // 2 gives M = 8388608 and R = 2896.
      const uint64_t M = uint64_t(I) << 22;
      uint64_t R = 0;
      for (uint64_t Bit = uint64_t(1) << 31; Bit != 0; Bit >>= 1) {
        if ((R + Bit) * (R + Bit) <= M) R += Bit;
      }
      // Since (R + 1/2)^2 = R^2 + R + 1/4, a remainder M - R^2 above R means the root is past R +
      // 1/2, so it rounds up.
      if (M - R * R > R) R++;
      V[I] = static_cast<uint16_t>(R);
    }
  }
};

constexpr TLog2Table Log2Table;
constexpr TSqrtTable SqrtTable;

int32_t RoundHalfEven(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

int32_t SegmentLength(int64_t DX, int64_t DY) {
  // With |DX| + |DY| < 32768, DX^2 + DY^2 <= (|DX| + |DY|)^2 < 2^30 fits the integer root. Longer
  // segments are measured in doubles, divided by 256 and scaled back.
  if (std::llabs(DX) + std::llabs(DY) < 32768) {
    return static_cast<int32_t>(IntSqrt(static_cast<uint32_t>(DX * DX + DY * DY)));
  }
  const double X = static_cast<double>(DX) / 256.0;
  const double Y = static_cast<double>(DY) / 256.0;
  return static_cast<int32_t>(std::llround(std::sqrt(X * X + Y * Y) * 256.0));
}

}  // namespace

uint32_t IntSqrt(uint32_t N) {
  uint32_t H;
  // H is floor(log2 N), found byte by byte through the table; N = 0 gives H = 0 and a result of 0.
  if (N >= 0x1000000u) {
    H = 24u + Log2Table.V[N >> 24];
  } else if (N >= 0x10000u) {
    H = 16u + Log2Table.V[N >> 16];
  } else if (N >= 0x100u) {
    H = 8u + Log2Table.V[N >> 8];
  } else {
    H = Log2Table.V[N];
  }
  uint32_t Shift = 11;
  // When N needs more than 10 bits, it is shifted right by an even 2S to fit the 1024-entry table,
  // and the result is shifted S fewer places. Example: N = 10000 (H = 13) gives S = 2 and index
  // 625; the table holds 25 * 2048 = 51200, and 51200 >> 9 = 100.
  if (H > 9) {
    const uint32_t S = (H - 9 + 1) / 2;
    N >>= 2 * S;
    Shift = 11 - S;
  }
  return uint32_t(SqrtTable.V[N]) >> Shift;
}

// The outline emitter of one polyline: it knows the width, the joins and caps,
// and sends points to the target.
struct TTrueTypeFontStrokeRasterizer::TStroke {
  TTrueTypeFontRasterizer* Target;
  // W is the stroke width in 1/256 units; HalfWidth is half of it as a float, used as the radius
  // of arcs and round caps.
  int64_t W;
  float HalfWidth;
  int32_t LineCap, LineJoin, InnerJoin;
  bool Emitted = false;
  int32_t FirstX = 0, FirstY = 0, LastX = 0, LastY = 0;

  // The first point of an outline starts a contour with MoveTo and later points draw lines;
  // FirstX/FirstY are kept for CloseOutline.
  void Emit(int64_t X, int64_t Y) {
    const int32_t PX = static_cast<int32_t>(X);
    const int32_t PY = static_cast<int32_t>(Y);
    if (!Emitted) {
      Emitted = true;
      FirstX = PX;
      FirstY = PY;
      Target->MoveTo(PX, PY);
    } else {
      Target->LineTo(PX, PY);
    }
    LastX = PX;
    LastY = PY;
  }

  // Clearing Emitted makes the next Emit start a new contour; StrokePolyline uses this to give
  // each side of a closed polyline its own contour.
  void CloseOutline() {
    if (Emitted && (LastX != FirstX || LastY != FirstY)) {
      Target->LineTo(FirstX, FirstY);
      LastX = FirstX;
      LastY = FirstY;
    }
    Emitted = false;
  }

  // Offsets to the walked side of the segment P->Q of length L.
  void Offsets(const TTrueTypeFontStrokeRasterizerPoint& P, const TTrueTypeFontStrokeRasterizerPoint& Q, int32_t L,
               int64_t& F, int64_t& G) const {
    // (F, -G) has length W/2 and stands at a right angle to P->Q. Example: P = (0,0), Q =
    // (2560,0), L = 2560, W = 512 give F = 0 and G = 256, so C.X + F, C.Y - G lies 256 units to
    // one side.
    const int64_t Divisor = 2 * int64_t(L);
    F = ((int64_t(Q.Y) - P.Y) * W) / Divisor;
    G = ((int64_t(Q.X) - P.X) * W) / Divisor;
  }

  float ArcStep() const {
    // Example: HalfWidth 256 gives acos(256 / 288), about 0.476, so consecutive arc points are
    // about 0.95 radians apart.
    const float Step = 2.0f * std::acos(HalfWidth / (HalfWidth + 32.0f));
    // A width so large that the ratio rounds to 1 would give a zero step.
    return Step > 0.001f ? Step : 0.001f;
  }

  void Arc(int64_t CX, int64_t CY, int64_t DX1, int64_t DY1, int64_t DX2, int64_t DY2) {
    constexpr float Pi = 3.14159265358979323846f;
    const float A1 = std::atan2(static_cast<float>(DY1), static_cast<float>(DX1));
    float A2 = std::atan2(static_cast<float>(DY2), static_cast<float>(DX2));
    const float Step = ArcStep();
    Emit(CX + DX1, CY + DY1);
    const float Diff = A1 - A2;
    // When A1 - A2 lies in (0, pi), the angle decreases from A1 to A2. Otherwise it increases,
    // with A2 raised by 2 pi when it lies below A1.
    if (Diff > 0.0f && Diff < Pi) {
      if (A1 < A2) A2 -= 2.0f * Pi;
      // Stopping a quarter step before A2 avoids emitting a point almost on top of the final one.
      for (float A = A1 - Step; A > A2 + Step * 0.25f; A -= Step) {
        Emit(CX + static_cast<int64_t>(HalfWidth * std::cos(A)), CY + static_cast<int64_t>(HalfWidth * std::sin(A)));
      }
    } else {
      if (A1 > A2) A2 += 2.0f * Pi;
      for (float A = A1 + Step; A < A2 - Step * 0.25f; A += Step) {
        Emit(CX + static_cast<int64_t>(HalfWidth * std::cos(A)), CY + static_cast<int64_t>(HalfWidth * std::sin(A)));
      }
    }
    Emit(CX + DX2, CY + DY2);
  }

  void Cap(const TTrueTypeFontStrokeRasterizerPoint& A, const TTrueTypeFontStrokeRasterizerPoint& B, int32_t L) {
    int64_t F, G;
    Offsets(A, B, L, F, G);
    // Case 1 pushes both corners back past A by the half-width along the segment. Case 2 emits a
    // half circle of radius HalfWidth around A. The default ends exactly at A.
    switch (LineCap) {
      case 1:
        Emit(A.X - F - G, A.Y + G - F);
        Emit(A.X + F - G, A.Y - G - F);
        break;
      case 2: {
        constexpr float Pi = 3.14159265358979323846f;
        Emit(A.X - F, A.Y + G);
        if (F == 0) F = 1;
        const float Start = std::atan2(static_cast<float>(G), static_cast<float>(-F));
        const float End = Start + Pi;
        const float Step = ArcStep();
        for (float Angle = Start + Step; Angle < End - Step * 0.25f; Angle += Step) {
          Emit(A.X + static_cast<int64_t>(HalfWidth * std::cos(Angle)),
               A.Y + static_cast<int64_t>(HalfWidth * std::sin(Angle)));
        }
        Emit(A.X + F, A.Y - G);
        break;
      }
      default:
        Emit(A.X - F, A.Y + G);
        Emit(A.X + F, A.Y - G);
        break;
    }
  }

  void Miter(int32_t Mode, int64_t Limit, const TTrueTypeFontStrokeRasterizerPoint& P,
             const TTrueTypeFontStrokeRasterizerPoint& C, const TTrueTypeFontStrokeRasterizerPoint& N, int64_t F1,
             int64_t G1, int64_t F2, int64_t G2) {
    // O1 and O2 are the offset points at corner C on the incoming and outgoing segment; the miter
    // point is where the two offset lines cross.
    const int64_t O1X = C.X + F1, O1Y = C.Y - G1;
    const int64_t O2X = C.X + F2, O2Y = C.Y - G2;
    // Line 1 through A1 (start of the offset segment 1) and O1, line 2
    // through O2 and B2 (end of the offset segment 2).
    const float AX = static_cast<float>(P.X + F1), AY = static_cast<float>(P.Y - G1);
    const float BX = static_cast<float>(O1X), BY = static_cast<float>(O1Y);
    const float CX2 = static_cast<float>(O2X), CY2 = static_cast<float>(O2Y);
    const float DX = static_cast<float>(N.X + F2), DY = static_cast<float>(N.Y - G2);
    const float R1X = BX - AX, R1Y = BY - AY;
    const float R2X = DX - CX2, R2Y = DY - CY2;
    // The lines are A + R1 * T and C2 + R2 * S; Det is their cross product, and T follows from
    // Cramer's rule.
    const float Det = R1X * R2Y - R1Y * R2X;
    bool Exceeded = false;
    if (std::fabs(Det) >= 1e-14f) {
      const float T = ((CX2 - AX) * R2Y - (CY2 - AY) * R2X) / Det;
      const float IX = AX + R1X * T, IY = AY + R1Y * T;
      const float EX = IX - static_cast<float>(C.X), EY = IY - static_cast<float>(C.Y);
      const float Distance = std::sqrt(EX * EX + EY * EY);
      // The miter is accepted while its distance from C is at most W * Limit / 512, that is (W/2)
      // * Limit / 256. Join's limit 1024 allows four half-widths; the inner joins' 258 allows just
      // over one.
      if (Distance <= static_cast<float>((W * Limit) >> 9)) {
        Emit(static_cast<int64_t>(IX), static_cast<int64_t>(IY));
      } else {
        Exceeded = true;
      }
    } else {
      // Parallel offset lines: if P and N lie on opposite sides of the first offset line, the path
      // goes straight on and O1 is the corner; otherwise it turns back on itself, which counts as
      // exceeding the limit.
      auto Side = [&](const TTrueTypeFontStrokeRasterizerPoint& Q) {
        return (O1X - Q.X) * G1 - (int64_t(Q.Y) - O1Y) * F1;
      };
      if ((Side(P) < 0) != (Side(N) < 0)) {
        Emit(O1X, O1Y);
      } else {
        Exceeded = true;
      }
    }
    if (!Exceeded) return;
    // Past the limit, mode 3 falls back to the two offset points and mode 4 to an arc. Other modes
    // push both points by Limit / 256 half-widths along their segments: forward on the incoming
    // one, backward on the outgoing one.
    if (Mode == 3) {
      Emit(O1X, O1Y);
      Emit(O2X, O2Y);
    } else if (Mode == 4) {
      Arc(C.X, C.Y, F1, -G1, F2, -G2);
    } else {
      Emit(O1X + ((G1 * Limit) >> 8), O1Y + ((F1 * Limit) >> 8));
      Emit(O2X - ((G2 * Limit) >> 8), O2Y - ((F2 * Limit) >> 8));
    }
  }

  void Join(const TTrueTypeFontStrokeRasterizerPoint& P, const TTrueTypeFontStrokeRasterizerPoint& C,
            const TTrueTypeFontStrokeRasterizerPoint& N, int32_t L1, int32_t L2) {
    int64_t F1, G1, F2, G2;
    Offsets(P, C, L1, F1, G1);
    Offsets(C, N, L2, F2, G2);
    // Cross is the z component of (C - P) x (N - C), written with the y term first. A value of 0
    // or less, which includes going straight on, selects LineJoin; a positive value selects
    // InnerJoin.
    const int64_t Cross =
        (int64_t(C.Y) - P.Y) * (int64_t(N.X) - C.X) - (int64_t(C.X) - P.X) * (int64_t(N.Y) - C.Y);
    if (Cross <= 0) {
      // LineJoin 0 emits both offset points, 1 an arc between them, and 2 to 4 a miter, where the
      // mode sets the fallback past the limit; other values emit nothing.
      switch (LineJoin) {
        case 0:
          Emit(C.X + F1, C.Y - G1);
          Emit(C.X + F2, C.Y - G2);
          break;
        case 1:
          Arc(C.X, C.Y, F1, -G1, F2, -G2);
          break;
        case 2:
        case 3:
        case 4:
          Miter(LineJoin, 1024, P, C, N, F1, G1, F2, G2);
          break;
        default:
          break;
      }
      return;
    }
    // InnerJoin 0 emits both offset points and 1 a short miter. Modes 2 and 3 try that miter, else
    // route the outline through C itself; 3 also adds an arc around C.
    switch (InnerJoin) {
      case 0:
        Emit(C.X + F1, C.Y - G1);
        Emit(C.X + F2, C.Y - G2);
        break;
      case 1:
        Miter(3, 258, P, C, N, F1, G1, F2, G2);
        break;
      case 2:
      case 3: {
        const int64_t DF = F1 - F2, DG = G1 - G2;
        const int64_t D2 = DF * DF + DG * DG;
        // D2 is the squared distance between the two offset points; the short miter is tried only
        // while that gap is shorter than both segments.
        if (D2 < int64_t(L1) * L1 && D2 < int64_t(L2) * L2) {
          Miter(3, 258, P, C, N, F1, G1, F2, G2);
        } else if (InnerJoin == 2) {
          Emit(C.X + F1, C.Y - G1);
          Emit(C.X, C.Y);
          Emit(C.X + F2, C.Y - G2);
        } else {
          Emit(C.X + F1, C.Y - G1);
          Emit(C.X, C.Y);
          Arc(C.X, C.Y, F2, -G2, F1, -G1);
          Emit(C.X, C.Y);
          Emit(C.X + F2, C.Y - G2);
        }
        break;
      }
      default:
        break;
    }
  }
};

TTrueTypeFontStrokeRasterizer::TTrueTypeFontStrokeRasterizer(TTrueTypeFontRasterizer* NewTarget)
    : Target(NewTarget) {}

TTrueTypeFontStrokeRasterizer::~TTrueTypeFontStrokeRasterizer() = default;

// Every setting is forwarded to the target, which owns the bitmap; without a target the getters
// answer null or 0.
uint8_t* TTrueTypeFontStrokeRasterizer::GetBitmap() { return Target ? Target->GetBitmap() : nullptr; }
void TTrueTypeFontStrokeRasterizer::SetBitmap(uint8_t* Bitmap) {
  if (Target) Target->SetBitmap(Bitmap);
}
int32_t TTrueTypeFontStrokeRasterizer::GetWidth() { return Target ? Target->GetWidth() : 0; }
void TTrueTypeFontStrokeRasterizer::SetWidth(int32_t Width) {
  if (Target) Target->SetWidth(Width);
}
int32_t TTrueTypeFontStrokeRasterizer::GetHeight() { return Target ? Target->GetHeight() : 0; }
void TTrueTypeFontStrokeRasterizer::SetHeight(int32_t Height) {
  if (Target) Target->SetHeight(Height);
}
int32_t TTrueTypeFontStrokeRasterizer::GetFillRule() { return Target ? Target->GetFillRule() : 0; }
void TTrueTypeFontStrokeRasterizer::SetFillRule(int32_t FillRule) {
  if (Target) Target->SetFillRule(FillRule);
}
void TTrueTypeFontStrokeRasterizer::Clear() {
  if (Target) Target->Clear();
}
void TTrueTypeFontStrokeRasterizer::Reset() {
  if (Target) Target->Reset();
}
void TTrueTypeFontStrokeRasterizer::SetSize(int32_t Width, int32_t Height) {
  if (Target) Target->SetSize(Width, Height);
}

void TTrueTypeFontStrokeRasterizer::AppendPoint(int32_t X, int32_t Y) {
  // The buffer doubles like the cell pool (0, 2, 6, 14, ...); PointCount, not Points.size(),
  // counts the points in use.
  if (static_cast<size_t>(PointCount) == Points.size()) {
    Points.resize(2 * (static_cast<size_t>(PointCount) + 1));
  }
  Points[static_cast<size_t>(PointCount++)] = TTrueTypeFontStrokeRasterizerPoint{X, Y, 0};
}

void TTrueTypeFontStrokeRasterizer::MoveTo(int32_t X, int32_t Y) {
  // Flush strokes the polyline collected so far before the new one begins.
  Flush();
  StartX = X;
  StartY = Y;
  AppendPoint(X, Y);
  CurrentX = X;
  CurrentY = Y;
}

void TTrueTypeFontStrokeRasterizer::LineTo(int32_t X, int32_t Y) {
  AppendPoint(X, Y);
  CurrentX = X;
  CurrentY = Y;
}

void TTrueTypeFontStrokeRasterizer::Close() {
  // The stroke outlines were already closed by CloseOutline; the target's Close then ends its last
  // contour.
  Flush();
  if (Target) Target->Close();
}

void TTrueTypeFontStrokeRasterizer::Render() {
  // Render does not flush: call Close (or MoveTo) first, or the pending polyline is not drawn.
  if (Target) Target->Render();
}

void TTrueTypeFontStrokeRasterizer::Flush() {
  // Busy makes a Flush reached again while one is running return at once.
  if (Busy) return;
  Busy = true;
  if (PointCount > 0) {
    if (DashPattern.empty()) {
      StrokePolyline(Points.data(), PointCount, true);
      PointCount = 0;
    } else {
      // StrokeDashes copies the points and resets PointCount itself.
      StrokeDashes();
    }
  }
  Busy = false;
}

void TTrueTypeFontStrokeRasterizer::StrokePolyline(TTrueTypeFontStrokeRasterizerPoint* Polyline, int32_t Count,
                                                   bool MayClose) {
  if (Count < 2 || Target == nullptr) return;
  // W rounds LineWidth * 256 half to even; for example, LineWidth 1.5 gives 384.
  TStroke Stroke{Target, RoundHalfEven(LineWidth * 256.0), 0.0f, LineCap, LineJoin, InnerJoin};
  Stroke.HalfWidth = std::fabs(static_cast<float>(static_cast<double>(Stroke.W) * 0.5));
  bool Closed = false;
  // A polyline whose last point repeats its first is closed: the repeat is dropped, and the
  // segment from the last point back to point 0 takes its place.
  if (MayClose && Polyline[Count - 1].X == Polyline[0].X && Polyline[Count - 1].Y == Polyline[0].Y) {
    Count--;
    Closed = true;
  }
  for (int32_t I = 0; I < Count; I++) {
    const TTrueTypeFontStrokeRasterizerPoint& P = Polyline[I];
    const TTrueTypeFontStrokeRasterizerPoint& N = Polyline[(I + 1) % Count];
    const int32_t L = SegmentLength(int64_t(N.X) - P.X, int64_t(N.Y) - P.Y);
    // Each point stores the length of the segment starting at it (the last wraps to point 0, which
    // is used only when closed); 0 becomes 1, so Offsets never divides by zero.
    Polyline[I].Length = L == 0 ? 1 : L;
  }
  if (Closed) {
    // A closed polyline gives two contours: the joins walked forward trace one side of the stroke,
    // and the joins walked backward, with P and N swapped, trace the other side.
    for (int32_t I = 0; I < Count; I++) {
      const int32_t Prev = (I + Count - 1) % Count, Next = (I + 1) % Count;
      Stroke.Join(Polyline[Prev], Polyline[I], Polyline[Next], Polyline[Prev].Length, Polyline[I].Length);
    }
    Stroke.CloseOutline();
    for (int32_t I = Count - 1; I >= 0; I--) {
      const int32_t Prev = (I + 1) % Count, Next = (I + Count - 1) % Count;
      Stroke.Join(Polyline[Prev], Polyline[I], Polyline[Next], Polyline[I].Length, Polyline[Next].Length);
    }
    Stroke.CloseOutline();
    return;
  }
  // An open polyline is one contour: the start cap, the joins forward, the end cap, then the joins
  // backward to the first cap point.
  Stroke.Cap(Polyline[0], Polyline[1], Polyline[0].Length);
  for (int32_t I = 1; I <= Count - 2; I++) {
    Stroke.Join(Polyline[I - 1], Polyline[I], Polyline[I + 1], Polyline[I - 1].Length, Polyline[I].Length);
  }
  // The end cap looks along the last segment reversed, from the last point toward the one before
  // it, so it extends past the end.
  Stroke.Cap(Polyline[Count - 1], Polyline[Count - 2], Polyline[Count - 2].Length);
  for (int32_t I = Count - 2; I >= 1; I--) {
    Stroke.Join(Polyline[I + 1], Polyline[I], Polyline[I - 1], Polyline[I].Length, Polyline[I - 1].Length);
  }
  Stroke.CloseOutline();
}

void TTrueTypeFontStrokeRasterizer::StrokeDashes() {
  // The points are copied out because StrokePolyline writes lengths into the array it gets, and
  // PointCount is reset before any dash is stroked.
  const std::vector<TTrueTypeFontStrokeRasterizerPoint> Copy(Points.begin(), Points.begin() + PointCount);
  PointCount = 0;
  // Each pattern character covers Unit steps, one step per point the walk visits. Example: pattern
  // "-- " with Unit 2 makes steps 0 to 3 dash and 4 to 5 gap, repeating every 6 steps.
  const double Unit = DashUnit > 0.0 ? DashUnit : 1.0;
  const size_t PatternLength = DashPattern.size();
  std::vector<TTrueTypeFontStrokeRasterizerPoint> Dash;
  bool InDash = false;
  int64_t Step = 0;
  int32_t LastInDashX = 0, LastInDashY = 0;

  auto Add = [&](int32_t X, int32_t Y) {
    if (Dash.empty() || Dash.back().X != X || Dash.back().Y != Y) {
      Dash.push_back(TTrueTypeFontStrokeRasterizerPoint{X, Y, 0});
    }
  };
  auto EndDash = [&]() {
    if (Dash.size() >= 2) {
      // A dash is always an open piece, even when it comes back to its start.
      StrokePolyline(Dash.data(), static_cast<int32_t>(Dash.size()), false);
    }
    Dash.clear();
    InDash = false;
  };
  auto Visit = [&](int32_t X, int32_t Y) {
    // Character is the pattern position of this step, and FirstOfCharacter/LastOfCharacter tell
    // whether the step opens or closes that character's run.
    const int64_t Character = static_cast<int64_t>(std::floor(static_cast<double>(Step) / Unit));
    const bool FirstOfCharacter =
        Step == 0 || static_cast<int64_t>(std::floor(static_cast<double>(Step - 1) / Unit)) != Character;
    const bool LastOfCharacter = static_cast<int64_t>(std::floor(static_cast<double>(Step + 1) / Unit)) != Character;
    const char C = DashPattern[static_cast<size_t>(Character % static_cast<int64_t>(PatternLength))];
    // A dash opens at the first step of a non-space character when none is open. The last step of
    // each character adds a point, so a dash follows a bend in pieces of at most Unit steps. A
    // space ends the open dash.
    if (C != ' ') {
      if (FirstOfCharacter && !InDash) {
        InDash = true;
        Add(X, Y);
      }
      if (LastOfCharacter) Add(X, Y);
      LastInDashX = X;
      LastInDashY = Y;
    } else if (InDash) {
      EndDash();
    }
    Step++;
  };
  auto Walk = [&](const TTrueTypeFontStrokeRasterizerPoint& A, const TTrueTypeFontStrokeRasterizerPoint& B) {
    int64_t X = A.X, Y = A.Y;
    const int64_t DX = std::llabs(int64_t(B.X) - A.X), DY = std::llabs(int64_t(B.Y) - A.Y);
    const int64_t SX = B.X >= A.X ? 1 : -1, SY = B.Y >= A.Y ? 1 : -1;
    // Bresenham walk: the longer axis advances every step and the shorter one whenever the error
    // drops below 0, visiting DX+1 (or DY+1) points including both ends. A joint shared by two
    // segments counts two steps, though Add stores it only once.
    if (DX > DY) {
      int64_t Error = DX / 2;
      for (int64_t I = 0; I <= DX; I++) {
        Visit(static_cast<int32_t>(X), static_cast<int32_t>(Y));
        Error -= DY;
        if (Error < 0) {
          Y += SY;
          Error += DX;
        }
        X += SX;
      }
    } else {
      int64_t Error = DY / 2;
      for (int64_t I = 0; I <= DY; I++) {
        Visit(static_cast<int32_t>(X), static_cast<int32_t>(Y));
        Error -= DX;
        if (Error < 0) {
          X += SX;
          Error += DY;
        }
        Y += SY;
      }
    }
  };
  // A single point is walked as a zero-length segment, which visits it once.
  if (Copy.size() == 1) {
    Walk(Copy[0], Copy[0]);
  }
  for (size_t I = 0; I + 1 < Copy.size(); I++) {
    Walk(Copy[I], Copy[I + 1]);
  }
  // A dash still open at the end is finished at the last point it covered.
  if (InDash) {
    Add(LastInDashX, LastInDashY);
    EndDash();
  }
}

// ---------------------------------------------------------------------------
// TTrueTypeFont: file, tables, character maps, glyph records, metrics, kerning
// ---------------------------------------------------------------------------

namespace {

// The loaders return these codes instead of throwing; Load stores the final one in LastError, and
// ErrorMessage turns it into text.
enum : int32_t {
  ErrorNone = 0,
  ErrorInvalidFile = 1,
  ErrorCorruptFile = 2,
  ErrorOutOfMemory = 3,
  ErrorTableNotFound = 4,
  ErrorNoCharacterMap = 5,
  ErrorUnknownCharacterMapFormat = 6,
  ErrorCharacterMapNotPresent = 7,
  ErrorUnableToOpenFile = 8,
  ErrorUnknownKerningFormat = 9,
  ErrorOutOfBounds = 10,
};

// Packs four characters big-endian, as tags are stored in the table directory, so a tag compares
// directly with the record's U32.
constexpr uint32_t Tag(char A, char B, char C, char D) {
  return (uint32_t(uint8_t(A)) << 24) | (uint32_t(uint8_t(B)) << 16) | (uint32_t(uint8_t(C)) << 8) |
         uint32_t(uint8_t(D));
}

// Font data is big-endian: P[0] is the high byte.
inline uint16_t U16(const uint8_t* P) { return static_cast<uint16_t>((P[0] << 8) | P[1]); }
inline int16_t S16(const uint8_t* P) { return static_cast<int16_t>(U16(P)); }
inline uint32_t U32(const uint8_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}

// A bounded view of a table or subtable: every read names its offset and is
// checked against the view's length first.
struct TView {
  const uint8_t* Data;
  uint32_t Length;
  // Has works in 64 bits, so Offset + Count cannot wrap; the U16At/S16At/U32At readers check
  // nothing and must follow a Has test that covers them.
  bool Has(uint64_t Offset, uint64_t Count) const { return Offset + Count <= Length; }
  uint16_t U16At(uint64_t Offset) const { return U16(Data + Offset); }
  int16_t S16At(uint64_t Offset) const { return S16(Data + Offset); }
  uint32_t U32At(uint64_t Offset) const { return U32(Data + Offset); }
};

uint32_t RoundUpToPowerOfTwo(uint32_t V) {
  // Examples: 5 gives 8, 8 gives 8, 0 gives 1; a value above 2^31 is returned as it is.
  uint32_t R = 1;
  while (R < V && R != 0x80000000u) R <<= 1;
  return R < V ? V : R;
}

int32_t FixedMultiply(int32_t A, int32_t B) {
  // Multiplies by a 16.16 factor, rounding half away from zero: 100 * 0x8000 (0.5) = 50, and -3 *
  // 0x8000 = -1.5, which becomes -2.
  const uint64_t P = uint64_t(std::llabs(A)) * uint64_t(std::llabs(B));
  const int64_t R = static_cast<int64_t>((P + 32768u) / 65536u);
  return static_cast<int32_t>(((A < 0) != (B < 0)) ? -R : R);
}

void TransformFixedPoint(int32_t& X, int32_t& Y, int32_t A, int32_t B, int32_t C, int32_t D) {
  const int32_t OX = X, OY = Y;
  // X' = X * A + Y * C and Y' = X * B + Y * D, all factors in 16.16.
  X = static_cast<int32_t>(int64_t(FixedMultiply(OX, A)) + FixedMultiply(OY, C));
  Y = static_cast<int32_t>(int64_t(FixedMultiply(OX, B)) + FixedMultiply(OY, D));
}

void SetRotationMatrix(float* Matrix, float AngleDegrees) {
  // Matrix holds [a b c d e f], applied as x' = x * a + y * c + e and y' = x * b + y * d + f by
  // TransformPointByMatrix; the translation is zero.
  const float A = static_cast<float>(AngleDegrees * (3.14159265358979323846 / 180.0));
  Matrix[0] = std::cos(A);
  Matrix[1] = std::sin(A);
  Matrix[2] = -std::sin(A);
  Matrix[3] = std::cos(A);
  Matrix[4] = 0.0f;
  Matrix[5] = 0.0f;
}

int32_t TruncToInt32(float V) {
  // NaN gives 0 and out-of-range values saturate where a plain cast would be undefined: 3e9 gives
  // INT32_MAX, and -2.7 gives -2.
  if (!(V > -2147483648.0f)) return V != V ? 0 : INT32_MIN;
  if (!(V < 2147483648.0f)) return INT32_MAX;
  return static_cast<int32_t>(V);
}

void TransformPointByMatrix(const float* Matrix, int32_t& X, int32_t& Y) {
  const float FX = static_cast<float>(X), FY = static_cast<float>(Y);
  // Results are truncated toward zero through TruncToInt32, so a huge or NaN product cannot make
  // the cast undefined.
  X = TruncToInt32(FX * Matrix[0] + FY * Matrix[2] + Matrix[4]);
  Y = TruncToInt32(FX * Matrix[1] + FY * Matrix[3] + Matrix[5]);
}

template <typename T>
void EnsureLength(std::vector<T>& Array, int64_t Needed) {
  // Grows only when the size is at most Needed + 1, to the power of two above Needed + 1; for
  // example, Needed 5 and size 6 grow to 8. Indices up to Needed are then valid.
  if (static_cast<int64_t>(Array.size()) <= Needed + 1) {
    Array.resize(RoundUpToPowerOfTwo(static_cast<uint32_t>(Needed + 1)));
  }
}

// Clears a glyph's Outlining flag when its outline call ends, also by an
// exception.
struct TOutliningGuard {
  bool& Flag;
  explicit TOutliningGuard(bool& F) : Flag(F) { Flag = true; }
  ~TOutliningGuard() { Flag = false; }
};

}  // namespace

const char* TTrueTypeFont::ErrorMessage(int32_t Code) {
  switch (Code) {
    case ErrorInvalidFile: return "Invalid font file";
    case ErrorCorruptFile: return "Corrupt font file";
    case ErrorOutOfMemory: return "Out of memory";
    case ErrorTableNotFound: return "Font table not found";
    case ErrorNoCharacterMap: return "No character map found";
    case ErrorUnknownCharacterMapFormat: return "Unknown character map format";
    case ErrorCharacterMapNotPresent: return "Character map not present";
    case ErrorUnableToOpenFile: return "Unable to open file";
    case ErrorUnknownKerningFormat: return "Unknown kerning format";
    case ErrorOutOfBounds: return "Out of bounds";
    default: return "Unknown font error";
  }
}

TTrueTypeFont::TTrueTypeFont(const uint8_t* Data, size_t DataSize, int32_t NewResolution, bool NewPreferRequestedMap,
                             uint16_t NewPlatformID, uint16_t NewEncodingID, uint16_t NewLanguageID,
                             int32_t CollectionIndex)
    : PlatformID(NewPlatformID),
      EncodingID(NewEncodingID),
      LanguageID(NewLanguageID),
      Resolution(NewResolution),
      PreferRequestedMap(NewPreferRequestedMap) {
  // The identifiers and resolution are set in the initialiser list before Load, because the name
  // and cmap loaders select their records with them.
  Load(Data, DataSize, CollectionIndex);
}

TTrueTypeFont::TTrueTypeFont(std::unique_ptr<TStream> Stream, int32_t NewResolution, bool NewPreferRequestedMap,
                             uint16_t NewPlatformID, uint16_t NewEncodingID, uint16_t NewLanguageID,
                             int32_t CollectionIndex)
    : PlatformID(NewPlatformID),
      EncodingID(NewEncodingID),
      LanguageID(NewLanguageID),
      Resolution(NewResolution),
      PreferRequestedMap(NewPreferRequestedMap) {
  std::vector<uint8_t> Bytes;
  bool Opened = false;
  // A null stream, or one whose Seek to 0 does not answer 0, is passed on as no data, which Load
  // reports as ErrorUnableToOpenFile.
  if (Stream && Stream->Seek(0, TSeekOrigin::Begin) == 0) {
    Bytes = Stream->ReadAll();
    Opened = true;
  }
  // The stream is closed before parsing; everything needed has been read into Bytes.
  Stream.reset();
  // An empty but opened stream is a short file, not a missing one.
  static const uint8_t Nothing = 0;
  Load(Opened ? (Bytes.empty() ? &Nothing : Bytes.data()) : nullptr, Bytes.size(), CollectionIndex);
}

void TTrueTypeFont::Load(const uint8_t* Data, size_t DataSize, int32_t CollectionIndex) {
  // Built-in GASP ranges are set first, so a font without a usable gasp table still has some.
  GASPRanges = {{0, 8, 6}, {9, 16, 5}, {17, 19, 7}, {20, 134217727, 15}};
  int32_t Error = ErrorNone;
  try {
    Error = LoadFontFile(Data, DataSize, CollectionIndex);
    using TStep = int32_t (TTrueTypeFont::*)();
    static constexpr TStep Required[] = {
        &TTrueTypeFont::LoadOS2,  &TTrueTypeFont::LoadHead, &TTrueTypeFont::LoadMaxp, &TTrueTypeFont::LoadName,
        &TTrueTypeFont::LoadLoca, &TTrueTypeFont::LoadCmap, &TTrueTypeFont::LoadGlyf, &TTrueTypeFont::LoadHhea,
        &TTrueTypeFont::LoadHmtx, &TTrueTypeFont::LoadVhea, &TTrueTypeFont::LoadVmtx};
    // Required loaders run in order and stop at the first error. The order matters: head sets
    // IndexToLocFormat and maxp sets NumGlyphs for loca; glyf checks loca's offsets; hmtx and vmtx
    // use the counts from hhea and vhea.
    for (TStep Step : Required) {
      if (Error != ErrorNone) break;
      Error = (this->*Step)();
    }
    if (Error == ErrorNone) {
      static constexpr TStep Optional[] = {&TTrueTypeFont::LoadKern, &TTrueTypeFont::LoadCvt,
                                           &TTrueTypeFont::LoadFpgm, &TTrueTypeFont::LoadPrep,
                                           &TTrueTypeFont::LoadGasp};
      // The optional loaders' results are ignored: a missing or broken kern, cvt, fpgm, prep or
      // gasp table only loses that feature.
      for (TStep Step : Optional) {
        (this->*Step)();
      }
    }
  } catch (const std::bad_alloc&) {
    // Allocation failure is the only exception caught; it becomes an ordinary load error.
    Error = ErrorOutOfMemory;
  }
  LastError = static_cast<uint16_t>(Error);
  CreateInterpreter();
  // The exception keeps a partly loaded font from reaching the caller; its message comes from
  // ErrorMessage.
  if (LastError != ErrorNone) {
    throw ETrueTypeFont(ErrorMessage(LastError));
  }
}

TTrueTypeFont::~TTrueTypeFont() = default;

void TTrueTypeFont::CreateInterpreter() {
  // A font that failed to load is thrown away: its programs need not run.
  if (LastError != ErrorNone) return;
  // InterpreterFailed is set before construction, so a throw leaves it true; the font program and
  // the first control value program run inside the interpreter's constructor.
  InterpreterFailed = true;
  try {
    Interpreter = std::make_unique<TTrueTypeFontByteCodeInterpreter>(*this);
    InterpreterFailed = false;
  } catch (const std::exception&) {
    // Broken programs (or tables too large to set up) only cost the hinting.
    Interpreter.reset();
  }
}

void TTrueTypeFont::DropInterpreter() {
  // Nothing in the font re-creates the interpreter afterwards, so hinting stays off for the rest
  // of the font's life.
  Interpreter.reset();
  InterpreterFailed = true;
}

int32_t TTrueTypeFont::LoadFontFile(const uint8_t* Data, size_t DataSize, int32_t CollectionIndex) {
  if (Data == nullptr) return ErrorUnableToOpenFile;
  // Twelve bytes is the smallest table directory header.
  if (DataSize < 12) return ErrorCorruptFile;
  uint64_t FaceOffset = 0;
  // A collection header picks one face: entry CollectionIndex of the offset array after the
  // 12-byte header gives that face's directory. A negative index turns into a huge unsigned one
  // and fails the count test.
  if (std::memcmp(Data, "ttcf", 4) == 0) {
    const uint32_t CollectionVersion = U32(Data + 4);
    if (CollectionVersion != 0x00010000u && CollectionVersion != 0x00020000u) return ErrorCorruptFile;
    const uint32_t Faces = U32(Data + 8);
    const uint32_t Index = static_cast<uint32_t>(CollectionIndex);
    if (Index >= Faces) return ErrorInvalidFile;
    const uint64_t Entry = 12 + uint64_t(Index) * 4;
    if (Entry + 4 > DataSize) return ErrorCorruptFile;
    FaceOffset = U32(Data + Entry);
    if (FaceOffset + 12 > DataSize) return ErrorCorruptFile;
  }
  const uint8_t* Header = Data + FaceOffset;
  const uint32_t Magic = U32(Header);
  // The face's first word must be one of these accepted signatures; anything else is refused as
  // corrupt.
  if (Magic != 0x31000000u && Magic != 0x00010000u && Magic != Tag('t', 'y', 'p', '1') &&
      Magic != Tag('t', 'r', 'u', 'e') && Magic != Tag('O', 'T', 'T', 'O')) {
    return ErrorCorruptFile;
  }
  NumTables = U16(Header + 4);
  // Each table record is 16 bytes after the 12-byte header: tag, checksum, offset and length.
  const uint64_t DirectoryEnd = FaceOffset + 12 + 16 * uint64_t(NumTables);
  if (DirectoryEnd > DataSize) return ErrorCorruptFile;
  // The image holds everything up to the furthest table end: tables may come
  // in any order and with gaps, so a packed layout's size says nothing.
  uint64_t End = DirectoryEnd;
  Tables.resize(NumTables);
  for (uint32_t I = 0; I < NumTables; I++) {
    const uint8_t* Record = Header + 12 + 16 * I;
    TTableEntry& Entry = Tables[I];
    Entry = TTableEntry{U32(Record), U32(Record + 4), U32(Record + 8), U32(Record + 12)};
    // Offsets count from the start of the data, also inside a collection, and every table must end
    // within it.
    const uint64_t TableEnd = uint64_t(Entry.Offset) + Entry.Length;
    if (TableEnd > DataSize) return ErrorCorruptFile;
    End = std::max(End, TableEnd);
  }
  if (End > 0x7FFFFFFFu) return ErrorCorruptFile;
  FontDataSize = static_cast<int32_t>(End);
  // FontData must not be reallocated after this: table views, the character map, the programs and
  // glyph instructions all keep pointers into it.
  FontData.assign(Data, Data + End);
  return ErrorNone;
}

int32_t TTrueTypeFont::FindTable(uint32_t TagValue, uint32_t& CheckSum, uint32_t& Offset, uint32_t& Length) {
  const TTableEntry* Entry;
  if (!Table(TagValue, Entry)) return ErrorTableNotFound;
  CheckSum = Entry->CheckSum;
  Offset = Entry->Offset;
  Length = Entry->Length;
  return ErrorNone;
}

bool TTrueTypeFont::Table(uint32_t TagValue, const TTableEntry*& Entry) const {
  // A linear search; when a tag appears twice, the first record wins.
  for (const TTableEntry& E : Tables) {
    if (E.Tag == TagValue) {
      Entry = &E;
      return true;
    }
  }
  Entry = nullptr;
  return false;
}

// Declares <name>Entry and a bounded view <name> over the table, and returns ErrorTableNotFound
// from the enclosing loader when the tag is missing; LoadFontFile has already checked that the
// table lies inside FontData.
#define BRIX_TABLE(TagText, ViewName)                                         \
  const TTableEntry* ViewName##Entry;                                         \
  if (!Table(Tag(TagText[0], TagText[1], TagText[2], TagText[3]), ViewName##Entry)) \
    return ErrorTableNotFound;                                                \
  const TView ViewName{FontData.data() + ViewName##Entry->Offset, ViewName##Entry->Length}

int32_t TTrueTypeFont::LoadOS2() {
  BRIX_TABLE("OS/2", T);
  if (!T.Has(0, 2)) return ErrorCorruptFile;
  // Only the version word is checked: a version above 3 is refused as invalid.
  return T.U16At(0) <= 3 ? ErrorNone : ErrorInvalidFile;
}

int32_t TTrueTypeFont::LoadHead() {
  BRIX_TABLE("head", T);
  if (!T.Has(0, 54)) return ErrorCorruptFile;
  if (T.U32At(12) != 0x5F0F3CF5u) return ErrorInvalidFile;
  UnitsPerEm = T.U16At(18);
  // A UnitsPerEm of 0 would divide by zero in Scale and GetScaleFactor, so it becomes 1.
  if (UnitsPerEm == 0) UnitsPerEm = 1;
  XMin = T.S16At(36);
  YMin = T.S16At(38);
  XMax = T.S16At(40);
  YMax = T.S16At(42);
  IndexToLocFormat = T.S16At(50);
  // HalfEm is at least 1. StyleDelta, a sixteenth of the em (128 for 2048 units), is how far the
  // synthetic styles move points and change metrics.
  HalfEm = static_cast<uint16_t>(std::max(1, UnitsPerEm / 2));
  StyleDelta = UnitsPerEm / 16;
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadMaxp() {
  BRIX_TABLE("maxp", T);
  if (!T.Has(0, 6)) return ErrorCorruptFile;
  NumGlyphs = T.U16At(4);
  // The hinting limits exist only in version 1.0 tables.
  auto Optional16 = [&](uint32_t Offset) { return T.Has(Offset, 2) ? int32_t(T.U16At(Offset)) : 0; };
  MaxTwilightPoints = Optional16(16);
  MaxStorage = Optional16(18);
  MaxFunctionDefs = Optional16(20);
  MaxStackElements = Optional16(24);
  // The glyph records and decoded flags are sized here; every later per-glyph array and bound
  // relies on NumGlyphs.
  Glyphs.assign(static_cast<size_t>(NumGlyphs), TTrueTypeFontGlyph());
  GlyphDecoded.assign(static_cast<size_t>(NumGlyphs), 0);
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadName() {
  BRIX_TABLE("name", T);
  if (!T.Has(0, 6)) return ErrorCorruptFile;
  const uint32_t Count = T.U16At(2);
  const uint32_t StringOffset = T.U16At(4);
  if (!T.Has(6, 12 * uint64_t(Count))) return ErrorCorruptFile;
  // Name IDs 0 to 7 are stored in these fields by index; other IDs are skipped, and a later record
  // with the same ID overwrites an earlier one.
  std::string* Fields[8] = {&Copyright, &FamilyName, &SubfamilyName, &UniqueIdentifier,
                            &FullName,  &Version,    &PostScriptName, &Trademark};
  for (uint32_t I = 0; I < Count; I++) {
    const uint32_t Record = 6 + 12 * I;
    // Only records of the requested platform, encoding and language count.
    if (T.U16At(Record) != PlatformID || T.U16At(Record + 2) != EncodingID || T.U16At(Record + 4) != LanguageID) {
      continue;
    }
    const uint32_t NameID = T.U16At(Record + 6);
    if (NameID > 7) continue;
    const uint32_t Length = T.U16At(Record + 8);
    const uint64_t Start = uint64_t(StringOffset) + T.U16At(Record + 10);
    if (!T.Has(Start, Length)) return ErrorCorruptFile;
    const uint8_t* Bytes = T.Data + Start;
    std::string Text;
    // Platform 3 strings are UTF-16BE. Surrogate pairs are joined, so D83D DE00 gives U+1F600; an
    // unpaired high surrogate is passed on as a code point of its own.
    if (PlatformID == 3) {
      int32_t Position = 1;
      for (uint32_t J = 0; J + 1 < Length; J += 2) {
        uint32_t CodePoint = U16(Bytes + J);
        if (CodePoint >= 0xD800 && CodePoint <= 0xDBFF && J + 3 < Length) {
          const uint32_t Low = U16(Bytes + J + 2);
          if (Low >= 0xDC00 && Low <= 0xDFFF) {
            CodePoint = 0x10000 + ((CodePoint - 0xD800) << 10) + (Low - 0xDC00);
            J += 2;
          }
        }
        Position += UTF8WriteCodePoint(CodePoint, Text, Position);
      }
      // Position counts from 1 past the bytes written, so the text is resized to Position - 1
      // bytes.
      Text.resize(static_cast<size_t>(Position - 1));
    } else {
      // Other platforms' bytes are passed through UTF8Ensure.
      Text = UTF8Ensure(std::string_view(reinterpret_cast<const char*>(Bytes), Length));
    }
    *Fields[NameID] = std::move(Text);
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadLoca() {
  BRIX_TABLE("loca", T);
  // NumGlyphs + 1 entries: glyph i spans entries i to i+1 of glyf.
  const uint64_t Entries = uint64_t(NumGlyphs) + 1;
  GlyphOffsets.resize(Entries);
  if (IndexToLocFormat == 0) {
    if (!T.Has(0, 2 * Entries)) return ErrorCorruptFile;
    // The short format stores half offsets: an entry of 0x1234 means byte 0x2468 of glyf.
    for (uint64_t I = 0; I < Entries; I++) GlyphOffsets[I] = uint32_t(T.U16At(2 * I)) * 2;
  } else if (IndexToLocFormat == 1) {
    if (!T.Has(0, 4 * Entries)) return ErrorCorruptFile;
    for (uint64_t I = 0; I < Entries; I++) GlyphOffsets[I] = T.U32At(4 * I);
  } else {
    return ErrorCorruptFile;
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadCmap() {
  BRIX_TABLE("cmap", T);
  if (!T.Has(0, 4)) return ErrorCorruptFile;
  const uint32_t Records = T.U16At(2);
  if (!T.Has(4, 8 * uint64_t(Records))) return ErrorCorruptFile;
  auto Platform = [&](uint32_t I) { return T.U16At(4 + 8 * I); };
  auto Encoding = [&](uint32_t I) { return T.U16At(6 + 8 * I); };
  int64_t Chosen = -1;
  // Selection order: the requested platform and encoding when PreferRequestedMap is set, then the
  // fixed list of pairs, then any record whose platform is not 0 and whose encoding is not 5, and
  // finally record 0.
  if (PreferRequestedMap) {
    for (uint32_t I = 0; I < Records && Chosen < 0; I++) {
      if (Platform(I) == PlatformID && Encoding(I) == EncodingID) Chosen = I;
    }
  }
  static constexpr uint16_t Preferences[][2] = {{3, 10}, {0, 4}, {0, 3}, {3, 1}, {0, 1},
                                                {0, 0},  {0, 2}, {2, 1}, {2, 2}};
  for (const auto& Pair : Preferences) {
    for (uint32_t I = 0; I < Records && Chosen < 0; I++) {
      if (Platform(I) == Pair[0] && Encoding(I) == Pair[1]) Chosen = I;
    }
  }
  for (uint32_t I = 0; I < Records && Chosen < 0; I++) {
    if (Platform(I) != 0 && Encoding(I) != 5) Chosen = I;
  }
  if (Chosen < 0 && Records > 0) Chosen = 0;
  if (Chosen < 0) return ErrorNoCharacterMap;
  const uint64_t Offset = T.U32At(8 + 8 * uint64_t(Chosen));
  if (!T.Has(Offset, 2)) return ErrorCorruptFile;
  const uint16_t Format = T.U16At(Offset);
  uint64_t Length;
  // Where the length field sits and how wide it is depends on the format; each case checks that
  // the header holding it is present.
  switch (Format) {
    case 0: case 2: case 4: case 6:
      if (!T.Has(Offset, 4)) return ErrorCorruptFile;
      Length = T.U16At(Offset + 2);
      break;
    case 8: case 10: case 12: case 13:
      if (!T.Has(Offset, 8)) return ErrorCorruptFile;
      Length = T.U32At(Offset + 4);
      break;
    case 14:
      if (!T.Has(Offset, 6)) return ErrorCorruptFile;
      Length = T.U32At(Offset + 2);
      break;
    default:
      return ErrorUnknownCharacterMapFormat;
  }
  if (!T.Has(Offset, Length)) return ErrorCorruptFile;
  CharacterMapFormat = Format;
  CharacterMaps[0] = T.Data + Offset;
  CharacterMapLengths[0] = static_cast<uint32_t>(Length);
  // A format 14 subtable also fills slot 1; GetGlyphIndex maps no code point through format 14.
  if (Format == 14) {
    CharacterMaps[1] = CharacterMaps[0];
    CharacterMapLengths[1] = CharacterMapLengths[0];
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadGlyf() {
  BRIX_TABLE("glyf", T);
  // TEntry is the table entry that BRIX_TABLE declared along with the view T.
  GlyfOffset = TEntry->Offset;
  GlyfLength = T.Length;
  // Every glyph's range must lie inside glyf, and ranges may not run backward.
  for (size_t I = 0; I < GlyphOffsets.size(); I++) {
    if (GlyphOffsets[I] > GlyfLength) return ErrorCorruptFile;
    if (I > 0 && GlyphOffsets[I] < GlyphOffsets[I - 1]) return ErrorCorruptFile;
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadHhea() {
  const TTableEntry* Entry;
  // Without hhea but with vhea, the horizontal header is skipped; with neither table, loading
  // fails. LoadVhea mirrors this test.
  if (!Table(Tag('h', 'h', 'e', 'a'), Entry)) {
    return Table(Tag('v', 'h', 'e', 'a'), Entry) ? ErrorNone : ErrorTableNotFound;
  }
  const TView T{FontData.data() + Entry->Offset, Entry->Length};
  if (!T.Has(0, 36)) return ErrorCorruptFile;
  Ascender = T.S16At(4);
  Descender = T.S16At(6);
  LineGap = T.S16At(8);
  AdvanceWidthMax = T.U16At(10);
  NumberOfHMetrics = T.U16At(34);
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadVhea() {
  const TTableEntry* Entry;
  if (!Table(Tag('v', 'h', 'e', 'a'), Entry)) {
    return Table(Tag('h', 'h', 'e', 'a'), Entry) ? ErrorNone : ErrorTableNotFound;
  }
  const TView T{FontData.data() + Entry->Offset, Entry->Length};
  if (!T.Has(0, 36)) return ErrorCorruptFile;
  // LoadVhea runs after LoadHhea, so a font with both tables keeps vhea's ascender, descender and
  // line gap.
  Ascender = T.S16At(4);
  Descender = T.S16At(6);
  LineGap = T.S16At(8);
  AdvanceHeightMax = T.U16At(10);
  NumberOfVMetrics = T.U16At(34);
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadHmtx() {
  const TTableEntry* Entry;
  // Skipped only when hmtx is missing and vmtx is present; with neither table, LoadMetrics reports
  // hmtx as not found.
  if (!Table(Tag('h', 'm', 't', 'x'), Entry) && Table(Tag('v', 'm', 't', 'x'), Entry)) return ErrorNone;
  return LoadMetrics(Tag('h', 'm', 't', 'x'), NumberOfHMetrics, false);
}

int32_t TTrueTypeFont::LoadVmtx() {
  const TTableEntry* Entry;
  if (!Table(Tag('v', 'm', 't', 'x'), Entry) && Table(Tag('h', 'm', 't', 'x'), Entry)) return ErrorNone;
  return LoadMetrics(Tag('v', 'm', 't', 'x'), NumberOfVMetrics, true);
}

int32_t TTrueTypeFont::LoadMetrics(uint32_t TagValue, uint16_t Count, bool Vertical) {
  const TTableEntry* Entry;
  if (!Table(TagValue, Entry)) return ErrorTableNotFound;
  const TView T{FontData.data() + Entry->Offset, Entry->Length};
  // More long metrics than glyphs would write past the glyph records.
  if (Count > NumGlyphs) return ErrorCorruptFile;
  // The table holds Count (advance, bearing) pairs, then only bearings for the remaining glyphs;
  // for example, 3 glyphs with Count 1 need 4 + 2 * 2 = 8 bytes.
  if (!T.Has(0, 4 * uint64_t(Count) + 2 * uint64_t(NumGlyphs - Count))) return ErrorCorruptFile;
  int32_t Advance = 0;
  for (int32_t I = 0; I < NumGlyphs; I++) {
    int32_t Bearing;
    // Glyphs past Count reuse the last long advance; with a Count of 0, every advance is 0.
    if (I < Count) {
      Advance = T.U16At(4 * uint64_t(I));
      Bearing = T.S16At(4 * uint64_t(I) + 2);
    } else {
      Bearing = T.S16At(4 * uint64_t(Count) + 2 * uint64_t(I - Count));
    }
    TTrueTypeFontGlyph& Glyph = Glyphs[static_cast<size_t>(I)];
    if (Vertical) {
      Glyph.AdvanceHeight = Advance;
      Glyph.TopSideBearing = Bearing;
    } else {
      Glyph.AdvanceWidth = Advance;
      Glyph.LeftSideBearing = Bearing;
    }
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadKern() {
  KerningTables.clear();
  BRIX_TABLE("kern", T);
  if (!T.Has(0, 4)) return ErrorCorruptFile;
  const uint32_t Count = T.U16At(2);
  KerningTables.resize(Count);
  uint64_t Start = 4;
  for (uint32_t I = 0; I < Count; I++) {
    if (!T.Has(Start, 6)) {
      KerningTables.clear();
      return ErrorCorruptFile;
    }
    const uint32_t Length = T.U16At(Start + 2);
    const uint32_t Coverage = T.U16At(Start + 4);
    // The coverage word's high byte is the subtable format and its low byte the flags; bit 0x01
    // marks horizontal and 0x08 override.
    const uint32_t Format = Coverage >> 8;
    const uint32_t Flags = Coverage & 0xFF;
    // Only format 0 subtables with neither 0x02 nor 0x04 set are read; the other entries stay with
    // no pairs, and GetKerning skips them.
    if (Format == 0 && (Flags & 0x06) == 0) {
      TTrueTypeFontKerningTable& Kern = KerningTables[I];
      Kern.Horizontal = (Flags & 0x01) != 0;
      Kern.Override = (Flags & 0x08) != 0;
      // 14 bytes are the 6-byte subtable header plus the 8-byte pair-table header; the 6-byte
      // pairs (left, right, value) follow.
      if (!T.Has(Start, 14)) {
        KerningTables.clear();
        return ErrorCorruptFile;
      }
      const uint32_t Pairs = T.U16At(Start + 6);
      if (!T.Has(Start + 14, 6 * uint64_t(Pairs))) {
        KerningTables.clear();
        return ErrorCorruptFile;
      }
      Kern.Pairs.resize(Pairs);
      for (uint32_t J = 0; J < Pairs; J++) {
        const uint64_t At = Start + 14 + 6 * uint64_t(J);
        Kern.Pairs[J] = TTrueTypeFontKerningPair{T.U16At(At), T.U16At(At + 2), T.S16At(At + 4)};
      }
      // Compare has the untyped shape IntroSort takes and orders by left, then right glyph, the
      // same order GetKerning's binary search expects.
      auto Compare = [](const void* A, const void* B) -> int32_t {
        const auto* PA = static_cast<const TTrueTypeFontKerningPair*>(A);
        const auto* PB = static_cast<const TTrueTypeFontKerningPair*>(B);
        const int32_t D = static_cast<int32_t>(PA->Left - PB->Left);
        return D != 0 ? D : static_cast<int32_t>(PA->Right - PB->Right);
      };
      auto InOrder = [&]() {
        for (size_t J = 1; J < Kern.Pairs.size(); J++) {
          if (Compare(&Kern.Pairs[J - 1], &Kern.Pairs[J]) > 0) return false;
        }
        return true;
      };
      // Sorted is set only if the pairs really are in order; otherwise GetKerning scans them
      // linearly.
      if (InOrder()) {
        Kern.Sorted = true;
      } else {
        IntroSort(Kern.Pairs.data(), 0, static_cast<int32_t>(Kern.Pairs.size()) - 1,
                  static_cast<int32_t>(sizeof(TTrueTypeFontKerningPair)), Compare);
        Kern.Sorted = InOrder();
      }
    }
    // The next subtable starts where this one's declared length ends, not after the bytes read.
    Start += Length;
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadCvt() {
  BRIX_TABLE("cvt ", T);
  // (Length + 1) / 2 values: a 5-byte table gives 3, the third with byte 4 as its high byte.
  const uint32_t Count = (T.Length + 1) / 2;
  ControlValues.resize(Count);
  for (uint32_t I = 0; I < Count; I++) {
    // An odd length leaves the last value half outside the table: its
    // missing low byte reads as 0.
    const uint8_t High = T.Data[2 * I];
    const uint8_t Low = 2 * I + 1 < T.Length ? T.Data[2 * I + 1] : 0;
    ControlValues[I] = static_cast<int16_t>((High << 8) | Low);
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadFpgm() {
  BRIX_TABLE("fpgm", T);
  // Kept as a pointer into FontData and run once, when the interpreter is created.
  FontProgram = T.Data;
  FontProgramLength = T.Length;
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadPrep() {
  BRIX_TABLE("prep", T);
  ControlValueProgram = T.Data;
  ControlValueProgramLength = T.Length;
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadGasp() {
  BRIX_TABLE("gasp", T);
  if (!T.Has(0, 4)) return ErrorCorruptFile;
  const uint32_t Count = T.U16At(2);
  if (!T.Has(4, 4 * uint64_t(Count))) return ErrorCorruptFile;
  // An empty table keeps the built-in ranges from Load.
  if (Count == 0) return ErrorNone;
  GASPRanges.resize(Count);
  int32_t Lower = 0;
  for (uint32_t I = 0; I < Count; I++) {
    int32_t Upper = T.U16At(4 + 4 * I);
    // A last upper bound of 0xFFFF stands for every larger size and becomes INT32_MAX.
    if (I == Count - 1 && Upper == 0xFFFF) Upper = 2147483647;
    GASPRanges[I] = TTrueTypeFontGASPRange{Lower, Upper, T.U16At(6 + 4 * I)};
    // The ranges are contiguous: bounds 8, 16 and 0xFFFF give 0-8, 9-16 and 17-INT32_MAX.
    if (Upper < 2147483647) Lower = Upper + 1;
  }
  return ErrorNone;
}

#undef BRIX_TABLE

uint32_t TTrueTypeFont::GetGlyphIndex(uint32_t CodePoint, int32_t MapIndex) {
  // A bad map index or a missing map sets LastError and answers glyph 0, the same as an unmapped
  // code point.
  if (MapIndex < 0 || MapIndex > 1 || CharacterMapLengths[MapIndex] == 0) {
    LastError = ErrorCharacterMapNotPresent;
    return 0;
  }
  const TView Map{CharacterMaps[MapIndex], CharacterMapLengths[MapIndex]};
  switch (U16(Map.Data)) {
    case 0:
      // Format 0 is a 256-byte array after a 6-byte header; Has also refuses code points past the
      // table's end.
      return Map.Has(6 + uint64_t(CodePoint), 1) ? Map.Data[6 + uint64_t(CodePoint)] : 0;
    case 2:
      return static_cast<uint32_t>(GlyphIndexFormat2(Map.Data, Map.Length, CodePoint));
    case 4:
      return static_cast<uint32_t>(GlyphIndexFormat4(Map.Data, Map.Length, CodePoint));
    case 6: {
      if (!Map.Has(0, 10)) return 0;
      const uint32_t First = Map.U16At(6), Count = Map.U16At(8);
      if (CodePoint < First || CodePoint - First >= Count) return 0;
      const uint64_t At = 10 + 2 * uint64_t(CodePoint - First);
      return Map.Has(At, 2) ? Map.U16At(At) : 0;
    }
    case 10: {
      if (!Map.Has(0, 20)) return 0;
      const uint32_t First = Map.U32At(12), Count = Map.U32At(16);
      if (CodePoint < First || CodePoint - First >= Count) return 0;
      const uint64_t At = 20 + 2 * uint64_t(CodePoint - First);
      return Map.Has(At, 2) ? Map.U16At(At) : 0;
    }
    case 12:
    case 13: {
      if (!Map.Has(0, 16)) return 0;
      // Groups that would lie past the subtable's end are never looked at.
      const uint64_t Groups = std::min<uint64_t>(Map.U32At(12), (Map.Length - 16) / 12);
      // Groups are 12 bytes (start, end, glyph), searched by binary search over ranges in
      // ascending order.
      uint64_t Low = 0, High = Groups;
      while (Low < High) {
        const uint64_t Middle = (Low + High) / 2;
        const uint64_t At = 16 + 12 * Middle;
        const uint32_t Start = Map.U32At(At), End = Map.U32At(At + 4);
        if (CodePoint < Start) {
          High = Middle;
        } else if (CodePoint > End) {
          Low = Middle + 1;
        } else {
          const uint32_t Glyph = Map.U32At(At + 8);
          // Format 12 maps a range onto consecutive glyphs, format 13 every code point onto one
          // glyph. With group 0x41-0x5A -> 36, code 0x43 gives 38 in format 12 and 36 in format
          // 13.
          return U16(Map.Data) == 12 ? Glyph + (CodePoint - Start) : Glyph;
        }
      }
      return 0;
    }
    default:
      // Formats 8 (mixed coverage) and 14 (variation sequences) map nothing.
      return 0;
  }
}

int32_t TTrueTypeFont::GlyphIndexFormat4(const uint8_t* Data, uint32_t Length, uint32_t CodePoint) const {
  const TView Map{Data, Length};
  if (CodePoint > 0xFFFF || !Map.Has(0, 8)) return 0;
  const uint64_t Segments = Map.U16At(6) / 2;
  // After the 14-byte header come the end codes, a 2-byte pad, then the start codes, deltas and
  // range offsets, each Segments * 2 bytes long.
  const uint64_t Ends = 14, Starts = 16 + 2 * Segments, Deltas = 16 + 4 * Segments, Ranges = 16 + 6 * Segments;
  for (uint64_t S = 0; S < Segments; S++) {
    if (!Map.Has(Ends + 2 * S, 2)) return 0;
    // The segments are scanned for the first end code at or above the code point; a code point
    // below that segment's start is unmapped.
    if (Map.U16At(Ends + 2 * S) < CodePoint) continue;
    // The range-offset entry lies after its start and delta entries, so this one test covers all
    // three reads.
    if (!Map.Has(Ranges + 2 * S, 2)) return 0;
    const uint32_t Start = Map.U16At(Starts + 2 * S);
    if (CodePoint < Start) return 0;
    const uint32_t Delta = Map.U16At(Deltas + 2 * S);
    const uint32_t RangeOffset = Map.U16At(Ranges + 2 * S);
    // The delta is added modulo 65536: code 0x41 with delta 0xFFE3 gives 0x24.
    if (RangeOffset == 0) return static_cast<int32_t>((CodePoint + Delta) & 0xFFFF);
    // A range offset counts from its own entry, so the glyph entry lies at that entry's position
    // plus the offset plus twice the code point's distance from Start.
    const uint64_t At = Ranges + 2 * S + 2 * uint64_t(CodePoint - Start) + RangeOffset;
    if (!Map.Has(At, 2)) return 0;
    const uint32_t Value = Map.U16At(At);
    return Value == 0 ? 0 : static_cast<int32_t>((Value + Delta) & 0xFFFF);
  }
  return 0;
}

int32_t TTrueTypeFont::GlyphIndexFormat2(const uint8_t* Data, uint32_t Length, uint32_t CodePoint) const {
  // High-byte mapping: the high byte selects a sub-header (0: single-byte
  // code), the low byte indexes that sub-header's range.
  const TView Map{Data, Length};
  if (CodePoint > 0xFFFF || !Map.Has(0, 6 + 512)) return 0;
  const uint32_t High = CodePoint >> 8, Low = CodePoint & 0xFF;
  // The sub-header keys are stored as byte offsets of 8-byte sub-headers, hence the division by 8;
  // key 0 is the single-byte sub-header.
  const uint32_t Key = Map.U16At(6 + 2 * (CodePoint < 256 ? CodePoint : High)) / 8;
  uint32_t Index;
  if (CodePoint < 256) {
    if (Key != 0) return 0;  // a lead byte on its own maps nothing
    Index = CodePoint;
  } else {
    if (Key == 0) return 0;
    Index = Low;
  }
  const uint64_t SubHeader = 518 + 8 * uint64_t(Key);
  if (!Map.Has(SubHeader, 8)) return 0;
  const uint32_t First = Map.U16At(SubHeader), Count = Map.U16At(SubHeader + 2);
  const uint32_t Delta = Map.U16At(SubHeader + 4), RangeOffset = Map.U16At(SubHeader + 6);
  if (Index < First || Index - First >= Count) return 0;
  // RangeOffset counts from its own field, at SubHeader + 6.
  const uint64_t At = SubHeader + 6 + RangeOffset + 2 * uint64_t(Index - First);
  if (!Map.Has(At, 2)) return 0;
  const uint32_t Value = Map.U16At(At);
  return Value == 0 ? 0 : static_cast<int32_t>((Value + Delta) & 0xFFFF);
}

int32_t TTrueTypeFont::LoadGlyph(int32_t Glyph) {
  // A font without glyph data answers ErrorOutOfBounds for every glyph.
  if (GlyfOffset == 0 && GlyfLength == 0) return ErrorOutOfBounds;
  if (Glyph < 0 || Glyph >= NumGlyphs) return ErrorOutOfBounds;
  // Each glyph is decoded at most once: DecodeGlyph sets the flag first, even when decoding then
  // fails. Later calls answer ErrorNone with the record as that decode left it, which is empty
  // after a failure.
  if (GlyphDecoded[static_cast<size_t>(Glyph)]) return ErrorNone;
  const int32_t Error = DecodeGlyph(Glyph);
  // A glyph may take its box from another (use-my-metrics), which may take
  // it from a third: follow the chain without recursion, a bounded number of
  // steps, then hand the boxes back along it.
  int32_t Chain[MaxCompositeDepth + 1];
  int32_t Length = 0;
  int32_t Current = Glyph;
  // Example: glyph 5 takes its metrics from 7, and 7 from 9. Then Chain = {5, 7} and Current = 9,
  // and the loop below copies 9's box to 7, then 7's box to 5.
  while (Length < MaxCompositeDepth) {
    const int32_t Next = Glyphs[static_cast<size_t>(Current)].UseMetricsFrom;
    if (Next < 0 || Next >= NumGlyphs) break;
    Chain[Length++] = Current;
    // A target that is already decoded ends the walk; its box already holds whatever it took from
    // its own chain.
    if (GlyphDecoded[static_cast<size_t>(Next)]) {
      Current = Next;
      break;
    }
    if (DecodeGlyph(Next) != ErrorNone) {
      // The referring glyph keeps its own box.
      Length--;
      break;
    }
    Current = Next;
  }
  for (int32_t I = Length - 1; I >= 0; I--) {
    TTrueTypeFontGlyph& To = Glyphs[static_cast<size_t>(Chain[I])];
    const TTrueTypeFontGlyph& From = Glyphs[static_cast<size_t>(I + 1 < Length ? Chain[I + 1] : Current)];
    To.XMin = From.XMin;
    To.YMin = From.YMin;
    To.XMax = From.XMax;
    To.YMax = From.YMax;
  }
  return Error;
}

int32_t TTrueTypeFont::DecodeGlyph(int32_t Glyph) {
  GlyphDecoded[static_cast<size_t>(Glyph)] = 1;
  TTrueTypeFontGlyph& Record = Glyphs[static_cast<size_t>(Glyph)];
  Record.Points.clear();
  Record.EndPointIndices.clear();
  Record.CompositeSubGlyphs.clear();
  Record.Instructions = nullptr;
  Record.InstructionLength = 0;
  Record.UseMetricsFrom = -1;
  const uint32_t Begin = GlyphOffsets[static_cast<size_t>(Glyph)];
  const uint32_t End = GlyphOffsets[static_cast<size_t>(Glyph) + 1];
  // An empty range is a glyph without an outline: zero box, no points.
  if (Begin == End) {
    Record.XMin = Record.YMin = Record.XMax = Record.YMax = 0;
    return ErrorNone;
  }
  const TView G{FontData.data() + GlyfOffset + Begin, End - Begin};
  auto Fail = [&Record]() {
    Record.Points.clear();
    Record.EndPointIndices.clear();
    Record.CompositeSubGlyphs.clear();
    Record.Instructions = nullptr;
    Record.InstructionLength = 0;
    Record.UseMetricsFrom = -1;
    return ErrorCorruptFile;
  };
  if (!G.Has(0, 10)) return Fail();
  // A count of 1 or more is a simple outline and -1 a composite; 0 and other negative counts keep
  // only the box.
  const int32_t Contours = G.S16At(0);
  Record.XMin = G.S16At(2);
  Record.YMin = G.S16At(4);
  Record.XMax = G.S16At(6);
  Record.YMax = G.S16At(8);
  uint64_t At = 10;
  if (Contours >= 1) {
    if (!G.Has(At, 2 * uint64_t(Contours) + 2)) return Fail();
    Record.EndPointIndices.resize(static_cast<size_t>(Contours));
    for (int32_t I = 0; I < Contours; I++) {
      const uint32_t EndIndex = G.U16At(At + 2 * uint64_t(I));
      // Contour ends may not run backward: each contour has a length of at
      // least zero points.
      if (I > 0 && EndIndex < Record.EndPointIndices[static_cast<size_t>(I) - 1]) return Fail();
      Record.EndPointIndices[static_cast<size_t>(I)] = EndIndex;
    }
    At += 2 * uint64_t(Contours);
    // The last end index is the largest, so it gives the point count: ends {3, 7} mean 8 points.
    const uint32_t Points = Record.EndPointIndices.back() + 1;
    const uint32_t InstructionLength = G.U16At(At);
    At += 2;
    if (!G.Has(At, InstructionLength)) return Fail();
    Record.Instructions = InstructionLength != 0 ? G.Data + At : nullptr;
    Record.InstructionLength = InstructionLength;
    At += InstructionLength;
    Record.Points.resize(Points);
    for (uint32_t I = 0; I < Points;) {
      if (!G.Has(At, 1)) return Fail();
      const uint8_t Flag = G.Data[At++];
      Record.Points[I++] = TTrueTypeFontGlyphPoint{0, 0, Flag};
      // Bit 0x08 repeats the flag as many times as the next byte says (flag 0x09 with 3 covers
      // four points); repeats past the point count are dropped.
      if (Flag & 0x08) {
        if (!G.Has(At, 1)) return Fail();
        uint32_t Repeat = G.Data[At++];
        while (Repeat-- > 0 && I < Points) {
          Record.Points[I++].Flags = Flag;
        }
      }
    }
    // Coordinates are deltas from the previous point. With the short bit set, one byte follows,
    // positive when the same bit is set; without it, the same bit means unchanged and a clear one
    // a signed 16-bit delta.
    for (int Axis = 0; Axis < 2; Axis++) {
      const uint32_t ShortBit = Axis == 0 ? 0x02 : 0x04;
      const uint32_t SameBit = Axis == 0 ? 0x10 : 0x20;
      int32_t Value = 0;
      for (uint32_t I = 0; I < Points; I++) {
        TTrueTypeFontGlyphPoint& Point = Record.Points[I];
        if (Point.Flags & ShortBit) {
          if (!G.Has(At, 1)) return Fail();
          const int32_t Delta = G.Data[At++];
          Value += (Point.Flags & SameBit) ? Delta : -Delta;
        } else if (!(Point.Flags & SameBit)) {
          if (!G.Has(At, 2)) return Fail();
          Value += G.S16At(At);
          At += 2;
        }
        (Axis == 0 ? Point.X : Point.Y) = Value;
      }
    }
  } else if (Contours == -1) {
    uint32_t Flags;
    do {
      if (!G.Has(At, 4)) return Fail();
      // Each component has flags, a glyph index and two arguments (words with 0x0001, else bytes).
      // An optional scale of one, two or four values follows (0x0008, 0x0040, 0x0080), and the
      // list repeats while 0x0020 is set.
      Flags = G.U16At(At);
      TTrueTypeFontGlyphCompositeSubGlyph Component{G.U16At(At + 2), Flags, 0, 0, 65536, 0, 0, 65536};
      At += 4;
      // The last component flagged 0x0200 names the glyph whose box this one takes.
      if (Flags & 0x0200) Record.UseMetricsFrom = static_cast<int32_t>(Component.Glyph);
      if (Flags & 0x0001) {
        if (!G.Has(At, 4)) return Fail();
        Component.Argument1 = G.S16At(At);
        Component.Argument2 = G.S16At(At + 2);
        At += 4;
      } else {
        if (!G.Has(At, 2)) return Fail();
        // Byte arguments are read signed; OutlineGlyph masks them back to 0-255 when they are
        // point numbers.
        Component.Argument1 = static_cast<int8_t>(G.Data[At]);
        Component.Argument2 = static_cast<int8_t>(G.Data[At + 1]);
        At += 2;
      }
      if (Flags & 0x0008) {
        if (!G.Has(At, 2)) return Fail();
        // Multiplying a 2.14 value by 4 makes it 16.16, as TransformFixedPoint takes it: 0x4000
        // (1.0) becomes 65536.
        Component.XX = Component.YY = G.S16At(At) * 4;
        At += 2;
      } else if (Flags & 0x0040) {
        if (!G.Has(At, 4)) return Fail();
        Component.XX = G.S16At(At) * 4;
        Component.YY = G.S16At(At + 2) * 4;
        At += 4;
      } else if (Flags & 0x0080) {
        if (!G.Has(At, 8)) return Fail();
        Component.XX = G.S16At(At) * 4;
        Component.XY = G.S16At(At + 2) * 4;
        Component.YX = G.S16At(At + 4) * 4;
        Component.YY = G.S16At(At + 6) * 4;
        At += 8;
      }
      Record.CompositeSubGlyphs.push_back(Component);
    } while (Flags & 0x0020);
    // Instructions follow the components only when the last one has 0x0100 set.
    if (Flags & 0x0100) {
      if (!G.Has(At, 2)) return Fail();
      const uint32_t InstructionLength = G.U16At(At);
      At += 2;
      if (!G.Has(At, InstructionLength)) return Fail();
      Record.Instructions = InstructionLength != 0 ? G.Data + At : nullptr;
      Record.InstructionLength = InstructionLength;
    }
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::GetGlyphAdvanceWidth(int32_t Glyph) const {
  if (Glyph < 0 || Glyph >= NumGlyphs) return 0;
  const int32_t Value = Glyphs[static_cast<size_t>(Glyph)].AdvanceWidth;
  // Per GetStyleIndex, 2 and 3 have Bold without Heavy and take StyleDelta off; 4 and 5 have Heavy
  // and add it; 0 and 1 leave the value as it is.
  if (StyleIndex == 2 || StyleIndex == 3) return Value - StyleDelta;
  if (StyleIndex == 4 || StyleIndex == 5) return Value + StyleDelta;
  return Value;
}

int32_t TTrueTypeFont::GetGlyphLeftSideBearing(int32_t Glyph) const {
  if (Glyph < 0 || Glyph >= NumGlyphs) return 0;
  const int32_t Value = Glyphs[static_cast<size_t>(Glyph)].LeftSideBearing;
  if (StyleIndex == 2 || StyleIndex == 3) return Value - StyleDelta;
  if (StyleIndex == 4 || StyleIndex == 5) return Value + StyleDelta;
  return Value;
}

int32_t TTrueTypeFont::GetGlyphAdvanceHeight(int32_t Glyph) const {
  return Glyph < 0 || Glyph >= NumGlyphs ? 0 : Glyphs[static_cast<size_t>(Glyph)].AdvanceHeight;
}

int32_t TTrueTypeFont::GetGlyphTopSideBearing(int32_t Glyph) const {
  return Glyph < 0 || Glyph >= NumGlyphs ? 0 : Glyphs[static_cast<size_t>(Glyph)].TopSideBearing;
}

int32_t TTrueTypeFont::GetKerning(uint32_t Left, uint32_t Right, bool Horizontal) const {
  int32_t Result = 0;
  for (const TTrueTypeFontKerningTable& Kern : KerningTables) {
    if (Kern.Horizontal != Horizontal || Kern.Pairs.empty()) continue;
    const TTrueTypeFontKerningPair* Found = nullptr;
    if (Kern.Sorted) {
      size_t Low = 0, High = Kern.Pairs.size();
      while (Low < High) {
        const size_t Middle = (Low + High) / 2;
        const TTrueTypeFontKerningPair& Pair = Kern.Pairs[Middle];
        if (Pair.Left == Left && Pair.Right == Right) {
          Found = &Pair;
          break;
        }
        if (Left < Pair.Left || (Left == Pair.Left && Right < Pair.Right)) {
          High = Middle;
        } else {
          Low = Middle + 1;
        }
      }
    } else {
      for (const TTrueTypeFontKerningPair& Pair : Kern.Pairs) {
        if (Pair.Left == Left && Pair.Right == Right) {
          Found = &Pair;
          break;
        }
      }
    }
    if (Found != nullptr) {
      // Every table for this direction contributes: an override table replaces the sum so far, and
      // the others add to it. Tables +10, then override -5, then +3 give -2.
      Result = Kern.Override ? Found->Value : Result + Found->Value;
    }
  }
  return Result;
}

// ---------------------------------------------------------------------------
// TTrueTypeFont: size, styles, outlines, paths and text measurement
// ---------------------------------------------------------------------------

void TTrueTypeFont::SetSize(int32_t NewSize) {
  if (NewSize == Size) return;
  Size = NewSize;
  // A new size reruns the control value program; an error there turns hinting off for good.
  if (Interpreter && !InterpreterFailed) {
    try {
      Interpreter->PrepareForSize();
    } catch (const ETrueTypeFont&) {
      DropInterpreter();
    }
  }
}

double TTrueTypeFont::GetScaleFactor() const {
  // A negative Size is pixels per em; a positive one is points at Resolution dpi. Size 12 at 96
  // dpi with 2048 units per em gives 12 * 96 / (2048 * 72) = 0.0078125 pixels per unit.
  if (Size < 0) return -static_cast<double>(Size) / UnitsPerEm;
  return static_cast<double>(Size) * Resolution / (static_cast<double>(UnitsPerEm) * 72.0);
}

int32_t TTrueTypeFont::Scale(int32_t Value) const {
  int64_t Numerator, Denominator;
  // Font units to 1/64 pixel, rounded half away from zero. At Size 12, 96 dpi and 2048 units,
  // Value 1000 gives exactly 500, and 1001 gives 500.5, so 501.
  if (Size < 0) {
    Numerator = int64_t(Value) * (-int64_t(Size) * 64);
    Denominator = UnitsPerEm;
  } else {
    Numerator = int64_t(Value) * Size * 64 * Resolution;
    Denominator = int64_t(UnitsPerEm) * 72;
  }
  const int64_t Half = (Denominator + 1) / 2;
  return static_cast<int32_t>((Numerator + (Value < 0 ? -Half : Half)) / Denominator);
}

int32_t TTrueTypeFont::GetScaledPixelsPerEm() const {
  if (Size < 0) return static_cast<int32_t>(-int64_t(Size) * 64);
  // Pixels per em in 1/64, rounded: 12 points at 96 dpi give (73728 + 36) / 72 = 1024, that is 16
  // pixels.
  return static_cast<int32_t>((int64_t(Size) * 64 * Resolution + 36) / 72);
}

int32_t TTrueTypeFont::GetStyleIndex(bool Bold, bool Heavy, bool Italic) {
  // Heavy takes precedence over Bold, and Italic adds 1, giving values 0 to 5.
  return (Heavy ? 4 : (Bold ? 2 : 0)) + (Italic ? 1 : 0);
}

void TTrueTypeFont::ResetGlyphBuffer(TTrueTypeFontGlyphBuffer& GlyphBuffer) {
  // Only the counts are reset; the arrays keep their size for reuse.
  GlyphBuffer.CountPoints = 0;
  GlyphBuffer.CountIndices = 0;
}

void TTrueTypeFont::ResetPolygonBuffer(TTrueTypeFontPolygonBuffer& PolygonBuffer) { PolygonBuffer.CountCommands = 0; }

void TTrueTypeFont::GetHintedGlyphOutline(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph) {
  // The counts and box are saved so that an overflow can undo everything this glyph appended,
  // including components that fitted.
  const int32_t Points = GlyphBuffer.CountPoints, Indices = GlyphBuffer.CountIndices;
  const int16_t Box[4] = {GlyphBuffer.XMin, GlyphBuffer.YMin, GlyphBuffer.XMax, GlyphBuffer.YMax};
  OutlineWork = 0;
  OutlineOverflow = false;
  OutlineGlyph(GlyphBuffer, Glyph, 0);
  if (OutlineOverflow) {
    // Nested too deep or too large: the glyph adds nothing at all.
    GlyphBuffer.CountPoints = Points;
    GlyphBuffer.CountIndices = Indices;
    GlyphBuffer.XMin = Box[0];
    GlyphBuffer.YMin = Box[1];
    GlyphBuffer.XMax = Box[2];
    GlyphBuffer.YMax = Box[3];
  }
}

void TTrueTypeFont::OutlineGlyph(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph, int32_t Depth) {
  if (Glyph < 0 || Glyph >= NumGlyphs || OutlineOverflow) return;
  TTrueTypeFontGlyph& Record = Glyphs[static_cast<size_t>(Glyph)];
  // Outlining is set while a glyph is being assembled, so a composite that refers to itself or to
  // an ancestor is skipped instead of recursing.
  if (Record.Outlining) return;
  // Depth counts composite levels; nesting beyond MaxCompositeDepth makes the whole outline fail.
  if (Depth > MaxCompositeDepth) {
    OutlineOverflow = true;
    return;
  }
  TOutliningGuard Guard(Record.Outlining);
  if (LoadGlyph(Glyph) != ErrorNone) return;
  // The box comes from the glyph outlined into an empty buffer, the top one; components replace it
  // only through 0x0200.
  if (GlyphBuffer.CountPoints == 0) {
    GlyphBuffer.XMin = static_cast<int16_t>(Scale(Record.XMin));
    GlyphBuffer.YMin = static_cast<int16_t>(Scale(Record.YMin));
    GlyphBuffer.XMax = static_cast<int16_t>(Scale(Record.XMax));
    GlyphBuffer.YMax = static_cast<int16_t>(Scale(Record.YMax));
  }
  if (Record.CompositeSubGlyphs.empty()) {
    const int32_t P = GlyphBuffer.CountPoints, C = GlyphBuffer.CountIndices;
    const int32_t N = static_cast<int32_t>(Record.Points.size());
    const int32_t Contours = static_cast<int32_t>(Record.EndPointIndices.size());
    // Each simple glyph costs its point count plus one, and each component one more, so the work
    // of nested composites is bounded by MaxOutlineWork.
    OutlineWork += N + 1;
    if (OutlineWork > MaxOutlineWork) {
      OutlineOverflow = true;
      return;
    }
    EnsureLength(GlyphBuffer.Points, int64_t(P) + N);
    EnsureLength(GlyphBuffer.EndPointIndices, int64_t(C) + Contours);
    // Points are copied in font units, then styled, then scaled in place.
    std::copy(Record.Points.begin(), Record.Points.end(), GlyphBuffer.Points.begin() + P);
    for (int32_t I = 0; I < Contours; I++) {
      // End indices become buffer positions: a glyph placed after 10 points with ends {3, 7}
      // stores {13, 17}.
      GlyphBuffer.EndPointIndices[static_cast<size_t>(C + I)] = Record.EndPointIndices[static_cast<size_t>(I)] + P;
    }
    GlyphBuffer.CountPoints = P + N;
    GlyphBuffer.CountIndices = C + Contours;
    if (Hinting) {
      // The font-unit copy is taken before the synthetic style, so the interpreter's unscaled
      // measures use the unstyled outline.
      EnsureLength(GlyphBuffer.UnscaledPoints, int64_t(P) + N);
      std::copy(Record.Points.begin(), Record.Points.end(), GlyphBuffer.UnscaledPoints.begin() + P);
    }
    // The style is applied to the contours just appended, C to CountIndices - 1.
    if (StyleIndex != 0) {
      ApplySyntheticStyle(GlyphBuffer, P, C, GlyphBuffer.CountIndices - 1);
    }
    for (int32_t I = P; I < P + N; I++) {
      TTrueTypeFontGlyphPoint& Point = GlyphBuffer.Points[static_cast<size_t>(I)];
      Point.X = Scale(Point.X);
      Point.Y = Scale(Point.Y);
    }
    if (Hinting) {
      EnsureLength(GlyphBuffer.UnhintedPoints, int64_t(P) + N);
      std::copy(GlyphBuffer.Points.begin() + P, GlyphBuffer.Points.begin() + P + N,
                GlyphBuffer.UnhintedPoints.begin() + P);
      RunGlyphProgram(GlyphBuffer, Glyph, P, C);
    }
    return;
  }
  const int32_t P0 = GlyphBuffer.CountPoints, C0 = GlyphBuffer.CountIndices;
  // The record may move while components are decoded; copy what is needed.
  const std::vector<TTrueTypeFontGlyphCompositeSubGlyph> Components = Record.CompositeSubGlyphs;
  for (const TTrueTypeFontGlyphCompositeSubGlyph& Component : Components) {
    if (++OutlineWork > MaxOutlineWork) {
      OutlineOverflow = true;
      return;
    }
    const int32_t Q = GlyphBuffer.CountPoints;
    // Each component is appended right after the points so far; Q to End is its range.
    OutlineGlyph(GlyphBuffer, static_cast<int32_t>(Component.Glyph), Depth + 1);
    if (OutlineOverflow) return;
    const int32_t End = GlyphBuffer.CountPoints;
    // With 0x0200 the composite's box becomes that component's box, scaled.
    if ((Component.Flags & 0x0200) && Component.Glyph < static_cast<uint32_t>(NumGlyphs)) {
      const TTrueTypeFontGlyph& Metrics = Glyphs[Component.Glyph];
      GlyphBuffer.XMin = static_cast<int16_t>(Scale(Metrics.XMin));
      GlyphBuffer.YMin = static_cast<int16_t>(Scale(Metrics.YMin));
      GlyphBuffer.XMax = static_cast<int16_t>(Scale(Metrics.XMax));
      GlyphBuffer.YMax = static_cast<int16_t>(Scale(Metrics.YMax));
    }
    const bool Transformed = (Component.Flags & (0x0008 | 0x0040 | 0x0080)) != 0;
    // The component's points are already scaled and hinted, so the matrix acts on pixel positions.
    if (Transformed) {
      for (int32_t I = Q; I < End; I++) {
        TTrueTypeFontGlyphPoint& Point = GlyphBuffer.Points[static_cast<size_t>(I)];
        TransformFixedPoint(Point.X, Point.Y, Component.XX, Component.XY, Component.YX, Component.YY);
      }
    }
    int32_t DX = 0, DY = 0;
    // With 0x0002 the arguments are an offset in font units; otherwise they are point numbers to
    // match.
    if (Component.Flags & 0x0002) {
      DX = Component.Argument1;
      DY = Component.Argument2;
      // Without 0x1000, the offset of a transformed component is scaled by the matrix: with a
      // uniform scale of 0.5, an offset of 100 becomes 50.
      if ((DX != 0 || DY != 0) && Transformed && !(Component.Flags & 0x1000)) {
        const float XX = static_cast<float>(Component.XX * (1.0 / 65536)),
                    XY = static_cast<float>(Component.XY * (1.0 / 65536)),
                    YX = static_cast<float>(Component.YX * (1.0 / 65536)),
                    YY = static_cast<float>(Component.YY * (1.0 / 65536));
        DX = static_cast<int32_t>(std::nearbyint(std::sqrt(double(XX) * XX + double(YX) * YX) * DX));
        DY = static_cast<int32_t>(std::nearbyint(std::sqrt(double(XY) * XY + double(YY) * YY) * DY));
      }
      // The font-unit copies move by the unscaled offset, so the composite's program measures them
      // where the component now stands.
      if (Hinting && (DX != 0 || DY != 0)) {
        for (int32_t I = Q; I < End; I++) {
          TTrueTypeFontGlyphPoint& Point = GlyphBuffer.UnscaledPoints[static_cast<size_t>(I)];
          Point.X = WrapAdd(Point.X, DX);
          Point.Y = WrapAdd(Point.Y, DY);
        }
      }
      DX = Scale(DX);
      DY = Scale(DY);
      // 0x0004 rounds the scaled offset to a whole pixel: 100 becomes (100 + 32) & ~63 = 128.
      if (Component.Flags & 0x0004) {
        DX = WrapAdd(DX, 32) & ~63;
        DY = WrapAdd(DY, 32) & ~63;
      }
    } else {
      // Placed by matching points: the component's point Argument2 goes onto
      // the assembled point Argument1 (both numbered from their own start).
      const uint32_t Mask = (Component.Flags & 0x0001) ? 0xFFFFu : 0xFFu;
      // Byte point numbers were sign-extended when decoded; the mask restores their unsigned
      // value, so -1 becomes 255.
      const int64_t Parent = P0 + int64_t(static_cast<uint32_t>(Component.Argument1) & Mask);
      const int64_t Child = Q + int64_t(static_cast<uint32_t>(Component.Argument2) & Mask);
      // Point numbers outside the assembled points or outside the component leave the component
      // where it is.
      if (Parent < Q && Child < End) {
        const TTrueTypeFontGlyphPoint& A = GlyphBuffer.Points[static_cast<size_t>(Parent)];
        const TTrueTypeFontGlyphPoint& B = GlyphBuffer.Points[static_cast<size_t>(Child)];
        DX = WrapAdd(A.X, -int64_t(B.X));
        DY = WrapAdd(A.Y, -int64_t(B.Y));
        if (Hinting) {
          const TTrueTypeFontGlyphPoint& UA = GlyphBuffer.UnscaledPoints[static_cast<size_t>(Parent)];
          const TTrueTypeFontGlyphPoint& UB = GlyphBuffer.UnscaledPoints[static_cast<size_t>(Child)];
          for (int32_t I = Q; I < End; I++) {
            TTrueTypeFontGlyphPoint& Point = GlyphBuffer.UnscaledPoints[static_cast<size_t>(I)];
            Point.X = WrapAdd(Point.X, int64_t(UA.X) - UB.X);
            Point.Y = WrapAdd(Point.Y, int64_t(UA.Y) - UB.Y);
          }
        }
      }
    }
    if (DX != 0 || DY != 0) {
      // Hostile nestings of transforms can push points to the 32-bit
      // limits; the sums wrap there instead of overflowing.
      for (int32_t I = Q; I < End; I++) {
        TTrueTypeFontGlyphPoint& Point = GlyphBuffer.Points[static_cast<size_t>(I)];
        Point.X = WrapAdd(Point.X, DX);
        Point.Y = WrapAdd(Point.Y, DY);
      }
    }
  }
  // The composite's own program runs once all components are in place, over its whole point range.
  if (Hinting) {
    RunGlyphProgram(GlyphBuffer, Glyph, P0, C0);
  }
}

void TTrueTypeFont::RunGlyphProgram(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph, int32_t FirstPoint,
                                    int32_t FirstContour) {
  // The unhinted points are the scaled points as they stand now.
  for (int32_t I = FirstPoint; I < GlyphBuffer.CountPoints; I++) {
    GlyphBuffer.UnhintedPoints[static_cast<size_t>(I)] = GlyphBuffer.Points[static_cast<size_t>(I)];
  }
  // Without a usable interpreter or without instructions, the scaled points stand as they are.
  if (!Interpreter || InterpreterFailed) return;
  const TTrueTypeFontGlyph& Record = Glyphs[static_cast<size_t>(Glyph)];
  if (Record.Instructions == nullptr || Record.InstructionLength == 0) return;
  TTrueTypeFontByteCodeInterpreter& Hinter = *Interpreter;
  const int32_t N = GlyphBuffer.CountPoints - FirstPoint;
  const int32_t Contours = GlyphBuffer.CountIndices - FirstContour;
  // Four slots past the outline points hold the phantom points.
  const size_t ZoneSize = static_cast<size_t>(N) + 4;
  // The interpreter's arrays only grow, so one set serves all glyphs.
  if (Hinter.GlyphPoints.size() < ZoneSize) {
    Hinter.GlyphPoints.resize(ZoneSize);
    Hinter.GlyphUnhintedPoints.resize(ZoneSize);
    Hinter.GlyphUnscaledPoints.resize(ZoneSize);
  }
  if (Hinter.GlyphEndPointIndices.size() < static_cast<size_t>(Contours)) {
    Hinter.GlyphEndPointIndices.resize(static_cast<size_t>(Contours));
  }
  for (int32_t I = 0; I < N; I++) {
    const size_t From = static_cast<size_t>(FirstPoint + I);
    TTrueTypeFontGlyphPoint Point = GlyphBuffer.Points[From];
    // The file's flag bits 6 and 7 would read as touched.
    Point.Flags &= ~uint32_t(0xC0);
    Hinter.GlyphPoints[static_cast<size_t>(I)] = Point;
    Hinter.GlyphUnhintedPoints[static_cast<size_t>(I)] = GlyphBuffer.UnhintedPoints[From];
    Hinter.GlyphUnscaledPoints[static_cast<size_t>(I)] = GlyphBuffer.UnscaledPoints[From];
  }
  // Phantom points: origin, advance, top and bottom.
  const int32_t Left = int32_t(Record.XMin) - Record.LeftSideBearing;
  const int32_t Top = int32_t(Record.YMax) + Record.TopSideBearing;
  const TTrueTypeFontGlyphPoint Phantoms[4] = {{Left, 0, 0},
                                               {Left + Record.AdvanceWidth, 0, 0},
                                               {0, Top, 0},
                                               {0, Top - Record.AdvanceHeight, 0}};
  for (int32_t K = 0; K < 4; K++) {
    const size_t At = static_cast<size_t>(N + K);
    const TTrueTypeFontGlyphPoint Scaled{Scale(Phantoms[K].X), Scale(Phantoms[K].Y), 0};
    Hinter.GlyphUnscaledPoints[At] = Phantoms[K];
    // The program starts with the origin, advance, top and bottom on the
    // pixel grid, so that what it places against them lands on whole pixels.
    Hinter.GlyphPoints[At] = TTrueTypeFontGlyphPoint{(Scaled.X + 32) & ~63, (Scaled.Y + 32) & ~63, 0};
    Hinter.GlyphUnhintedPoints[At] = Scaled;
  }
  // The interpreter numbers points from 0, so the end indices are made relative to FirstPoint.
  for (int32_t K = 0; K < Contours; K++) {
    Hinter.GlyphEndPointIndices[static_cast<size_t>(K)] =
        GlyphBuffer.EndPointIndices[static_cast<size_t>(FirstContour + K)] - static_cast<uint32_t>(FirstPoint);
  }
  TTrueTypeFontByteCodeInterpreterParameters Parameters;
  Parameters.Points = Hinter.GlyphPoints.data();
  Parameters.UnhintedPoints = Hinter.GlyphUnhintedPoints.data();
  // A composite's points are its hinted components: their unhinted
  // positions are the originals its program measures against.
  Parameters.UnscaledPoints = Record.CompositeSubGlyphs.empty() ? Hinter.GlyphUnscaledPoints.data() : nullptr;
  Parameters.EndPointIndices = Hinter.GlyphEndPointIndices.data();
  Parameters.CountPoints = N + 4;
  Parameters.CountContours = Contours;
  try {
    Hinter.Execute(TTrueTypeFontByteCodeInterpreterProgramBytes{Record.Instructions, Record.InstructionLength},
                   &Parameters);
  } catch (const ETrueTypeFont&) {
    // The glyph keeps its scaled points; the font goes on unhinted.
    DropInterpreter();
    return;
  }
  // Only the N outline points are copied back; the phantom points' hinted positions are dropped.
  std::copy(Hinter.GlyphPoints.begin(), Hinter.GlyphPoints.begin() + N, GlyphBuffer.Points.begin() + FirstPoint);
  std::copy(Hinter.GlyphUnhintedPoints.begin(), Hinter.GlyphUnhintedPoints.begin() + N,
            GlyphBuffer.UnhintedPoints.begin() + FirstPoint);
  std::copy(Hinter.GlyphUnscaledPoints.begin(), Hinter.GlyphUnscaledPoints.begin() + N,
            GlyphBuffer.UnscaledPoints.begin() + FirstPoint);
}

void TTrueTypeFont::ApplySyntheticStyle(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t FirstPoint,
                                        int32_t FirstContour, int32_t LastContour) {
  TTrueTypeFontGlyphPoint* Points = GlyphBuffer.Points.data();
  // A contour starts at FirstPoint when it is the first, else one past the previous contour's end.
  auto ContourStart = [&](int32_t Contour) {
    return Contour == FirstContour ? FirstPoint
                                   : static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour - 1)]) + 1;
  };
  // Orientation of the whole glyph.
  int32_t Sum = 0;
  // Sum is twice the signed area, by the shoelace formula over all contours; its sign picks the
  // side each point's offset goes to.
  for (int32_t Contour = FirstContour; Contour <= LastContour; Contour++) {
    const int32_t Start = ContourStart(Contour);
    const int32_t End = static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour)]);
    if (End < Start) continue;
    for (int32_t I = Start; I <= End; I++) {
      const TTrueTypeFontGlyphPoint& Previous = Points[I == Start ? End : I - 1];
      const TTrueTypeFontGlyphPoint& Current = Points[I];
      // 32-bit arithmetic, wrapping on overflow.
      Sum = static_cast<int32_t>(static_cast<uint32_t>(Sum) +
                                 static_cast<uint32_t>(Previous.X) * static_cast<uint32_t>(Current.Y) -
                                 static_cast<uint32_t>(Current.X) * static_cast<uint32_t>(Previous.Y));
    }
  }
  const float D = Sum < 0 ? 1.0f : -1.0f;
  constexpr double Pi = 3.14159265358979323846;
  if (StyleIndex >= 2 && StyleIndex <= 5) {
    const float Sign = StyleIndex <= 3 ? -1.0f : 1.0f;
    std::vector<TTrueTypeFontGlyphPoint> Original;
    for (int32_t Contour = FirstContour; Contour <= LastContour; Contour++) {
      const int32_t Start = ContourStart(Contour);
      const int32_t End = static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour)]);
      // Contours of fewer than two points have no direction and stay as they are.
      if (End - Start + 1 < 2) continue;
      // Original keeps the contour unmoved, so each point's neighbours are read before any point
      // moves.
      Original.assign(Points + Start, Points + End + 1);
      const int32_t Count = End - Start + 1;
      for (int32_t K = 0; K < Count; K++) {
        const TTrueTypeFontGlyphPoint& Previous = Original[static_cast<size_t>((K + Count - 1) % Count)];
        const TTrueTypeFontGlyphPoint& Current = Original[static_cast<size_t>(K)];
        const TTrueTypeFontGlyphPoint& Next = Original[static_cast<size_t>((K + 1) % Count)];
        // A1 and A2 are the directions of the incoming and outgoing edges, and Half is half the
        // turn between them.
        const float A1 = static_cast<float>(std::atan2(double(Current.Y) - Previous.Y, double(Current.X) - Previous.X));
        const float A2 = static_cast<float>(std::atan2(double(Next.Y) - Current.Y, double(Next.X) - Current.X));
        const float Half = (A2 - A1) * 0.5f;
        const float C = static_cast<float>(std::cos(Half));
        int32_t OX = 0, OY = 0;
        // The offset of StyleDelta/2 is divided by cos(Half) so the moved edges stay parallel to
        // the originals, and is turned toward the bisector's normal. Where |cos(Half)| is 0.25 or
        // less, the point gets no such offset.
        if (std::fabs(C) > 0.25f) {
          OX = TruncToInt32(static_cast<float>(StyleDelta / 2) / C);
          float Matrix[6];
          SetRotationMatrix(Matrix, static_cast<float>((A1 + Half + Sign * D * Pi / 2) * 180.0 / Pi));
          TransformPointByMatrix(Matrix, OX, OY);
        }
        // Every point also moves by StyleDelta on both axes. With StyleDelta 128, a point on a
        // straight edge gets 64 units at a right angle plus (128, 128).
        Points[Start + K].X = static_cast<int32_t>(int64_t(Current.X) + StyleDelta + OX);
        Points[Start + K].Y = static_cast<int32_t>(int64_t(Current.Y) + StyleDelta + OY);
      }
    }
  }
  if (StyleIndex == 1 || StyleIndex == 3 || StyleIndex == 5) {
    for (int32_t Contour = FirstContour; Contour <= LastContour; Contour++) {
      const int32_t Start = ContourStart(Contour);
      const int32_t End = static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour)]);
      if (End - Start + 1 < 2) continue;
      for (int32_t I = Start; I <= End; I++) {
        // Shear: x grows by 0.375 * y, so a point at y = 1000 moves 375 units right.
        Points[I].X = TruncToInt32(static_cast<float>(Points[I].X) + 0.375f * static_cast<float>(Points[I].Y));
      }
    }
  }
}

void TTrueTypeFont::BuildGlyphPolygon(TTrueTypeFontPolygonBuffer& PolygonBuffer,
                                      const TTrueTypeFontGlyphBuffer& GlyphBuffer) {
  // Top is the font's YMax in 1/64 pixel; y is flipped about it, so the font's top becomes 0 and y
  // grows downward.
  const int64_t Top = Scale(YMax);
  // Paths stay well inside 32 bits whatever a hostile file's coordinates.
  constexpr int64_t Limit = int64_t(1) << 28;
  auto Map = [&](const TTrueTypeFontGlyphPoint& Point, int32_t& X, int32_t& Y) {
    // Multiplying by 4 turns 1/64 pixel into the rasterizer's 1/256.
    X = static_cast<int32_t>(std::clamp<int64_t>(int64_t(Point.X) * 4, -Limit, Limit));
    Y = static_cast<int32_t>(std::clamp<int64_t>((Top - Point.Y) * 4, -Limit, Limit));
  };
  auto Add = [&](uint8_t Type, int32_t X, int32_t Y, int32_t X2, int32_t Y2) {
    const int32_t Count = PolygonBuffer.CountCommands;
    if (static_cast<int64_t>(PolygonBuffer.Commands.size()) <= int64_t(Count) + 1) {
      PolygonBuffer.Commands.resize(RoundUpToPowerOfTwo(static_cast<uint32_t>(Count) + 2));
    }
    PolygonBuffer.Commands[static_cast<size_t>(Count)] = TTrueTypeFontPolygonCommand{Type, X, Y, X2, Y2};
    PolygonBuffer.CountCommands = Count + 1;
  };
  // The midpoint rounds half up: 3 and 4 give 4.
  auto Middle = [](int32_t A, int32_t B) { return static_cast<int32_t>((int64_t(A) + B + 1) >> 1); };
  int32_t Start = 0;
  for (int32_t Contour = 0; Contour < GlyphBuffer.CountIndices; Contour++) {
    const int32_t End = static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour)]);
    const int32_t First = Start;
    Start = End + 1;
    // A contour whose end index runs backward or past the points is skipped, but Start still moves
    // past it.
    if (End < First || End >= GlyphBuffer.CountPoints) continue;
    const TTrueTypeFontGlyphPoint* Points = GlyphBuffer.Points.data();
    int32_t SX, SY, LX, LY;
    Map(Points[First], SX, SY);
    Map(Points[End], LX, LY);
    int32_t WalkFrom, WalkTo;
    // Flag bit 1 marks an on-curve point. The path starts at the first point if it is on the
    // curve, else at the last (which the walk then leaves out), else halfway between the two
    // off-curve points.
    if (Points[First].Flags & 1) {
      WalkFrom = First + 1;
      WalkTo = End;
    } else if (Points[End].Flags & 1) {
      SX = LX;
      SY = LY;
      WalkFrom = First;
      WalkTo = End - 1;
    } else {
      SX = Middle(SX, LX);
      SY = Middle(SY, LY);
      WalkFrom = First;
      WalkTo = End;
    }
    Add(pctMoveTo, SX, SY, 0, 0);
    bool HaveControl = false;
    int32_t CX = 0, CY = 0;
    for (int32_t I = WalkFrom; I <= WalkTo; I++) {
      int32_t X, Y;
      Map(Points[I], X, Y);
      if (Points[I].Flags & 1) {
        if (HaveControl) {
          Add(pctQuadraticCurveTo, CX, CY, X, Y);
          HaveControl = false;
        } else {
          Add(pctLineTo, X, Y, 0, 0);
        }
      } else {
        // Two off-curve points in a row imply an on-curve point halfway between them, where the
        // first curve ends.
        if (HaveControl) {
          Add(pctQuadraticCurveTo, CX, CY, Middle(CX, X), Middle(CY, Y));
        }
        CX = X;
        CY = Y;
        HaveControl = true;
      }
    }
    // Closing returns to the start point, through the pending control point if there is one.
    if (HaveControl) {
      Add(pctQuadraticCurveTo, CX, CY, SX, SY);
    } else {
      Add(pctLineTo, SX, SY, 0, 0);
    }
  }
}

namespace {

struct TBounds {
  int32_t& X0;
  int32_t& Y0;
  int32_t& X1;
  int32_t& Y1;
  bool Any = false;
  // The first point sets all four bounds; later points widen them.
  void Add(int32_t X, int32_t Y) {
    if (!Any) {
      Any = true;
      X0 = X1 = X;
      Y0 = Y1 = Y;
      return;
    }
    X0 = std::min(X0, X);
    Y0 = std::min(Y0, Y);
    X1 = std::max(X1, X);
    Y1 = std::max(Y1, Y);
  }
  void Flatten(int32_t P0X, int32_t P0Y, int32_t P1X, int32_t P1Y, int32_t P2X, int32_t P2Y, int32_t Level,
               int32_t Tolerance, int32_t MaxLevel) {
    for (;;) {
      const int32_t M01X = static_cast<int32_t>((int64_t(P0X) + P1X) >> 1);
      const int32_t M01Y = static_cast<int32_t>((int64_t(P0Y) + P1Y) >> 1);
      const int32_t M12X = static_cast<int32_t>((int64_t(P1X) + P2X) >> 1);
      const int32_t M12Y = static_cast<int32_t>((int64_t(P1Y) + P2Y) >> 1);
      const int32_t MX = static_cast<int32_t>((int64_t(M01X) + M12X) >> 1);
      const int32_t MY = static_cast<int32_t>((int64_t(M01Y) + M12Y) >> 1);
      const int64_t KX = (int64_t(P0X) + P2X) >> 1, KY = (int64_t(P0Y) + P2Y) >> 1;
      // Same midpoints and stopping test as the rasterizer's Subdivide: recursive on the first
      // half, iterative on the second, adding each accepted piece's midpoint.
      if (Level > MaxLevel || std::llabs(KX - MX) + std::llabs(KY - MY) < Tolerance) {
        Add(MX, MY);
        return;
      }
      Flatten(P0X, P0Y, M01X, M01Y, MX, MY, Level + 1, Tolerance, MaxLevel);
      P0X = MX;
      P0Y = MY;
      P1X = M12X;
      P1Y = M12Y;
      Level++;
    }
  }
};

}  // namespace

void TTrueTypeFont::GetPolygonBufferBounds(const TTrueTypeFontPolygonBuffer& PolygonBuffer, int32_t& X0, int32_t& Y0,
                                           int32_t& X1, int32_t& Y1, int32_t Tolerance, int32_t MaxLevel) {
  // An empty buffer leaves all four bounds at 0; otherwise the first point replaces those zeros.
  X0 = Y0 = X1 = Y1 = 0;
  TBounds Bounds{X0, Y0, X1, Y1};
  int32_t LastX = 0, LastY = 0;
  for (int32_t I = 0; I < PolygonBuffer.CountCommands; I++) {
    const TTrueTypeFontPolygonCommand& Command = PolygonBuffer.Commands[static_cast<size_t>(I)];
    switch (Command.CommandType) {
      case pctMoveTo:
      case pctLineTo:
        Bounds.Add(Command.X, Command.Y);
        LastX = Command.X;
        LastY = Command.Y;
        break;
      case pctQuadraticCurveTo:
        // Every flattened point lies, per coordinate, between the smallest and
        // the largest of the curve's three points (each is a floored average
        // of two such values). With the control point between the end points,
        // which is the usual case, flattening cannot widen the bounds.
        if (Command.X < std::min(LastX, Command.X2) || Command.X > std::max(LastX, Command.X2) ||
            Command.Y < std::min(LastY, Command.Y2) || Command.Y > std::max(LastY, Command.Y2)) {
          Bounds.Flatten(LastX, LastY, Command.X, Command.Y, Command.X2, Command.Y2, 0, Tolerance, MaxLevel);
        }
        Bounds.Add(Command.X2, Command.Y2);
        LastX = Command.X2;
        LastY = Command.Y2;
        break;
      default:
        break;
    }
  }
}

void TTrueTypeFont::DrawPolygon(TTrueTypeFontRasterizer* Rasterizer, const TTrueTypeFontPolygonBuffer& PolygonBuffer,
                                int32_t OffsetX, int32_t OffsetY, int32_t Tolerance, int32_t MaxLevel) {
  if (Rasterizer == nullptr) return;
  // Offsets are added with wraparound, so extreme offsets cannot overflow.
  auto X = [OffsetX](int32_t V) { return WrapAdd(V, OffsetX); };
  auto Y = [OffsetY](int32_t V) { return WrapAdd(V, OffsetY); };
  for (int32_t I = 0; I < PolygonBuffer.CountCommands; I++) {
    const TTrueTypeFontPolygonCommand& Command = PolygonBuffer.Commands[static_cast<size_t>(I)];
    switch (Command.CommandType) {
      case pctMoveTo:
        Rasterizer->MoveTo(X(Command.X), Y(Command.Y));
        break;
      case pctLineTo:
        Rasterizer->LineTo(X(Command.X), Y(Command.Y));
        break;
      case pctQuadraticCurveTo:
        Rasterizer->QuadraticCurveTo(X(Command.X), Y(Command.Y), X(Command.X2), Y(Command.Y2), Tolerance, MaxLevel);
        break;
      default:
        break;
    }
  }
  // Close ends the last contour; the caller must still call the rasterizer's Render.
  Rasterizer->Close();
}

int32_t TTrueTypeFont::TextExtentInUnits(const std::string& Text, bool Horizontal) {
  // Pen is the advance-based extent and Ink the furthest box edge seen; the result is the larger.
  // The first glyph's side bearing is taken off, so the measure starts at its ink.
  int64_t Pen = 0, Ink = 0;
  int64_t Previous = -1;
  int32_t Position = 1;
  // Position is 1-based and moves on only through UTF8CodePointAt's update.
  while (Position <= static_cast<int32_t>(Text.size())) {
    const uint32_t CodePoint = UTF8CodePointAt(Text, Position);
    const int64_t Glyph = GetGlyphIndex(CodePoint, 0);
    // Unmapped code points come back as glyph 0 and are measured as that glyph.
    if (Glyph >= 0 && Glyph < NumGlyphs) {
      const int32_t G = static_cast<int32_t>(Glyph);
      // Kerning needs a valid previous glyph. After an out-of-range glyph, neither kerning nor a
      // bearing applies.
      if (Previous >= 0 && Previous < NumGlyphs) {
        Pen += GetKerning(static_cast<uint32_t>(Previous), static_cast<uint32_t>(G), Horizontal);
      } else if (Previous < 0) {
        Pen -= Horizontal ? GetGlyphLeftSideBearing(G) : GetGlyphTopSideBearing(G);
      }
      if (LoadGlyph(G) == ErrorNone) {
        const TTrueTypeFontGlyph& Record = Glyphs[static_cast<size_t>(G)];
        Ink = std::max(Ink, Pen + (Horizontal ? Record.XMax - Record.XMin : Record.YMax - Record.YMin));
      }
      Pen += Horizontal ? GetGlyphAdvanceWidth(G) : GetGlyphAdvanceHeight(G);
    }
    Previous = Glyph;
  }
  // Example: bearings 50, advances 600 and 500, box widths 520 and 480: Pen = -50 + 600 + 500 =
  // 1050 and Ink = max(470, 550 + 480) = 1030, giving 1050. Empty text measures the font's whole
  // box.
  if (Pen == 0) Pen = Horizontal ? XMax - XMin : YMax - YMin;
  return static_cast<int32_t>(std::clamp<int64_t>(std::max(Pen, Ink), INT32_MIN, INT32_MAX));
}

int32_t TTrueTypeFont::TextWidthInUnits(const std::string& Text) { return TextExtentInUnits(Text, true); }

int32_t TTrueTypeFont::TextHeightInUnits(const std::string& Text) { return TextExtentInUnits(Text, false); }

// ---------------------------------------------------------------------------
// Hinting interpreter
// ---------------------------------------------------------------------------

namespace {

// Every interpreter error throws ETrueTypeFont; the font's callers catch it and turn hinting off.
[[noreturn]] void HintingError(const char* Message) { throw ETrueTypeFont(Message); }

// 32-bit arithmetic of the programs wraps instead of overflowing: a hostile
// program may add anything to anything.
inline int32_t Wrap(int64_t V) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(V))); }
inline int32_t WrapAdd32(int32_t A, int32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}

// a × b / c rounded, in 64 bits, with the sign of the whole expression.
int32_t MulDiv(int32_t A, int32_t B, int32_t C) {
  // B == C returns A without rounding. MulDiv(100, 3, 4) = (300 + 2) / 4 = 75, and MulDiv(-100, 3,
  // 8) = -(304 / 8) = -38.
  if (A == 0 || B == C) return A;
  const bool Negative = ((A < 0) != (B < 0)) != (C < 0);
  const uint64_t AbsA = static_cast<uint64_t>(std::llabs(A)), AbsB = static_cast<uint64_t>(std::llabs(B)),
                 AbsC = static_cast<uint64_t>(std::llabs(C));
  // A zero divisor answers plus or minus 0x7FFFFFFF, signed like the rest of the expression.
  if (AbsC == 0) return Negative ? -0x7FFFFFFF : 0x7FFFFFFF;
  // |a| × |b| < 2^62, so adding half of |c| cannot overflow.
  const uint64_t R = (AbsA * AbsB + AbsC / 2) / AbsC;
  return Wrap(Negative ? -static_cast<int64_t>(R) : static_cast<int64_t>(R));
}

int32_t Mul26Dot6(int32_t A, int32_t B) {
  // Example: 96 (1.5) times 128 (2.0) gives (12288 + 32) >> 6 = 192 (3.0).
  const uint64_t R = (static_cast<uint64_t>(std::llabs(A)) * static_cast<uint64_t>(std::llabs(B)) + 32) >> 6;
  return Wrap(((A < 0) != (B < 0)) ? -static_cast<int64_t>(R) : static_cast<int64_t>(R));
}

int32_t Div26Dot6(int32_t A, int32_t B) {
  // Truncates toward zero; DIV refuses B = 0 before calling. 64 / 128 gives 64 * 64 / 128 = 32
  // (0.5).
  const uint64_t R = static_cast<uint64_t>(std::llabs(A)) * 64 / static_cast<uint64_t>(std::llabs(B));
  return Wrap(((A < 0) != (B < 0)) ? -static_cast<int64_t>(R) : static_cast<int64_t>(R));
}

// a × b for a 2.14 b, rounded half away from zero.
int32_t MulFix14(int32_t A, int32_t B) {
  // Example: 100 * 0x2000 (0.5) = 50.
  const int64_t P = int64_t(A) * B;
  const int64_t R = (std::llabs(P) + 0x2000) >> 14;
  return Wrap(P < 0 ? -R : R);
}

TTrueTypeFontByteCodeInterpreterVector NormalizeVector(int64_t X, int64_t Y) {
  // The result is a 2.14 unit vector (16384 = 1.0); a zero input gives zero. Example: (3, 4)
  // becomes (49152, 65536) with length 81920, so the result is (9830, 13107).
  if (X == 0 && Y == 0) return {0, 0};
  // Small inputs are scaled up first, so the division below keeps its precision.
  if (std::llabs(X) < 16384 && std::llabs(Y) < 16384) {
    X *= 16384;
    Y *= 16384;
  }
  int64_t Length;
  if (X == 0) {
    Length = std::llabs(Y);
  } else if (Y == 0) {
    Length = std::llabs(X);
  } else {
    const double FX = static_cast<double>(X) / 4096.0, FY = static_cast<double>(Y) / 4096.0;
    Length = static_cast<int64_t>(std::llround(std::sqrt(FX * FX + FY * FY) * 4096.0));
  }
  // Both components now have at most the length's magnitude, so the results
  // lie in -16384 .. 16384.
  auto Component = [Length](int64_t V) {
    // Each component is divided by the length and rounded to nearest, keeping its sign.
    const uint64_t R = (static_cast<uint64_t>(std::llabs(V)) * 16384u + static_cast<uint64_t>(Length) / 2) /
                       static_cast<uint64_t>(Length);
    const int64_t S = V < 0 ? -static_cast<int64_t>(R) : static_cast<int64_t>(R);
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
  const uint8_t Opcode = Code[Position];
  int64_t Size = 1;
  // Example lengths: PUSHB of 3 bytes (0xB2) is 4, PUSHW of 2 words (0xB9) is 5, and NPUSHW with a
  // count of 3 is 2 + 6 = 8.
  if (Opcode == opNPUSHB || Opcode == opNPUSHW) {
    if (Position + 1 >= Length) return 0;
    Size = 2 + int64_t(Code[Position + 1]) * (Opcode == opNPUSHW ? 2 : 1);
  } else if (Opcode >= 0xB0 && Opcode <= 0xB7) {
    Size = 1 + (Opcode - 0xAF);
  } else if (Opcode >= 0xB8 && Opcode <= 0xBF) {
    Size = 1 + 2 * (Opcode - 0xB7);
  }
  return Position + Size <= Length ? Size : 0;
}

// These flag bits are the ones RunGlyphProgram clears from the file's flags before a glyph program
// runs.
constexpr uint32_t TouchedX = 0x40;
constexpr uint32_t TouchedY = 0x80;

}  // namespace

TTrueTypeFontByteCodeInterpreter::TTrueTypeFontByteCodeInterpreter(TTrueTypeFont& NewFont) : Font(NewFont) {
  // Control values start at 0; PrepareForSize scales them from the font's table.
  ControlValues.assign(Font.ControlValues.size(), 0);
  // Stack and storage get headroom above the maxp limits (256 and 16 entries more, rounded up to a
  // power of two); functions get exactly the declared count, so an FDEF number beyond it fails.
  Stack.assign(RoundUpToPowerOfTwo(static_cast<uint32_t>(std::max(Font.MaxStackElements, 0) + 256)), 0);
  Storage.assign(RoundUpToPowerOfTwo(static_cast<uint32_t>(std::max(Font.MaxStorage, 0) + 16)), 0);
  Functions.assign(static_cast<size_t>(std::max(Font.MaxFunctionDefs, 0)), TTrueTypeFontByteCodeInterpreterFunction{});
  // The twilight zone gets the declared point count plus 4.
  const size_t Twilight = static_cast<size_t>(std::max(Font.MaxTwilightPoints, 0)) + 4;
  TwilightPoints.assign(Twilight, TTrueTypeFontGlyphPoint{0, 0, 0});
  TwilightUnhintedPoints.assign(Twilight, TTrueTypeFontGlyphPoint{0, 0, 0});
  TwilightUnscaledPoints.assign(Twilight, TTrueTypeFontGlyphPoint{0, 0, 0});
  Zones[0].Current = TwilightPoints.data();
  Zones[0].Unhinted = TwilightUnhintedPoints.data();
  Zones[0].Unscaled = TwilightUnscaledPoints.data();
  Zones[0].Count = static_cast<int32_t>(Twilight);
  GraphicsState = TTrueTypeFontByteCodeInterpreterGraphicsState{};
  DefaultGraphicsState = TTrueTypeFontByteCodeInterpreterGraphicsState{};
  // LastSize starts as the complement of Font.Size, which always differs from it, so the
  // PrepareForSize call below runs.
  LastSize = ~Font.Size;
  // The font program runs with no glyph zone, mostly defining functions.
  if (Font.FontProgram != nullptr && Font.FontProgramLength > 0) {
    Execute(TTrueTypeFontByteCodeInterpreterProgramBytes{Font.FontProgram, Font.FontProgramLength}, nullptr);
  }
  PrepareForSize();
}

void TTrueTypeFontByteCodeInterpreter::PrepareForSize() {
  // The same size is prepared once, unless ForcePrepare asks again.
  if (Font.Size == LastSize && !ForcePrepare) return;
  LastSize = Font.Size;
  ForcePrepare = false;
  for (size_t K = 0; K < ControlValues.size() && K < Font.ControlValues.size(); K++) {
    // Control values are rescaled from font units at every size; the control value program may
    // then change them.
    ControlValues[K] = Font.Scale(Font.ControlValues[K]);
  }
  // Without a control value program, the default state and storage stand and are saved as the
  // prepared state.
  if (Font.ControlValueProgram == nullptr || Font.ControlValueProgramLength == 0) {
    KeepPreparedState();
    return;
  }
  // Twilight points and storage are cleared, so the control value program starts the same at every
  // size.
  for (size_t I = 0; I < TwilightPoints.size(); I++) {
    TwilightPoints[I] = TwilightUnhintedPoints[I] = TwilightUnscaledPoints[I] = TTrueTypeFontGlyphPoint{0, 0, 0};
  }
  std::fill(Storage.begin(), Storage.end(), 0);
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
  DefaultGraphicsState.ZP0 = DefaultGraphicsState.ZP1 = DefaultGraphicsState.ZP2 = 1;
  DefaultGraphicsState.Loop = 1;
  KeepPreparedState();
}

void TTrueTypeFontByteCodeInterpreter::KeepPreparedState() {
  // Execute copies this snapshot back before a glyph program whenever an earlier program wrote
  // control values or storage.
  PreparedControlValues = ControlValues;
  PreparedStorage = Storage;
  PreparedStateChanged = false;
}

void TTrueTypeFontByteCodeInterpreter::Execute(const TTrueTypeFontByteCodeInterpreterProgramBytes& Program,
                                               const TTrueTypeFontByteCodeInterpreterParameters* Parameters) {
  // Every program starts from DefaultGraphicsState.
  GraphicsState = DefaultGraphicsState;
  TZone& Glyph = Zones[1];
  if (Parameters != nullptr && Parameters->Points != nullptr && Parameters->CountPoints > 0) {
    Glyph.Current = Parameters->Points;
    Glyph.Unhinted = Parameters->UnhintedPoints;
    Glyph.Unscaled = Parameters->UnscaledPoints;
    Glyph.Count = Parameters->CountPoints;
    Glyph.EndPointIndices = Parameters->EndPointIndices;
    Glyph.CountContours = Parameters->EndPointIndices != nullptr ? std::max(Parameters->CountContours, 0) : 0;
    // Each glyph starts from the control values and storage the control
    // value program left, whatever glyphs ran before it: a glyph looks the
    // same whichever text it is drawn in.
    if (PreparedStateChanged) {
      std::copy(PreparedControlValues.begin(), PreparedControlValues.end(), ControlValues.begin());
      std::copy(PreparedStorage.begin(), PreparedStorage.end(), Storage.begin());
      PreparedStateChanged = false;
    }
  } else {
    // Font and control value programs run with an empty glyph zone; any point access there fails
    // the bounds checks.
    Glyph = TZone{};
  }
  // The glyph zone borrows the caller's arrays for this run only, also when
  // the run ends with an error.
  struct TZoneRelease {
    TZone& Zone;
    ~TZoneRelease() { Zone = TZone{}; }
  } Release{Glyph};
  // Only the depth is reset: every program starts with an empty stack.
  StackDepth = 0;
  if (Program.Length > MaxProgramLength) HintingError("Too many instructions");
  Run(Program.Data, static_cast<int64_t>(Program.Length));
}

int32_t TTrueTypeFontByteCodeInterpreter::Pop() {
  // Popping an empty stack is an error, so a short program cannot read stale entries.
  if (StackDepth <= 0) HintingError("Stack underflow");
  return Stack[static_cast<size_t>(--StackDepth)];
}

void TTrueTypeFontByteCodeInterpreter::Push(int32_t Value) {
  if (StackDepth >= static_cast<int32_t>(Stack.size())) HintingError("Stack overflow");
  Stack[static_cast<size_t>(StackDepth++)] = Value;
}

// A loop instruction given fewer point numbers than the loop count does
// nothing (and the count returns to 1): fonts in use, DejaVu Sans among them,
// have such miscounted instructions, which the common rasterizers pass over.
bool TTrueTypeFontByteCodeInterpreter::LoopArgumentsPresent() {
  // With a loop count of 0 the test passes at any depth, and the instruction's loop then runs zero
  // times.
  if (StackDepth >= GraphicsState.Loop) return true;
  GraphicsState.Loop = 1;
  return false;
}

TTrueTypeFontByteCodeInterpreter::TZone& TTrueTypeFontByteCodeInterpreter::Zone(int32_t ZonePointer) {
  // Only zone pointers 0 (twilight) and 1 (glyph) are valid.
  if (ZonePointer != 0 && ZonePointer != 1) HintingError("Out of point bounds");
  return Zones[ZonePointer];
}

TTrueTypeFontGlyphPoint& TTrueTypeFontByteCodeInterpreter::CheckedPoint(TZone& Z, int32_t Index) {
  // Callers also use this only for its bounds check, then index Unhinted and Unscaled with the
  // same number; those arrays are at least as long as the zone.
  if (Index < 0 || Index >= Z.Count) HintingError("Out of point bounds");
  return Z.Current[Index];
}

int32_t TTrueTypeFontByteCodeInterpreter::Project(int64_t DX, int64_t DY) const {
  // A dot product with the 2.14 projection vector, rounded: (640, 0) on the x axis (16384, 0)
  // gives 640.
  return Wrap((DX * GraphicsState.ProjectionVector.X + DY * GraphicsState.ProjectionVector.Y + 8192) >> 14);
}

int32_t TTrueTypeFontByteCodeInterpreter::DualProject(int64_t DX, int64_t DY) const {
  return Wrap((DX * GraphicsState.DualProjectionVector.X + DY * GraphicsState.DualProjectionVector.Y + 8192) >> 14);
}

// Distances in the outline before hinting. Between two glyph-zone points
// whose font-unit positions are known they are measured in font units and
// then scaled, which keeps the rounding of each scaled point out of them;
// otherwise between the unhinted positions.
bool TTrueTypeFontByteCodeInterpreter::UseUnscaled(int32_t ZoneA, int32_t ZoneB) const {
  return ZoneA == 1 && ZoneB == 1 && Zones[1].Unscaled != nullptr;
}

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
  // Font-unit distances are scaled only after measuring, so the rounding of each scaled point
  // stays out of them.
  if (UseUnscaled(ZoneA, ZoneB)) return Font.Scale(UnscaledDistance(A, B));
  const TTrueTypeFontGlyphPoint& PA = ZA.Unhinted[A];
  const TTrueTypeFontGlyphPoint& PB = ZB.Unhinted[B];
  return DualProject(int64_t(PA.X) - PB.X, int64_t(PA.Y) - PB.Y);
}

int32_t TTrueTypeFontByteCodeInterpreter::FreedomDotProjection() const {
  const int32_t Dot = (int32_t(GraphicsState.ProjectionVector.X) * GraphicsState.FreedomVector.X +
                       int32_t(GraphicsState.ProjectionVector.Y) * GraphicsState.FreedomVector.Y) >>
                      14;
  // A freedom vector (nearly) perpendicular to the projection cannot change
  // the projection; such moves go along the freedom vector by the distance
  // itself instead of dividing by almost nothing.
  return std::abs(Dot) < 0x400 ? 0x4000 : Dot;
}

void TTrueTypeFontByteCodeInterpreter::MovePoint(TZone& Z, int32_t Index, int32_t Distance, bool Touch) {
  TTrueTypeFontGlyphPoint& P = Z.Current[Index];
  const TTrueTypeFontByteCodeInterpreterVector F = GraphicsState.FreedomVector;
  const TTrueTypeFontByteCodeInterpreterVector V = GraphicsState.ProjectionVector;
  // When both vectors lie on the same axis, the distance is added directly to that coordinate.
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
  // Example: projection on x, freedom at 45 degrees (11585, 11585): Dot = 11585, so a distance of
  // 64 moves the point 64 in x and 64 in y, and its projection changes by 64.
  const int32_t Dot = FreedomDotProjection();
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
  // The same move applied to the unhinted position, used when MSIRP creates a twilight point.
  TTrueTypeFontGlyphPoint& P = Z.Unhinted[Index];
  const TTrueTypeFontByteCodeInterpreterVector F = GraphicsState.FreedomVector;
  const int32_t Dot = FreedomDotProjection();
  if (F.X != 0) P.X = WrapAdd32(P.X, MulDiv(Distance, F.X, Dot));
  if (F.Y != 0) P.Y = WrapAdd32(P.Y, MulDiv(Distance, F.Y, Dot));
}

int32_t TTrueTypeFontByteCodeInterpreter::RoundByState(int32_t Value) const {
  const int64_t Period = GraphicsState.RoundPeriod;
  // Values round to Phase + k * Period after adding Threshold. Grid rounding (64, 0, 32) gives 95
  // -> 64, 96 -> 128 and -96 -> -128; a period of 0 (ROFF) returns the value unchanged.
  if (Period == 0) return Value;
  const int64_t Phase = GraphicsState.RoundPhase, Threshold = GraphicsState.RoundThreshold;
  auto Down = [&](int64_t R) {
    // A power-of-two period is rounded by masking; other periods, and the diagonal forms always,
    // by division.
    if (GraphicsState.RoundByDivision || Period < 0 || (Period & (Period - 1)) != 0) return R / Period * Period;
    return R & ~(Period - 1);
  };
  if (Value >= 0) {
    const int64_t R = Down(Value + Threshold - Phase);
    // A positive value that would round below the phase is held at the phase, so rounding never
    // flips a positive distance negative.
    if (Value != 0 && R < 0) return Wrap(Phase);
    return Wrap(R + Phase);
  }
  // Negative values are rounded as their magnitude and given back their sign, so they stay at or
  // below -Phase.
  const int64_t R = Down(Threshold - int64_t(Value) - Phase);
  return Wrap(-Phase - std::max<int64_t>(R, 0));
}

void TTrueTypeFontByteCodeInterpreter::SetSuperRound(int32_t Selector, bool Diagonal) {
  static constexpr int32_t Periods[4] = {32, 64, 128, 64};
  // Selector bits 7-6 pick the period, bits 5-4 the phase in quarters of the period, and bits 3-0
  // the threshold in eighths minus 4. Example: 0x48 gives period 64, phase 0 and threshold (8 - 4)
  // * 64 / 8 = 32.
  int32_t Period = Periods[(Selector >> 6) & 3];
  // The diagonal form scales the period by 46341/65536 (64 becomes 45) and rounds by division,
  // since the result is no power of two.
  if (Diagonal) Period = (Period * 46341) >> 16;
  GraphicsState.RoundPeriod = Period;
  GraphicsState.RoundByDivision = Diagonal;
  GraphicsState.RoundPhase = (((Selector >> 4) & 3) * Period) >> 2;
  const int32_t Nibble = Selector & 15;
  // A threshold nibble of 0 means Period - 1, which rounds every fraction up.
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
  // Both point numbers are popped before either zone is checked.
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
      const int64_t T = DX;
      DX = -DY;
      DY = T;
    }
    return NormalizeVector(DX, DY);
  };
  // SDPVTL also sets the dual projection from the unhinted points; the caller passes the
  // projection vector as Vector.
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
  if (Z.Count == 0 || Z.CountContours == 0) return;
  const uint32_t Touched = AxisX ? TouchedX : TouchedY;
  int32_t TTrueTypeFontGlyphPoint::*Coordinate = AxisX ? &TTrueTypeFontGlyphPoint::X : &TTrueTypeFontGlyphPoint::Y;
  // The four phantom points at the end of the glyph zone belong to no contour and are left out.
  const int32_t Outline = Z.Count - 4 > 0 ? Z.Count - 4 : 0;
  // Interpolation ratios come from the font-unit positions when known.
  const TTrueTypeFontGlyphPoint* Reference = Z.Unscaled != nullptr ? Z.Unscaled : Z.Unhinted;
  auto Interpolate = [&](int32_t From, int32_t To, int32_t Ref1, int32_t Ref2) {
    // Points From .. To (inclusive, no wrap) between touched Ref1 and Ref2.
    if (From > To) return;
    int32_t U1 = Reference[Ref1].*Coordinate, U2 = Reference[Ref2].*Coordinate;
    // The two reference points are ordered by their reference coordinate, so U1 <= U2.
    if (U1 > U2) {
      std::swap(U1, U2);
      std::swap(Ref1, Ref2);
    }
    const int32_t O1 = Z.Unhinted[Ref1].*Coordinate, O2 = Z.Unhinted[Ref2].*Coordinate;
    const int32_t C1 = Z.Current[Ref1].*Coordinate, C2 = Z.Current[Ref2].*Coordinate;
    const int32_t D1 = Wrap(int64_t(C1) - O1), D2 = Wrap(int64_t(C2) - O2);
    const int32_t Range = Wrap(int64_t(C2) - C1), UnscaledRange = Wrap(int64_t(U2) - U1);
    // Example: references at 100 and 300 font units now at 640 and 1344: Ratio = 704 * 65536 /
    // 200, about 230687, and a point at 200 units lands at 640 + 352 = 992.
    const int32_t Ratio = UnscaledRange != 0 ? MulDiv(Range, 65536, UnscaledRange) : 0;
    for (int32_t I = From; I <= To; I++) {
      const int32_t O = Z.Unhinted[I].*Coordinate;
      int32_t V;
      if (O <= O1) {
        // Points outside the range of the two references follow the nearer reference's shift
        // instead of being interpolated.
        V = WrapAdd32(O, D1);
      } else if (O >= O2) {
        V = WrapAdd32(O, D2);
      } else if (C1 == C2 || U1 == U2) {
        // When the references coincide, on the grid or in font units, the points between them take
        // C1.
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
    const int32_t End = static_cast<int32_t>(std::min<int64_t>(EndValue, Outline - 1));
    Start = static_cast<int32_t>(std::min<int64_t>(EndValue + 1, Outline));
    if (End < First) continue;
    int32_t FirstTouched = First;
    while (FirstTouched <= End && !(Z.Current[FirstTouched].Flags & Touched)) FirstTouched++;
    if (FirstTouched > End) continue;
    // Each pair of consecutive touched points interpolates the untouched points between them.
    int32_t Previous = FirstTouched;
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
      Interpolate(First, FirstTouched - 1, Previous, FirstTouched);
    }
  }
}

// SHP, SHC and SHZ: shift by the distance the reference point (RP2 in ZP1,
// or RP1 in ZP0 for odd opcodes) has moved so far. Mode 0 shifts Loop popped
// points, 1 a contour and 2 a whole zone.
void TTrueTypeFontByteCodeInterpreter::ShiftByReference(int32_t Opcode, int32_t Mode) {
  // Odd opcodes measure against RP1 in ZP0, even ones against RP2 in ZP1.
  const int32_t RefZone = (Opcode & 1) ? GraphicsState.ZP0 : GraphicsState.ZP1;
  const int32_t RefPoint = (Opcode & 1) ? GraphicsState.RP1 : GraphicsState.RP2;
  // SHP pops its points only after the checks below, so the loop count is checked first.
  if (Mode == 0 && !LoopArgumentsPresent()) return;
  // The contour or zone number is checked first.
  int32_t Contour = 0, Which = 0;
  if (Mode == 1) {
    Contour = Pop();
    const TZone& Z = Zone(GraphicsState.ZP2);
    if (Contour < 0 || Contour >= Z.CountContours) HintingError("Contour range underflow");
  } else if (Mode == 2) {
    Which = Pop();
    if (Which < 0 || Which > 2) HintingError("Zone range underflow");
  }
  TZone& RZ = Zone(RefZone);
  const TTrueTypeFontGlyphPoint& Ref = CheckedPoint(RZ, RefPoint);
  // D is how far the reference point has moved from its unhinted position, measured along the
  // projection vector.
  const int32_t D = Project(int64_t(Ref.X) - RZ.Unhinted[RefPoint].X, int64_t(Ref.Y) - RZ.Unhinted[RefPoint].Y);
  if (Mode == 0) {
    TZone& Z = Zone(GraphicsState.ZP2);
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
    const int64_t First = Contour == 0 ? 0 : int64_t(Z.EndPointIndices[Contour - 1]) + 1;
    const int64_t Last = std::min<int64_t>(Z.EndPointIndices[Contour], int64_t(Z.Count) - 1);
    for (int64_t I = First; I <= Last; I++) {
      const int32_t P = static_cast<int32_t>(I);
      // The reference point itself is skipped when it lies in the shifted zone, so it is not moved
      // by its own distance.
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
    Count = Z.CountContours > 0 ? std::min<int64_t>(int64_t(Z.EndPointIndices[Z.CountContours - 1]) + 1, Z.Count) : 0;
  }
  for (int64_t I = 0; I < Count; I++) {
    const int32_t P = static_cast<int32_t>(I);
    if (&Z == &RZ && P == RefPoint) continue;
    // SHZ moves points without touching them, so a later IUP still interpolates them.
    MovePoint(Z, P, D, false);
  }
}

void TTrueTypeFontByteCodeInterpreter::Delta(int32_t Opcode) {
  // A count larger than the pairs on the stack (a miscounted program) takes
  // the pairs that are there and leaves the stack empty.
  const int32_t Count = Pop();
  // 0x5D, 0x71 and 0x72 move points; 0x73 to 0x75 change control values.
  const bool Points = Opcode == 0x5D || Opcode == 0x71 || Opcode == 0x72;
  // The second and third forms add 16 and 32 to the base size.
  const int32_t Range = (Opcode == 0x5D || Opcode == 0x73) ? 0 : ((Opcode == 0x71 || Opcode == 0x74) ? 16 : 32);
  const int32_t Scaled = Font.GetScaledPixelsPerEm();
  // Point deltas compare with whole pixels per em truncated, control value deltas with them
  // rounded.
  const int64_t PixelsPerEm = Points ? (Scaled >> 6) : ((int64_t(Scaled) + 32) >> 6);
  const int32_t Shift = std::clamp(GraphicsState.DeltaShift, 0, 30);
  for (int32_t K = 0; K < Count; K++) {
    // A short stack empties it and ends the instruction.
    if (StackDepth < 2) {
      StackDepth = 0;
      break;
    }
    const int32_t Target = Pop();
    const int32_t Argument = Pop();
    // The high nibble counts sizes from DeltaBase plus Range: base 9 with argument 0x3A applies at
    // 12 pixels per em for the first form.
    const int64_t AtSize = int64_t(GraphicsState.DeltaBase) + Range + ((Argument >> 4) & 15);
    if (AtSize != PixelsPerEm) continue;
    // The low nibble gives -8 to -1 and 1 to 8 steps, skipping 0: nibble 0 is -8, 7 is -1, 8 is 1,
    // 15 is 8.
    int32_t Steps = (Argument & 15) - 8;
    if (Steps >= 0) Steps++;
    // A step is 1/2^DeltaShift pixel: shift 3 and nibble 10 give 3 * 64 / 8 = 24, three eighths of
    // a pixel.
    const int32_t Move = static_cast<int32_t>(int64_t(Steps) * 64 / (int64_t(1) << Shift));
    if (Points) {
      TZone& Z = Zone(GraphicsState.ZP0);
      if (Target < 0 || Target >= Z.Count) continue;  // a missing point is skipped
      MovePoint(Z, Target, Move, true);
    } else if (Target >= 0 && static_cast<size_t>(Target) < ControlValues.size()) {
      ControlValues[static_cast<size_t>(Target)] = WrapAdd32(ControlValues[static_cast<size_t>(Target)], Move);
      // Marking the change makes the next glyph start from the control value program's values
      // again.
      PreparedStateChanged = true;
    }
  }
}

void TTrueTypeFontByteCodeInterpreter::Run(const uint8_t* Code, int64_t Length) {
  TTrueTypeFontByteCodeInterpreterGraphicsState& GS = GraphicsState;
  int32_t* const S = Stack.data();
  const int32_t StackLength = static_cast<int32_t>(Stack.size());
  // CallDepth counts the active function frames in CallStack; Steps bounds the instructions run in
  // total, across calls.
  int32_t CallDepth = 0;
  int32_t Steps = 0;
  int64_t Position = 0;
  auto SetAxes = [&](bool Projection, bool Freedom, int32_t Opcode) {
    // Even opcodes name the y axis, odd ones the x axis.
    const TTrueTypeFontByteCodeInterpreterVector Axis =
        (Opcode & 1) ? TTrueTypeFontByteCodeInterpreterVector{16384, 0} : TTrueTypeFontByteCodeInterpreterVector{0, 16384};
    if (Projection) GS.ProjectionVector = GS.DualProjectionVector = Axis;
    if (Freedom) GS.FreedomVector = Axis;
  };
  auto PushValues = [&](int64_t At, int32_t Count, bool Words) {
    // Inline data must lie inside the current code, and the stack must have room for all of it.
    if (At + int64_t(Count) * (Words ? 2 : 1) > Length) HintingError("Insufficient data");
    if (StackDepth + Count > StackLength) HintingError("Stack overflow");
    for (int32_t K = 0; K < Count; K++) {
      // Words are sign-extended 16-bit values; bytes are unsigned.
      S[StackDepth++] = Words ? static_cast<int16_t>((Code[At + 2 * K] << 8) | Code[At + 2 * K + 1])
                              : static_cast<int32_t>(Code[At + K]);
    }
    return At + int64_t(Count) * (Words ? 2 : 1);
  };
  // Skips from the IF or ELSE at Position to the matching ELSE (when
  // StopAtElse) or EIF and answers the position after it.
  auto SkipConditional = [&](bool StopAtElse, const char* Unbalanced) {
    int32_t Level = 1;
    int64_t At = Position + 1;
    while (At < Length) {
      const uint8_t Opcode = Code[At];
      const int64_t Size = InstructionLength(Code, Length, At);
      // Inline data that runs past the end stops the scan, which then reports the conditional as
      // unbalanced.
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
  auto Call = [&](int32_t Function, int32_t Count) {
    if (Function < 0 || static_cast<size_t>(Function) >= Functions.size() ||
        Functions[static_cast<size_t>(Function)].Code == nullptr) {
      HintingError("Undefined function");
    }
    if (CallDepth >= MaxCallDepth) HintingError("Call stack overflow");
    const TTrueTypeFontByteCodeInterpreterFunction& F = Functions[static_cast<size_t>(Function)];
    // The frame saves the caller's code and the position after the call; Remaining counts how many
    // more runs a LOOPCALL needs.
    CallStack[CallDepth++] = TCallFrame{Code, Length, Position + 1, F.Code, F.Length, Count};
    Code = F.Code;
    Length = F.Length;
    Position = 0;
  };

  // A jump may move Position out of range; that ends the whole run, even inside a function.
  while (Position >= 0 && Position < Length) {
    if (++Steps >= MaxSteps) HintingError("Too many steps");
    const uint8_t Opcode = Code[Position];
    const uint8_t Needed = PopCounts[Opcode];
    if (Needed == 255) HintingError("Unimplemented instruction");
    // The depth is checked once per instruction against PopCounts, so the cases below read and
    // drop that many entries without further checks.
    if (Needed > StackDepth) HintingError("Stack underflow");
    int64_t Next = Position + 1;
    switch (Opcode) {
      case 0x00: case 0x01: SetAxes(true, true, Opcode); break;   // SVTCA
      case 0x02: case 0x03: SetAxes(true, false, Opcode); break;  // SPVTCA
      case 0x04: case 0x05: SetAxes(false, true, Opcode); break;  // SFVTCA
      case 0x06: case 0x07:  // SPVTL
        SetVectorToLine(Opcode, GS.ProjectionVector, false);
        GS.DualProjectionVector = GS.ProjectionVector;
        break;
      case 0x08: case 0x09: SetVectorToLine(Opcode, GS.FreedomVector, false); break;  // SFVTL
      case 0x86: case 0x87: SetVectorToLine(Opcode, GS.ProjectionVector, true); break;  // SDPVTL
      case 0x0A: case 0x0B: {  // SPVFS, SFVFS
        // The popped values are taken as 16-bit and normalised again, so any direction is
        // accepted.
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
        Push(V.X);
        Push(V.Y);
        break;
      }
      case 0x0E: GS.FreedomVector = GS.ProjectionVector; break;  // SFVTPV
      case 0x0F: {  // ISECT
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
        // For nearly parallel lines (|determinant| < 128 after the division by 64), the point goes
        // to the average of the four end points.
        if (std::fabs(Determinant) < 128.0) {
          Point.X = Wrap((int64_t(PA0.X) + PA1.X + PB0.X + PB1.X) >> 2);
          Point.Y = Wrap((int64_t(PA0.Y) + PA1.Y + PB0.Y + PB1.Y) >> 2);
        } else {
          const double DX = static_cast<double>(PB0.X) - PA0.X, DY = static_cast<double>(PB0.Y) - PA0.Y;
          // T is where along line A the lines meet; the point is A0 + T * (A1 - A0), rounded and
          // clamped to 32 bits.
          const double T = (DX * static_cast<double>(DBY) - DY * static_cast<double>(DBX)) / 64.0 / Determinant;
          const double X = std::nearbyint(PA0.X + T * static_cast<double>(DAX));
          const double Y = std::nearbyint(PA0.Y + T * static_cast<double>(DAY));
          Point.X = static_cast<int32_t>(std::clamp(X, -2147483648.0, 2147483647.0));
          Point.Y = static_cast<int32_t>(std::clamp(Y, -2147483648.0, 2147483647.0));
        }
        Point.Flags |= TouchedX | TouchedY;
        break;
      }
      // Reference points and zone pointers are stored unchecked; each later use checks them
      // through Zone and CheckedPoint.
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
        // A count of 0 is stored as it is; LoopArgumentsPresent then lets the next loop
        // instruction run zero times.
        if (Count < 0) HintingError("Invalid data");
        GS.Loop = Count;
        break;
      }
      // Each rounding instruction sets period, phase and threshold for RoundByState: 0x18 rounds
      // to whole pixels.
      case 0x18: GS.RoundPeriod = 64; GS.RoundPhase = 0; GS.RoundThreshold = 32; GS.RoundByDivision = false; break;
      // A phase of 32 rounds to half pixels: 100 becomes 96.
      case 0x19: GS.RoundPeriod = 64; GS.RoundPhase = 32; GS.RoundThreshold = 32; GS.RoundByDivision = false; break;
      case 0x3D: GS.RoundPeriod = 32; GS.RoundPhase = 0; GS.RoundThreshold = 16; GS.RoundByDivision = false; break;
      // Threshold 63 rounds up (65 gives 128); threshold 0 in the next line rounds down.
      case 0x7C: GS.RoundPeriod = 64; GS.RoundPhase = 0; GS.RoundThreshold = 63; GS.RoundByDivision = false; break;
      case 0x7D: GS.RoundPeriod = 64; GS.RoundPhase = 0; GS.RoundThreshold = 0; GS.RoundByDivision = false; break;
      // A period of 0 makes RoundByState return values unchanged.
      case 0x7A: GS.RoundPeriod = 0; GS.RoundByDivision = false; break;  // ROFF
      case 0x76: SetSuperRound(Pop(), false); break;
      case 0x77: SetSuperRound(Pop(), true); break;
      case 0x1A: GS.MinimumDistance = Pop(); break;
      // Execution reaches ELSE only after the IF branch ran; it skips to the matching EIF.
      case 0x1B: Next = SkipConditional(false, "Unbalanced ELSE"); break;  // ELSE reached by execution
      case 0x59: break;  // EIF
      case 0x58:  // IF
        // A false IF skips to just past the matching ELSE, or the EIF when there is none.
        if (Pop() == 0) Next = SkipConditional(true, "Unbalanced IF");
        break;
      // Jumps count from the jump instruction itself; an offset of 0 repeats it until MaxSteps
      // ends the run.
      case 0x1C: Next = Position + Pop(); break;  // JMPR
      case 0x78: case 0x79: {  // JROT, JROF
        const int32_t Condition = Pop();
        const int32_t Offset = Pop();
        // JROT jumps when the condition is non-zero and JROF when it is zero; the condition is
        // popped before the offset.
        if ((Condition != 0) == (Opcode == 0x78)) Next = Position + Offset;
        break;
      }
      case 0x1D: GS.ControlValueCutIn = Pop(); break;
      case 0x1E: GS.SingleWidthCutIn = Pop(); break;
      // The single width value is given in font units and scaled here; the cut-ins above are
      // stored as given.
      case 0x1F: GS.SingleWidthValue = Font.Scale(Pop()); break;
      case 0x20: {  // DUP
        // DUP, POP, SWAP and ROLL rely on the PopCounts check above for their stack entries.
        const int32_t V = S[StackDepth - 1];
        Push(V);
        break;
      }
      // POP drops the top entry; PopCounts has already made sure one is there.
      case 0x21: StackDepth--; break;
      case 0x22: StackDepth = 0; break;
      case 0x23: std::swap(S[StackDepth - 1], S[StackDepth - 2]); break;
      case 0x24: Push(StackDepth); break;
      case 0x25: case 0x26: {  // CINDEX, MINDEX
        const int32_t K = Pop();
        // CINDEX copies the K-th entry from the top and MINDEX moves it to the top: with a b c and
        // K = 3, CINDEX gives a b c a and MINDEX gives b c a.
        if (K < 1 || K > StackDepth) HintingError("Invalid data");
        const int32_t At = StackDepth - K;
        const int32_t V = S[At];
        if (Opcode == 0x26) {
          std::memmove(S + At, S + At + 1, sizeof(int32_t) * static_cast<size_t>(K - 1));
          S[StackDepth - 1] = V;
        } else {
          Push(V);
        }
        break;
      }
      case 0x8A: {  // ROLL
        // The third entry moves to the top: a b c becomes b c a.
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
        // Both points move halfway toward each other along the projection: 128 apart, each moves
        // 64.
        const int32_t Half = Project(int64_t(B.X) - A.X, int64_t(B.Y) - A.Y) >> 1;
        MovePoint(Z1, P1, Half, true);
        MovePoint(Z0, P2, Wrap(-int64_t(Half)), true);
        break;
      }
      case 0x29: {  // UTP
        const int32_t P = Pop();
        TZone& Z = Zone(GS.ZP0);
        TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z, P);
        // Untouches only along the axes in which the freedom vector has a component.
        if (GS.FreedomVector.X != 0) Point.Flags &= ~TouchedX;
        if (GS.FreedomVector.Y != 0) Point.Flags &= ~TouchedY;
        break;
      }
      case 0x2A: {  // LOOPCALL
        const int32_t Function = Pop();
        const int32_t Count = Pop();
        // A count of 0 skips the call; a negative count runs the function once.
        if (Count != 0) {
          Call(Function, Count < 0 ? 1 : Count);
          // Call has already set Position to 0 in the function's code, so Next must follow it
          // instead of the caller's next byte.
          Next = Position;
        }
        break;
      }
      case 0x2B:  // CALL
        Call(Pop(), 1);
        Next = Position;
        break;
      case 0x2C: {  // FDEF
        const int32_t Function = Pop();
        if (Function < 0 || static_cast<size_t>(Function) >= Functions.size()) HintingError("Invalid reference");
        // The body is scanned without being run, up to its ENDF, which the stored length includes.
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
        // The stored code points into the program bytes, which all live in FontData.
        Functions[static_cast<size_t>(Function)] =
            TTrueTypeFontByteCodeInterpreterFunction{Code + Position + 1, static_cast<uint32_t>(At + 1 - (Position + 1))};
        Next = At + 1;
        break;
      }
      case 0x2D: {  // ENDF
        if (CallDepth == 0) HintingError("Call stack underflow");
        TCallFrame& Frame = CallStack[CallDepth - 1];
        // For a LOOPCALL, the function restarts at 0 while runs remain; the last ENDF returns to
        // the caller's saved code and position.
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
      // Defining instructions is not supported, so a program that tries it stops with an error.
      case 0x89: HintingError("Unsupported IDEF instruction");
      case 0x2E: case 0x2F: {  // MDAP
        const int32_t P = Pop();
        TZone& Z = Zone(GS.ZP0);
        const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z, P);
        int32_t Distance = 0;
        // The rounding form moves the point by the difference to its rounded projection; the other
        // form only touches the point and makes it RP0 and RP1.
        if (Opcode & 1) {
          const int32_t Current = Project(Point.X, Point.Y);
          Distance = Wrap(int64_t(RoundByState(Current)) - Current);
        }
        MovePoint(Z, P, Distance, true);
        GS.RP0 = GS.RP1 = P;
        break;
      }
      case 0x30: case 0x31: InterpolateUntouched(Opcode == 0x31); break;  // IUP
      case 0x32: case 0x33: ShiftByReference(Opcode, 0); break;          // SHP
      case 0x34: case 0x35: ShiftByReference(Opcode, 1); break;          // SHC
      case 0x36: case 0x37: ShiftByReference(Opcode, 2); break;          // SHZ
      case 0x38: {  // SHPIX
        const int32_t Amount = Pop();
        if (!LoopArgumentsPresent()) break;
        // The amount is in pixels along the freedom vector: 64 with freedom (16384, 0) moves x by
        // 64.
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
        // Each point keeps its original distance ratio: new distance = original * current range /
        // original range. Points originally 0, 100 and 400 from RP1, with RP2 now 600 away, put
        // the middle point at 150.
        const int32_t OldRange = Original(Z1, GS.RP2);
        const int32_t CurrentRange = Project(int64_t(Far.X) - Base.X, int64_t(Far.Y) - Base.Y);
        const int32_t BaseX = Base.X, BaseY = Base.Y;
        for (int32_t K = GS.Loop; K > 0; K--) {
          const int32_t P = Pop();
          const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z2, P);
          const int32_t OriginalDistance = Original(Z2, P);
          const int32_t CurrentDistance = Project(int64_t(Point.X) - BaseX, int64_t(Point.Y) - BaseY);
          int32_t NewDistance = 0;
          // A point that was originally on RP1 goes back onto it; with a zero original range, a
          // point keeps its current distance.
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
        if (GS.ZP1 == 0) {
          // A twilight point is created at the distance from RP0.
          Z1.Unhinted[P] = Z0.Unhinted[GS.RP0];
          MoveUnhinted(Z1, P, Distance);
          Z1.Current[P].X = Z1.Unhinted[P].X;
          Z1.Current[P].Y = Z1.Unhinted[P].Y;
        }
        const TTrueTypeFontGlyphPoint& R = Z0.Current[GS.RP0];
        const TTrueTypeFontGlyphPoint& Point = Z1.Current[P];
        const int32_t Current = Project(int64_t(Point.X) - R.X, int64_t(Point.Y) - R.Y);
        // MSIRP sets the distance exactly, with no rounding and no cut-in.
        MovePoint(Z1, P, Wrap(int64_t(Distance) - Current), true);
        // RP1 becomes the old RP0 and RP2 the moved point; the odd opcode also makes it RP0.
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
        const int32_t RX = R.X, RY = R.Y;
        for (int32_t K = GS.Loop; K > 0; K--) {
          const int32_t P = Pop();
          const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z1, P);
          // Each point moves until its projection equals that of RP0.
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
        int32_t Distance = ReadControlValue(Entry);
        if (GS.ZP0 == 0) {
          // In the twilight zone the point is first placed at the control value along the freedom
          // vector, and that becomes its original position.
          Z.Unhinted[P].X = MulFix14(Distance, GS.FreedomVector.X);
          Z.Unhinted[P].Y = MulFix14(Distance, GS.FreedomVector.Y);
          Z.Current[P].X = Z.Unhinted[P].X;
          Z.Current[P].Y = Z.Unhinted[P].Y;
        }
        const int32_t Current = Project(Z.Current[P].X, Z.Current[P].Y);
        if (Opcode & 1) {
          // A control value farther than the cut-in from the current position is ignored: with
          // cut-in 68, value 200 and current 100, the point is rounded where it is, to 128.
          if (std::llabs(int64_t(Distance) - Current) > GS.ControlValueCutIn) Distance = Current;
          Distance = RoundByState(Distance);
        }
        MovePoint(Z, P, Wrap(int64_t(Distance) - Current), true);
        GS.RP0 = GS.RP1 = P;
        break;
      }
      case 0x40: case 0x41: {  // NPUSHB, NPUSHW
        // The count byte must be present; the data starts after it.
        if (Position + 1 >= Length) HintingError("Insufficient data");
        Next = PushValues(Position + 2, Code[Position + 1], Opcode == 0x41);
        break;
      }
      case 0x42: {  // WS
        const int32_t Value = Pop();
        const int32_t Index = Pop();
        // Writing outside storage is an error.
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
        // WCVTF takes font units and scales them, WCVTP takes pixel values; writes outside the
        // table are ignored.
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
        // 0x46 projects the current position; 0x47 projects the original on the dual projection.
        Push(Opcode == 0x46 ? Project(Point.X, Point.Y) : DualProject(Z.Unhinted[P].X, Z.Unhinted[P].Y));
        break;
      }
      case 0x48: {  // SCFS
        const int32_t Value = Pop();
        const int32_t P = Pop();
        TZone& Z = Zone(GS.ZP2);
        const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z, P);
        MovePoint(Z, P, Wrap(int64_t(Value) - Project(Point.X, Point.Y)), true);
        // In the twilight zone the original position follows the moved point.
        if (GS.ZP2 == 0) {
          Z.Unhinted[P].X = Z.Current[P].X;
          Z.Unhinted[P].Y = Z.Current[P].Y;
        }
        break;
      }
      case 0x49: case 0x4A: {  // MD
        const int32_t K = Pop();
        const int32_t L = Pop();
        // 0x49 measures current positions, point L minus point K; 0x4A measures the original
        // distance.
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
      // Both answer whole pixels per em, rounded: 1024 gives 16.
      case 0x4B: case 0x4C: Push((Font.GetScaledPixelsPerEm() + 32) >> 6); break;  // MPPEM, MPS
      case 0x4D: GS.AutoFlip = true; break;
      case 0x4E: GS.AutoFlip = false; break;
      case 0x4F: break;  // DEBUG
      // Comparisons pop B and replace the entry beneath it, A, with A op B as 0 or 1.
      case 0x50: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] < B; break; }
      case 0x51: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] <= B; break; }
      case 0x52: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] > B; break; }
      case 0x53: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] >= B; break; }
      case 0x54: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] == B; break; }
      case 0x55: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] != B; break; }
      // The rounded value's whole-pixel parity decides: with grid rounding, 100 rounds to 128, and
      // 128 & 127 = 0 counts as even.
      case 0x56: S[StackDepth - 1] = (RoundByState(S[StackDepth - 1]) & 127) == 64; break;  // ODD
      case 0x57: S[StackDepth - 1] = (RoundByState(S[StackDepth - 1]) & 127) == 0; break;   // EVEN
      case 0x5A: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] != 0 && B != 0; break; }
      case 0x5B: { const int32_t B = Pop(); S[StackDepth - 1] = S[StackDepth - 1] != 0 || B != 0; break; }
      case 0x5C: S[StackDepth - 1] = S[StackDepth - 1] == 0; break;
      case 0x5D: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: Delta(Opcode); break;
      case 0x5E: GS.DeltaBase = Pop(); break;
      case 0x5F: GS.DeltaShift = Pop(); break;
      case 0x60: { const int32_t B = Pop(); S[StackDepth - 1] = WrapAdd32(S[StackDepth - 1], B); break; }
      case 0x61: { const int32_t B = Pop(); S[StackDepth - 1] = Wrap(int64_t(S[StackDepth - 1]) - B); break; }
      case 0x62: {  // DIV
        const int32_t B = Pop();
        if (B == 0) HintingError("Division by zero");
        S[StackDepth - 1] = Div26Dot6(S[StackDepth - 1], B);
        break;
      }
      case 0x63: { const int32_t B = Pop(); S[StackDepth - 1] = Mul26Dot6(S[StackDepth - 1], B); break; }
      case 0x64: S[StackDepth - 1] = Wrap(std::llabs(S[StackDepth - 1])); break;
      case 0x65: S[StackDepth - 1] = Wrap(-int64_t(S[StackDepth - 1])); break;
      // FLOOR and CEILING work in whole pixels: -1 floors to -64, and 1 ceils to 64.
      case 0x66: S[StackDepth - 1] = Wrap(int64_t(S[StackDepth - 1]) & ~int64_t(63)); break;
      case 0x67: S[StackDepth - 1] = Wrap((int64_t(S[StackDepth - 1]) + 63) & ~int64_t(63)); break;
      case 0x68: case 0x69: case 0x6A: case 0x6B: S[StackDepth - 1] = RoundByState(S[StackDepth - 1]); break;
      case 0x6C: case 0x6D: case 0x6E: case 0x6F: break;  // NROUND: no engine compensation to add
      // These instructions pop one entry and ignore it.
      case 0x7E: case 0x7F: case 0x85: case 0x8D: StackDepth--; break;  // SANGW, AA, SCANCTRL, SCANTYPE
      case 0x80: {  // FLIPPT
        if (!LoopArgumentsPresent()) break;
        TZone& Z = Zone(GS.ZP0);
        for (int32_t K = GS.Loop; K > 0; K--) {
          const int32_t P = Pop();
          // Toggles the on-curve bit; point numbers outside the zone are skipped without an error.
          if (P >= 0 && P < Z.Count) Z.Current[P].Flags ^= 1u;
        }
        GS.Loop = 1;
        break;
      }
      case 0x81: case 0x82: {  // FLIPRGON, FLIPRGOFF
        const int32_t A = Pop();
        const int32_t B = Pop();
        TZone& Z = Zone(GS.ZP0);
        // The range is clamped to the zone, so an empty zone makes High -1 and changes nothing.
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
        int32_t Result = 0;
        // Selector bit 0 answers 35, and bit 5 sets 0x1000; other queries answer 0.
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
        // Selector 1 or 2 sets or clears bit 0 or bit 1 of InstructControl.
        const int32_t Bit = 1 << (Selector - 1);
        GS.InstructControl = Value != 0 ? (GS.InstructControl | Bit) : (GS.InstructControl & ~Bit);
        break;
      }
      default:
        if (Opcode >= 0xB0 && Opcode <= 0xB7) {  // PUSHB
          Next = PushValues(Position + 1, Opcode - 0xAF, false);
        } else if (Opcode >= 0xB8 && Opcode <= 0xBF) {  // PUSHW
          Next = PushValues(Position + 1, Opcode - 0xB7, true);
        } else if (Opcode >= 0xC0 && Opcode <= 0xDF) {  // MDRP
          const int32_t P = Pop();
          TZone& Z0 = Zone(GS.ZP0);
          TZone& Z1 = Zone(GS.ZP1);
          const TTrueTypeFontGlyphPoint& R = CheckedPoint(Z0, GS.RP0);
          const TTrueTypeFontGlyphPoint& Point = CheckedPoint(Z1, P);
          // The original distance runs from RP0 to the point.
          int32_t Original = OriginalDistance(GS.ZP1, P, GS.ZP0, GS.RP0);
          // A distance within the single-width cut-in of the single width takes that width, with
          // the original's sign.
          if (std::llabs(int64_t(Original) - GS.SingleWidthValue) < GS.SingleWidthCutIn) {
            Original = Original >= 0 ? GS.SingleWidthValue : Wrap(-int64_t(GS.SingleWidthValue));
          }
          // Bit 0x04 rounds the distance and bit 0x10 makes the point the new RP0.
          int32_t Distance = (Opcode & 4) ? RoundByState(Original) : Original;
          // Bit 0x08 enforces the minimum distance in the original direction: an original of 40
          // with a minimum of 64 gives 64.
          if (Opcode & 8) {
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
          const int32_t Original = DualProject(int64_t(Z1.Unhinted[P].X) - Z0.Unhinted[GS.RP0].X,
                                               int64_t(Z1.Unhinted[P].Y) - Z0.Unhinted[GS.RP0].Y);
          const int32_t Current = Project(int64_t(Point.X) - R.X, int64_t(Point.Y) - R.Y);
          // Auto-flip gives the control value the sign of the original distance: a value of 64 for
          // a point originally -70 away becomes -64.
          if (GS.AutoFlip && ((Original ^ Target) < 0)) Target = Wrap(-int64_t(Target));
          int32_t Distance = Target;
          if (Opcode & 4) {
            // The cut-in applies only between points of one zone.
            if (GS.ZP0 == GS.ZP1 && std::llabs(int64_t(Target) - Original) > GS.ControlValueCutIn) {
              Distance = Original;
            }
            Distance = RoundByState(Distance);
          }
          if (Opcode & 8) {
            if (Original >= 0) {
              Distance = std::max(Distance, GS.MinimumDistance);
            } else {
              Distance = std::min(Distance, Wrap(-int64_t(GS.MinimumDistance)));
            }
          }
          MovePoint(Z1, P, Wrap(int64_t(Distance) - Current), true);
          GS.RP1 = GS.RP0;
          GS.RP2 = P;
          if (Opcode & 16) GS.RP0 = P;
        } else {
          HintingError("Unrecognized instruction");
        }
        break;
    }
    // This is the only place Position changes, so each case leaves Next at Position + 1 or sets it
    // explicitly.
    Position = Next;
  }
}
