#include "graphics/BrixTrueTypeFontRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graphics/BrixTrueTypeFontSupport.h"

namespace {

// Floored division and remainder (the remainder takes the divisor's sign).
template <typename T>
inline void FloorDivMod(T P, T D, T& Quotient, T& Remainder) {
  Quotient = P / D;
  Remainder = P % D;
  if (Remainder < 0) {
    Quotient--;
    Remainder += D;
  }
}

// Additions on the cell accumulators wrap instead of overflowing: a hostile
// path may pile up more area on one cell than 32 bits hold.
using TrueTypeFontSupport::WrapAdd;

}  // namespace

// ---------------------------------------------------------------------------
// TTrueTypeFontRasterizer
// ---------------------------------------------------------------------------

void TTrueTypeFontRasterizer::MoveTo(int32_t X, int32_t Y) {
  CurrentX = X;
  CurrentY = Y;
}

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
    const int32_t M01X = static_cast<int32_t>((T(Piece.X0) + Piece.CX) >> 1);
    const int32_t M01Y = static_cast<int32_t>((T(Piece.Y0) + Piece.CY) >> 1);
    const int32_t M12X = static_cast<int32_t>((T(Piece.CX) + Piece.X1) >> 1);
    const int32_t M12Y = static_cast<int32_t>((T(Piece.CY) + Piece.Y1) >> 1);
    const int32_t MX = static_cast<int32_t>((T(M01X) + M12X) >> 1);
    const int32_t MY = static_cast<int32_t>((T(M01Y) + M12Y) >> 1);
    const T DX = ((T(Piece.X0) + Piece.X1) >> 1) - MX;
    const T DY = ((T(Piece.Y0) + Piece.Y1) >> 1) - MY;
    const T D = (DX < 0 ? -DX : DX) + (DY < 0 ? -DY : DY);
    if (Piece.Depth > MaxLevel || D < Tolerance || Top == StackSize) {
      LineTo(MX, MY);
      if (Top == 0) break;
      Piece = Stack[--Top];
      continue;
    }
    // The second half waits; the first is split next.
    Stack[Top++] = TPiece{MX, MY, M12X, M12Y, Piece.X1, Piece.Y1, Piece.Depth + 1};
    Piece = TPiece{Piece.X0, Piece.Y0, M01X, M01Y, MX, MY, Piece.Depth + 1};
  }
}

// ---------------------------------------------------------------------------
// TTrueTypeFontPolygonRasterizer
// ---------------------------------------------------------------------------

TTrueTypeFontPolygonRasterizer::TTrueTypeFontPolygonRasterizer() {
  SetGamma(1.0);
  Reset();
}

TTrueTypeFontPolygonRasterizer::~TTrueTypeFontPolygonRasterizer() = default;

void TTrueTypeFontPolygonRasterizer::SetSize(int32_t NewWidth, int32_t NewHeight) {
  Width = NewWidth;
  Height = NewHeight;
  const size_t Rows = NewHeight > 0 ? static_cast<size_t>(NewHeight) : 0;
  if (Scanlines.size() != Rows) {
    Scanlines.assign(Rows, TScanline{-1, -1});
  }
}

void TTrueTypeFontPolygonRasterizer::Clear() {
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
  Close();
  ContourOpen = true;
  StartCell(X >> 8, Y >> 8);
  LastX = StartX = CurrentX = X;
  LastY = StartY = CurrentY = Y;
}

void TTrueTypeFontPolygonRasterizer::LineTo(int32_t X, int32_t Y) {
  RenderLine(X, Y);
  CurrentX = X;
  CurrentY = Y;
}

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
  if (Area == 0 && Cover == 0) {
    return;
  }
  const int32_t Index = FindOrCreateCell();
  if (Index >= 0) {
    TCell& Cell = CellPool[static_cast<size_t>(Index)];
    Cell.Area = WrapAdd(Cell.Area, Area);
    Cell.Cover = WrapAdd(Cell.Cover, Cover);
  }
}

int32_t TTrueTypeFontPolygonRasterizer::NewCell() {
  if (static_cast<size_t>(CellCount) == CellPool.size()) {
    CellPool.resize(2 * (static_cast<size_t>(CellCount) + 1));
  }
  const int32_t Index = CellCount++;
  CellPool[static_cast<size_t>(Index)] = TCell{-1, -1, CellX, 0, 0};
  return Index;
}

