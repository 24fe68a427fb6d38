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
  return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(static_cast<uint64_t>(B)));
}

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

// ---------------------------------------------------------------------------
// TTrueTypeFont: file, tables, character maps, glyph records, metrics, kerning
// ---------------------------------------------------------------------------

// The hinting interpreter is not part of this build: fonts get none and run
// unhinted, the same path a font takes when its programs fail. The real class
// replaces this definition and is created in CreateInterpreter.
class TTrueTypeFontByteCodeInterpreter {};

namespace {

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

constexpr uint32_t Tag(char A, char B, char C, char D) {
  return (uint32_t(uint8_t(A)) << 24) | (uint32_t(uint8_t(B)) << 16) | (uint32_t(uint8_t(C)) << 8) |
         uint32_t(uint8_t(D));
}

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
  bool Has(uint64_t Offset, uint64_t Count) const { return Offset + Count <= Length; }
  uint16_t U16At(uint64_t Offset) const { return U16(Data + Offset); }
  int16_t S16At(uint64_t Offset) const { return S16(Data + Offset); }
  uint32_t U32At(uint64_t Offset) const { return U32(Data + Offset); }
};

uint32_t RoundUpToPowerOfTwo(uint32_t V) {
  uint32_t R = 1;
  while (R < V && R != 0x80000000u) R <<= 1;
  return R < V ? V : R;
}

int32_t FixedMultiply(int32_t A, int32_t B) {
  const uint64_t P = uint64_t(std::llabs(A)) * uint64_t(std::llabs(B));
  const int64_t R = static_cast<int64_t>((P + 32768u) / 65536u);
  return static_cast<int32_t>(((A < 0) != (B < 0)) ? -R : R);
}

void TransformFixedPoint(int32_t& X, int32_t& Y, int32_t A, int32_t B, int32_t C, int32_t D) {
  const int32_t OX = X, OY = Y;
  X = static_cast<int32_t>(int64_t(FixedMultiply(OX, A)) + FixedMultiply(OY, C));
  Y = static_cast<int32_t>(int64_t(FixedMultiply(OX, B)) + FixedMultiply(OY, D));
}

void SetRotationMatrix(float* Matrix, float AngleDegrees) {
  const float A = static_cast<float>(AngleDegrees * (3.14159265358979323846 / 180.0));
  Matrix[0] = std::cos(A);
  Matrix[1] = std::sin(A);
  Matrix[2] = -std::sin(A);
  Matrix[3] = std::cos(A);
  Matrix[4] = 0.0f;
  Matrix[5] = 0.0f;
}

int32_t TruncToInt32(float V) {
  if (!(V > -2147483648.0f)) return V != V ? 0 : INT32_MIN;
  if (!(V < 2147483648.0f)) return INT32_MAX;
  return static_cast<int32_t>(V);
}

void TransformPointByMatrix(const float* Matrix, int32_t& X, int32_t& Y) {
  const float FX = static_cast<float>(X), FY = static_cast<float>(Y);
  X = TruncToInt32(FX * Matrix[0] + FY * Matrix[2] + Matrix[4]);
  Y = TruncToInt32(FX * Matrix[1] + FY * Matrix[3] + Matrix[5]);
}

template <typename T>
void EnsureLength(std::vector<T>& Array, int64_t Needed) {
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
  if (Stream && Stream->Seek(0, TSeekOrigin::Begin) == 0) {
    Bytes = Stream->ReadAll();
    Opened = true;
  }
  Stream.reset();
  // An empty but opened stream is a short file, not a missing one.
  static const uint8_t Nothing = 0;
  Load(Opened ? (Bytes.empty() ? &Nothing : Bytes.data()) : nullptr, Bytes.size(), CollectionIndex);
}