int32_t TTrueTypeFontPolygonRasterizer::FindOrCreateCell() {
  if (CellY < 0 || static_cast<size_t>(CellY) >= Scanlines.size()) {
    return -1;
  }
  TScanline& Row = Scanlines[static_cast<size_t>(CellY)];
  if (CellY < MinY) MinY = CellY;
  if (CellY > MaxY) MaxY = CellY;
  if (Row.First < 0) {
    const int32_t Index = NewCell();
    Row.First = Row.Last = Index;
    return Index;
  }
  TCell* Pool = CellPool.data();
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
  while (Pool[Walk].X < CellX) {
    Walk = Pool[Walk].Next;
  }
  if (Pool[Walk].X == CellX) return Walk;
  const int32_t Index = NewCell();
  Pool = CellPool.data();
  const int32_t Before = Pool[Walk].Previous;
  Pool[Index].Previous = Before;
  Pool[Index].Next = Walk;
  Pool[Before].Next = Index;
  Pool[Walk].Previous = Index;
  return Index;
}

void TTrueTypeFontPolygonRasterizer::RenderLine(int32_t ToX, int32_t ToY) {
  const int32_t EY1 = LastY >> 8, EY2 = ToY >> 8;
  if (EY1 == EY2 && EY1 >= 0 && EY1 < Height && (LastX >> 8) == (ToX >> 8)) {
    // Within one cell, the most common case for flattened curves.
    const int32_t DY = (ToY & 255) - (LastY & 255);
    if (DY != 0) {
      SetCell(LastX >> 8, EY1);
      Area = WrapAdd(Area, int64_t((LastX & 255) + (ToX & 255)) * DY);
      Cover = WrapAdd(Cover, DY);
    } else {
      SetCell(ToX >> 8, EY1);
    }
    LastX = ToX;
    LastY = ToY;
    return;
  }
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
  if (Y1 == Y2) {
    SetCell(EX2, EY);
    return;
  }
  if (EX1 == EX2) {
    Area = WrapAdd(Area, int64_t(FX1 + FX2) * (Y2 - Y1));
    Cover = WrapAdd(Cover, Y2 - Y1);
    return;
  }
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
  Delta = T(Y2) - Y;
  Area = WrapAdd(Area, int64_t(FX2 + 256 - First) * Delta);
  Cover = WrapAdd(Cover, Delta);
}

void TTrueTypeFontPolygonRasterizer::Sweep() {
  if (CellCount <= 0) {
    return;
  }
  const TCell* Pool = CellPool.data();
  for (int32_t Y = MinY; Y <= MaxY; Y++) {
    int64_t RowCover = 0;
    int32_t X = 0;
    for (int32_t Index = Scanlines[static_cast<size_t>(Y)].First; Index >= 0; Index = Pool[Index].Next) {
      const TCell& Cell = Pool[Index];
      if (Cell.X > X && RowCover != 0) {
        EmitCoverage(X, Y, RowCover * 512, Cell.X - X);
      }
      RowCover += Cell.Cover;
      const int64_t A = RowCover * 512 - Cell.Area;
      if (A != 0 && Cell.X >= 0) {
        EmitCoverage(Cell.X, Y, A, 1);
      }
      X = Cell.X + 1;
    }
  }
}

void TTrueTypeFontPolygonRasterizer::EmitCoverage(int32_t X, int32_t Y, int64_t AreaValue, int32_t Count) {
  int64_t C = (AreaValue + 256) >> 9;
  if (C < 0) C = -C;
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
  const uint8_t G = GammaTable[Coverage & 255];
  if (G == 0) {
    return;
  }
  uint8_t* Row = Bitmap + static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X);
  if (G == 255) {
    std::memset(Row, 255, static_cast<size_t>(Length));
  } else {
    for (int32_t I = 0; I < Length; I++) {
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
      const uint64_t M = uint64_t(I) << 22;
      uint64_t R = 0;
      for (uint64_t Bit = uint64_t(1) << 31; Bit != 0; Bit >>= 1) {
        if ((R + Bit) * (R + Bit) <= M) R += Bit;
      }
      if (M - R * R > R) R++;
      V[I] = static_cast<uint16_t>(R);
    }
  }
};

constexpr TLog2Table Log2Table;
constexpr TSqrtTable SqrtTable;