void TTrueTypeFont::Load(const uint8_t* Data, size_t DataSize, int32_t CollectionIndex) {
  GASPRanges = {{0, 8, 6}, {9, 16, 5}, {17, 19, 7}, {20, 134217727, 15}};
  int32_t Error = ErrorNone;
  try {
    Error = LoadFontFile(Data, DataSize, CollectionIndex);
    using TStep = int32_t (TTrueTypeFont::*)();
    static constexpr TStep Required[] = {
        &TTrueTypeFont::LoadOS2,  &TTrueTypeFont::LoadHead, &TTrueTypeFont::LoadMaxp, &TTrueTypeFont::LoadName,
        &TTrueTypeFont::LoadLoca, &TTrueTypeFont::LoadCmap, &TTrueTypeFont::LoadGlyf, &TTrueTypeFont::LoadHhea,
        &TTrueTypeFont::LoadHmtx, &TTrueTypeFont::LoadVhea, &TTrueTypeFont::LoadVmtx};
    for (TStep Step : Required) {
      if (Error != ErrorNone) break;
      Error = (this->*Step)();
    }
    if (Error == ErrorNone) {
      static constexpr TStep Optional[] = {&TTrueTypeFont::LoadKern, &TTrueTypeFont::LoadCvt,
                                           &TTrueTypeFont::LoadFpgm, &TTrueTypeFont::LoadPrep,
                                           &TTrueTypeFont::LoadGasp};
      for (TStep Step : Optional) {
        (this->*Step)();
      }
    }
  } catch (const std::bad_alloc&) {
    Error = ErrorOutOfMemory;
  }
  LastError = static_cast<uint16_t>(Error);
  CreateInterpreter();
  if (LastError != ErrorNone) {
    throw ETrueTypeFont(ErrorMessage(LastError));
  }
}

TTrueTypeFont::~TTrueTypeFont() = default;

void TTrueTypeFont::CreateInterpreter() {
  // No interpreter yet (see above): the font works without hinting.
  Interpreter.reset();
  InterpreterFailed = true;
}

int32_t TTrueTypeFont::LoadFontFile(const uint8_t* Data, size_t DataSize, int32_t CollectionIndex) {
  if (Data == nullptr) return ErrorUnableToOpenFile;
  if (DataSize < 12) return ErrorCorruptFile;
  uint64_t FaceOffset = 0;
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
  if (Magic != 0x31000000u && Magic != 0x00010000u && Magic != Tag('t', 'y', 'p', '1') &&
      Magic != Tag('t', 'r', 'u', 'e') && Magic != Tag('O', 'T', 'T', 'O')) {
    return ErrorCorruptFile;
  }
  NumTables = U16(Header + 4);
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
    const uint64_t TableEnd = uint64_t(Entry.Offset) + Entry.Length;
    if (TableEnd > DataSize) return ErrorCorruptFile;
    End = std::max(End, TableEnd);
  }
  if (End > 0x7FFFFFFFu) return ErrorCorruptFile;
  FontDataSize = static_cast<int32_t>(End);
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
  for (const TTableEntry& E : Tables) {
    if (E.Tag == TagValue) {
      Entry = &E;
      return true;
    }
  }
  Entry = nullptr;
  return false;
}

#define BRIX_TABLE(TagText, ViewName)                                         \
  const TTableEntry* ViewName##Entry;                                         \
  if (!Table(Tag(TagText[0], TagText[1], TagText[2], TagText[3]), ViewName##Entry)) \
    return ErrorTableNotFound;                                                \
  const TView ViewName{FontData.data() + ViewName##Entry->Offset, ViewName##Entry->Length}

int32_t TTrueTypeFont::LoadOS2() {
  BRIX_TABLE("OS/2", T);
  if (!T.Has(0, 2)) return ErrorCorruptFile;
  return T.U16At(0) <= 3 ? ErrorNone : ErrorInvalidFile;
}

int32_t TTrueTypeFont::LoadHead() {
  BRIX_TABLE("head", T);
  if (!T.Has(0, 54)) return ErrorCorruptFile;
  if (T.U32At(12) != 0x5F0F3CF5u) return ErrorInvalidFile;
  UnitsPerEm = T.U16At(18);
  if (UnitsPerEm == 0) UnitsPerEm = 1;
  XMin = T.S16At(36);
  YMin = T.S16At(38);
  XMax = T.S16At(40);
  YMax = T.S16At(42);
  IndexToLocFormat = T.S16At(50);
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
  std::string* Fields[8] = {&Copyright, &FamilyName, &SubfamilyName, &UniqueIdentifier,
                            &FullName,  &Version,    &PostScriptName, &Trademark};
  for (uint32_t I = 0; I < Count; I++) {
    const uint32_t Record = 6 + 12 * I;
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
      Text.resize(static_cast<size_t>(Position - 1));
    } else {
      Text = UTF8Ensure(std::string_view(reinterpret_cast<const char*>(Bytes), Length));
    }
    *Fields[NameID] = std::move(Text);
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadLoca() {
  BRIX_TABLE("loca", T);
  const uint64_t Entries = uint64_t(NumGlyphs) + 1;
  GlyphOffsets.resize(Entries);
  if (IndexToLocFormat == 0) {
    if (!T.Has(0, 2 * Entries)) return ErrorCorruptFile;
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
  if (Format == 14) {
    CharacterMaps[1] = CharacterMaps[0];
    CharacterMapLengths[1] = CharacterMapLengths[0];
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadGlyf() {
  BRIX_TABLE("glyf", T);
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
  Ascender = T.S16At(4);
  Descender = T.S16At(6);
  LineGap = T.S16At(8);
  AdvanceHeightMax = T.U16At(10);
  NumberOfVMetrics = T.U16At(34);
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadHmtx() {
  const TTableEntry* Entry;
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
  if (!T.Has(0, 4 * uint64_t(Count) + 2 * uint64_t(NumGlyphs - Count))) return ErrorCorruptFile;
  int32_t Advance = 0;
  for (int32_t I = 0; I < NumGlyphs; I++) {
    int32_t Bearing;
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
    const uint32_t Format = Coverage >> 8;
    const uint32_t Flags = Coverage & 0xFF;
    if (Format == 0 && (Flags & 0x06) == 0) {
      TTrueTypeFontKerningTable& Kern = KerningTables[I];
      Kern.Horizontal = (Flags & 0x01) != 0;
      Kern.Override = (Flags & 0x08) != 0;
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
      if (InOrder()) {
        Kern.Sorted = true;
      } else {
        IntroSort(Kern.Pairs.data(), 0, static_cast<int32_t>(Kern.Pairs.size()) - 1,
                  static_cast<int32_t>(sizeof(TTrueTypeFontKerningPair)), Compare);
        Kern.Sorted = InOrder();
      }
    }
    Start += Length;
  }
  return ErrorNone;
}

int32_t TTrueTypeFont::LoadCvt() {
  BRIX_TABLE("cvt ", T);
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
  if (Count == 0) return ErrorNone;
  GASPRanges.resize(Count);
  int32_t Lower = 0;
  for (uint32_t I = 0; I < Count; I++) {
    int32_t Upper = T.U16At(4 + 4 * I);
    if (I == Count - 1 && Upper == 0xFFFF) Upper = 2147483647;
    GASPRanges[I] = TTrueTypeFontGASPRange{Lower, Upper, T.U16At(6 + 4 * I)};
    if (Upper < 2147483647) Lower = Upper + 1;
  }
  return ErrorNone;
}

#undef BRIX_TABLE

uint32_t TTrueTypeFont::GetGlyphIndex(uint32_t CodePoint, int32_t MapIndex) {
  if (MapIndex < 0 || MapIndex > 1 || CharacterMapLengths[MapIndex] == 0) {
    LastError = ErrorCharacterMapNotPresent;
    return 0;
  }
  const TView Map{CharacterMaps[MapIndex], CharacterMapLengths[MapIndex]};
  switch (U16(Map.Data)) {
    case 0:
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
  const uint64_t Ends = 14, Starts = 16 + 2 * Segments, Deltas = 16 + 4 * Segments, Ranges = 16 + 6 * Segments;
  for (uint64_t S = 0; S < Segments; S++) {
    if (!Map.Has(Ends + 2 * S, 2)) return 0;
    if (Map.U16At(Ends + 2 * S) < CodePoint) continue;
    if (!Map.Has(Ranges + 2 * S, 2)) return 0;
    const uint32_t Start = Map.U16At(Starts + 2 * S);
    if (CodePoint < Start) return 0;
    const uint32_t Delta = Map.U16At(Deltas + 2 * S);
    const uint32_t RangeOffset = Map.U16At(Ranges + 2 * S);
    if (RangeOffset == 0) return static_cast<int32_t>((CodePoint + Delta) & 0xFFFF);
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
  const uint64_t At = SubHeader + 6 + RangeOffset + 2 * uint64_t(Index - First);
  if (!Map.Has(At, 2)) return 0;
  const uint32_t Value = Map.U16At(At);
  return Value == 0 ? 0 : static_cast<int32_t>((Value + Delta) & 0xFFFF);
}

int32_t TTrueTypeFont::LoadGlyph(int32_t Glyph) {
  if (GlyfOffset == 0 && GlyfLength == 0) return ErrorOutOfBounds;
  if (Glyph < 0 || Glyph >= NumGlyphs) return ErrorOutOfBounds;
  if (GlyphDecoded[static_cast<size_t>(Glyph)]) return ErrorNone;
  const int32_t Error = DecodeGlyph(Glyph);
  // A glyph may take its box from another (use-my-metrics), which may take
  // it from a third: follow the chain without recursion, a bounded number of
  // steps, then hand the boxes back along it.
  int32_t Chain[MaxCompositeDepth + 1];
  int32_t Length = 0;
  int32_t Current = Glyph;
  while (Length < MaxCompositeDepth) {
    const int32_t Next = Glyphs[static_cast<size_t>(Current)].UseMetricsFrom;
    if (Next < 0 || Next >= NumGlyphs) break;
    Chain[Length++] = Current;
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
      if (Flag & 0x08) {
        if (!G.Has(At, 1)) return Fail();
        uint32_t Repeat = G.Data[At++];
        while (Repeat-- > 0 && I < Points) {
          Record.Points[I++].Flags = Flag;
        }
      }
    }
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
      Flags = G.U16At(At);
      TTrueTypeFontGlyphCompositeSubGlyph Component{G.U16At(At + 2), Flags, 0, 0, 65536, 0, 0, 65536};
      At += 4;
      if (Flags & 0x0200) Record.UseMetricsFrom = static_cast<int32_t>(Component.Glyph);
      if (Flags & 0x0001) {
        if (!G.Has(At, 4)) return Fail();
        Component.Argument1 = G.S16At(At);
        Component.Argument2 = G.S16At(At + 2);
        At += 4;
      } else {
        if (!G.Has(At, 2)) return Fail();
        Component.Argument1 = static_cast<int8_t>(G.Data[At]);
        Component.Argument2 = static_cast<int8_t>(G.Data[At + 1]);
        At += 2;
      }
      if (Flags & 0x0008) {
        if (!G.Has(At, 2)) return Fail();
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
  // With an interpreter, the control value program runs here for the new
  // size; a failure drops the interpreter and sets InterpreterFailed.
}

double TTrueTypeFont::GetScaleFactor() const {
  if (Size < 0) return -static_cast<double>(Size) / UnitsPerEm;
  return static_cast<double>(Size) * Resolution / (static_cast<double>(UnitsPerEm) * 72.0);
}

int32_t TTrueTypeFont::Scale(int32_t Value) const {
  int64_t Numerator, Denominator;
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
  return static_cast<int32_t>((int64_t(Size) * 64 * Resolution + 36) / 72);
}

int32_t TTrueTypeFont::GetStyleIndex(bool Bold, bool Heavy, bool Italic) {
  return (Heavy ? 4 : (Bold ? 2 : 0)) + (Italic ? 1 : 0);
}

void TTrueTypeFont::ResetGlyphBuffer(TTrueTypeFontGlyphBuffer& GlyphBuffer) {
  GlyphBuffer.CountPoints = 0;
  GlyphBuffer.CountIndices = 0;
}

void TTrueTypeFont::ResetPolygonBuffer(TTrueTypeFontPolygonBuffer& PolygonBuffer) { PolygonBuffer.CountCommands = 0; }

void TTrueTypeFont::GetHintedGlyphOutline(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph) {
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
  if (Record.Outlining) return;
  if (Depth > MaxCompositeDepth) {
    OutlineOverflow = true;
    return;
  }
  TOutliningGuard Guard(Record.Outlining);
  if (LoadGlyph(Glyph) != ErrorNone) return;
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
    OutlineWork += N + 1;
    if (OutlineWork > MaxOutlineWork) {
      OutlineOverflow = true;
      return;
    }
    EnsureLength(GlyphBuffer.Points, int64_t(P) + N);
    EnsureLength(GlyphBuffer.EndPointIndices, int64_t(C) + Contours);
    std::copy(Record.Points.begin(), Record.Points.end(), GlyphBuffer.Points.begin() + P);
    for (int32_t I = 0; I < Contours; I++) {
      GlyphBuffer.EndPointIndices[static_cast<size_t>(C + I)] = Record.EndPointIndices[static_cast<size_t>(I)] + P;
    }
    GlyphBuffer.CountPoints = P + N;
    GlyphBuffer.CountIndices = C + Contours;
    if (Hinting) {
      EnsureLength(GlyphBuffer.UnscaledPoints, int64_t(P) + N);
      std::copy(Record.Points.begin(), Record.Points.end(), GlyphBuffer.UnscaledPoints.begin() + P);
    }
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
    OutlineGlyph(GlyphBuffer, static_cast<int32_t>(Component.Glyph), Depth + 1);
    if (OutlineOverflow) return;
    const int32_t End = GlyphBuffer.CountPoints;
    if ((Component.Flags & 0x0200) && Component.Glyph < static_cast<uint32_t>(NumGlyphs)) {
      const TTrueTypeFontGlyph& Metrics = Glyphs[Component.Glyph];
      GlyphBuffer.XMin = static_cast<int16_t>(Scale(Metrics.XMin));
      GlyphBuffer.YMin = static_cast<int16_t>(Scale(Metrics.YMin));
      GlyphBuffer.XMax = static_cast<int16_t>(Scale(Metrics.XMax));
      GlyphBuffer.YMax = static_cast<int16_t>(Scale(Metrics.YMax));
    }
    const bool Transformed = (Component.Flags & (0x0008 | 0x0040 | 0x0080)) != 0;
    if (Transformed) {
      for (int32_t I = Q; I < End; I++) {
        TTrueTypeFontGlyphPoint& Point = GlyphBuffer.Points[static_cast<size_t>(I)];
        TransformFixedPoint(Point.X, Point.Y, Component.XX, Component.XY, Component.YX, Component.YY);
      }
    }
    int32_t DX = 0, DY = 0;
    if (Component.Flags & 0x0002) {
      DX = Component.Argument1;
      DY = Component.Argument2;
      if ((DX != 0 || DY != 0) && Transformed && !(Component.Flags & 0x1000)) {
        const float XX = static_cast<float>(Component.XX * (1.0 / 65536)),
                    XY = static_cast<float>(Component.XY * (1.0 / 65536)),
                    YX = static_cast<float>(Component.YX * (1.0 / 65536)),
                    YY = static_cast<float>(Component.YY * (1.0 / 65536));
        DX = static_cast<int32_t>(std::nearbyint(std::sqrt(double(XX) * XX + double(YX) * YX) * DX));
        DY = static_cast<int32_t>(std::nearbyint(std::sqrt(double(XY) * XY + double(YY) * YY) * DY));
      }
      if (Hinting && (DX != 0 || DY != 0)) {
        for (int32_t I = Q; I < End; I++) {
          TTrueTypeFontGlyphPoint& Point = GlyphBuffer.UnscaledPoints[static_cast<size_t>(I)];
          Point.X = WrapAdd(Point.X, DX);
          Point.Y = WrapAdd(Point.Y, DY);
        }
      }
      DX = Scale(DX);
      DY = Scale(DY);
      if (Component.Flags & 0x0004) {
        DX = WrapAdd(DX, 32) & ~63;
        DY = WrapAdd(DY, 32) & ~63;
      }
    } else {
      // Placed by matching points: the component's point Argument2 goes onto
      // the assembled point Argument1 (both numbered from their own start).
      const uint32_t Mask = (Component.Flags & 0x0001) ? 0xFFFFu : 0xFFu;
      const int64_t Parent = P0 + int64_t(static_cast<uint32_t>(Component.Argument1) & Mask);
      const int64_t Child = Q + int64_t(static_cast<uint32_t>(Component.Argument2) & Mask);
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
  if (Hinting) {
    RunGlyphProgram(GlyphBuffer, Glyph, P0, C0);
  }
}

void TTrueTypeFont::RunGlyphProgram(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t /*Glyph*/, int32_t FirstPoint,
                                    int32_t /*FirstContour*/) {
  // The unhinted points are the scaled points as they stand now.
  for (int32_t I = FirstPoint; I < GlyphBuffer.CountPoints; I++) {
    GlyphBuffer.UnhintedPoints[static_cast<size_t>(I)] = GlyphBuffer.Points[static_cast<size_t>(I)];
  }
  if (!Interpreter || InterpreterFailed) return;
  // The interpreter runs the glyph's instructions over the points from
  // FirstPoint and the contours from FirstContour here.
}

void TTrueTypeFont::ApplySyntheticStyle(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t FirstPoint,
                                        int32_t FirstContour, int32_t LastContour) {
  TTrueTypeFontGlyphPoint* Points = GlyphBuffer.Points.data();
  auto ContourStart = [&](int32_t Contour) {
    return Contour == FirstContour ? FirstPoint
                                   : static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour - 1)]) + 1;
  };
  // Orientation of the whole glyph.
  int32_t Sum = 0;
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
      if (End - Start + 1 < 2) continue;
      Original.assign(Points + Start, Points + End + 1);
      const int32_t Count = End - Start + 1;
      for (int32_t K = 0; K < Count; K++) {
        const TTrueTypeFontGlyphPoint& Previous = Original[static_cast<size_t>((K + Count - 1) % Count)];
        const TTrueTypeFontGlyphPoint& Current = Original[static_cast<size_t>(K)];
        const TTrueTypeFontGlyphPoint& Next = Original[static_cast<size_t>((K + 1) % Count)];
        const float A1 = static_cast<float>(std::atan2(double(Current.Y) - Previous.Y, double(Current.X) - Previous.X));
        const float A2 = static_cast<float>(std::atan2(double(Next.Y) - Current.Y, double(Next.X) - Current.X));
        const float Half = (A2 - A1) * 0.5f;
        const float C = static_cast<float>(std::cos(Half));
        int32_t OX = 0, OY = 0;
        if (std::fabs(C) > 0.25f) {
          OX = TruncToInt32(static_cast<float>(StyleDelta / 2) / C);
          float Matrix[6];
          SetRotationMatrix(Matrix, static_cast<float>((A1 + Half + Sign * D * Pi / 2) * 180.0 / Pi));
          TransformPointByMatrix(Matrix, OX, OY);
        }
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
        Points[I].X = TruncToInt32(static_cast<float>(Points[I].X) + 0.375f * static_cast<float>(Points[I].Y));
      }
    }
  }
}

void TTrueTypeFont::BuildGlyphPolygon(TTrueTypeFontPolygonBuffer& PolygonBuffer,
                                      const TTrueTypeFontGlyphBuffer& GlyphBuffer) {
  const int64_t Top = Scale(YMax);
  // Paths stay well inside 32 bits whatever a hostile file's coordinates.
  constexpr int64_t Limit = int64_t(1) << 28;
  auto Map = [&](const TTrueTypeFontGlyphPoint& Point, int32_t& X, int32_t& Y) {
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
  auto Middle = [](int32_t A, int32_t B) { return static_cast<int32_t>((int64_t(A) + B + 1) >> 1); };
  int32_t Start = 0;
  for (int32_t Contour = 0; Contour < GlyphBuffer.CountIndices; Contour++) {
    const int32_t End = static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour)]);
    const int32_t First = Start;
    Start = End + 1;
    if (End < First || End >= GlyphBuffer.CountPoints) continue;
    const TTrueTypeFontGlyphPoint* Points = GlyphBuffer.Points.data();
    int32_t SX, SY, LX, LY;
    Map(Points[First], SX, SY);
    Map(Points[End], LX, LY);
    int32_t WalkFrom, WalkTo;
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
        if (HaveControl) {
          Add(pctQuadraticCurveTo, CX, CY, Middle(CX, X), Middle(CY, Y));
        }
        CX = X;
        CY = Y;
        HaveControl = true;
      }
    }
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
  Rasterizer->Close();
}

int32_t TTrueTypeFont::TextExtentInUnits(const std::string& Text, bool Horizontal) {
  int64_t Pen = 0, Ink = 0;
  int64_t Previous = -1;
  int32_t Position = 1;
  while (Position <= static_cast<int32_t>(Text.size())) {
    const uint32_t CodePoint = UTF8CodePointAt(Text, Position);
    const int64_t Glyph = GetGlyphIndex(CodePoint, 0);
    if (Glyph >= 0 && Glyph < NumGlyphs) {
      const int32_t G = static_cast<int32_t>(Glyph);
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
  if (Pen == 0) Pen = Horizontal ? XMax - XMin : YMax - YMin;
  return static_cast<int32_t>(std::clamp<int64_t>(std::max(Pen, Ink), INT32_MIN, INT32_MAX));
}

int32_t TTrueTypeFont::TextWidthInUnits(const std::string& Text) { return TextExtentInUnits(Text, true); }

int32_t TTrueTypeFont::TextHeightInUnits(const std::string& Text) { return TextExtentInUnits(Text, false); }