int32_t RoundHalfEven(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

int32_t SegmentLength(int64_t DX, int64_t DY) {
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
  int64_t W;
  float HalfWidth;
  int32_t LineCap, LineJoin, InnerJoin;
  bool Emitted = false;
  int32_t FirstX = 0, FirstY = 0, LastX = 0, LastY = 0;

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
    const int64_t Divisor = 2 * int64_t(L);
    F = ((int64_t(Q.Y) - P.Y) * W) / Divisor;
    G = ((int64_t(Q.X) - P.X) * W) / Divisor;
  }

  float ArcStep() const {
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
    if (Diff > 0.0f && Diff < Pi) {
      if (A1 < A2) A2 -= 2.0f * Pi;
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
    const float Det = R1X * R2Y - R1Y * R2X;
    bool Exceeded = false;
    if (std::fabs(Det) >= 1e-14f) {
      const float T = ((CX2 - AX) * R2Y - (CY2 - AY) * R2X) / Det;
      const float IX = AX + R1X * T, IY = AY + R1Y * T;
      const float EX = IX - static_cast<float>(C.X), EY = IY - static_cast<float>(C.Y);
      const float Distance = std::sqrt(EX * EX + EY * EY);
      if (Distance <= static_cast<float>((W * Limit) >> 9)) {
        Emit(static_cast<int64_t>(IX), static_cast<int64_t>(IY));
      } else {
        Exceeded = true;
      }
    } else {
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
    const int64_t Cross =
        (int64_t(C.Y) - P.Y) * (int64_t(N.X) - C.X) - (int64_t(C.X) - P.X) * (int64_t(N.Y) - C.Y);
    if (Cross <= 0) {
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
  if (static_cast<size_t>(PointCount) == Points.size()) {
    Points.resize(2 * (static_cast<size_t>(PointCount) + 1));
  }
  Points[static_cast<size_t>(PointCount++)] = TTrueTypeFontStrokeRasterizerPoint{X, Y, 0};
}

void TTrueTypeFontStrokeRasterizer::MoveTo(int32_t X, int32_t Y) {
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
  Flush();
  if (Target) Target->Close();
}

void TTrueTypeFontStrokeRasterizer::Render() {
  if (Target) Target->Render();
}

void TTrueTypeFontStrokeRasterizer::Flush() {
  if (Busy) return;
  Busy = true;
  if (PointCount > 0) {
    if (DashPattern.empty()) {
      StrokePolyline(Points.data(), PointCount, true);
      PointCount = 0;
    } else {
      StrokeDashes();
    }
  }
  Busy = false;
}

void TTrueTypeFontStrokeRasterizer::StrokePolyline(TTrueTypeFontStrokeRasterizerPoint* Polyline, int32_t Count,
                                                   bool MayClose) {
  if (Count < 2 || Target == nullptr) return;
  TStroke Stroke{Target, RoundHalfEven(LineWidth * 256.0), 0.0f, LineCap, LineJoin, InnerJoin};
  Stroke.HalfWidth = std::fabs(static_cast<float>(static_cast<double>(Stroke.W) * 0.5));
  bool Closed = false;
  if (MayClose && Polyline[Count - 1].X == Polyline[0].X && Polyline[Count - 1].Y == Polyline[0].Y) {
    Count--;
    Closed = true;
  }
  for (int32_t I = 0; I < Count; I++) {
    const TTrueTypeFontStrokeRasterizerPoint& P = Polyline[I];
    const TTrueTypeFontStrokeRasterizerPoint& N = Polyline[(I + 1) % Count];
    const int32_t L = SegmentLength(int64_t(N.X) - P.X, int64_t(N.Y) - P.Y);
    Polyline[I].Length = L == 0 ? 1 : L;
  }
  if (Closed) {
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
  Stroke.Cap(Polyline[0], Polyline[1], Polyline[0].Length);
  for (int32_t I = 1; I <= Count - 2; I++) {
    Stroke.Join(Polyline[I - 1], Polyline[I], Polyline[I + 1], Polyline[I - 1].Length, Polyline[I].Length);
  }
  Stroke.Cap(Polyline[Count - 1], Polyline[Count - 2], Polyline[Count - 2].Length);
  for (int32_t I = Count - 2; I >= 1; I--) {
    Stroke.Join(Polyline[I + 1], Polyline[I], Polyline[I - 1], Polyline[I].Length, Polyline[I - 1].Length);
  }
  Stroke.CloseOutline();
}

void TTrueTypeFontStrokeRasterizer::StrokeDashes() {
  const std::vector<TTrueTypeFontStrokeRasterizerPoint> Copy(Points.begin(), Points.begin() + PointCount);
  PointCount = 0;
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
    const int64_t Character = static_cast<int64_t>(std::floor(static_cast<double>(Step) / Unit));
    const bool FirstOfCharacter =
        Step == 0 || static_cast<int64_t>(std::floor(static_cast<double>(Step - 1) / Unit)) != Character;
    const bool LastOfCharacter = static_cast<int64_t>(std::floor(static_cast<double>(Step + 1) / Unit)) != Character;
    const char C = DashPattern[static_cast<size_t>(Character % static_cast<int64_t>(PatternLength))];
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
  if (Copy.size() == 1) {
    Walk(Copy[0], Copy[0]);
  }
  for (size_t I = 0; I + 1 < Copy.size(); I++) {
    Walk(Copy[I], Copy[I + 1]);
  }
  if (InDash) {
    Add(LastInDashX, LastInDashY);
    EndDash();
  }
}
