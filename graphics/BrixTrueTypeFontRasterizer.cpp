#include "graphics/BrixTrueTypeFontRasterizer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Floored division in the line steps' type: small 32-bit operands by
// reciprocal, the rest by the divide instruction.
template <typename T>
inline void FloorDivModSteps(T P, T D, T& Quotient, T& Remainder) {
  if constexpr (sizeof(T) == sizeof(int32_t)) {
    if (TrueTypeFontSupport::IsSmallDivision(P, D)) {
      TrueTypeFontSupport::FloorDivModSmall(P, D, Quotient, Remainder);
      return;
    }
  }
  FloorDivMod<T>(P, D, Quotient, Remainder);
}

// Additions on the cell accumulators wrap instead of overflowing: a hostile
// path may pile up more area on one cell than 32 bits hold.
inline uint32_t Wrap(int64_t V) { return static_cast<uint32_t>(static_cast<uint64_t>(V)); }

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

namespace {

// Curve flattening: the quadratic curve (X0, Y0), (CX, CY), (X1, Y1) becomes
// Emit calls, in integers, every halving an arithmetic shift right by one.
// Pieces wait on a stack, the next one on top; a piece is split into halves
// until its midpoint lies within Tolerance of its chord's (Manhattan
// distance) or it lies deeper than MaxLevel, and only the accepted pieces'
// midpoints are emitted, in order along the curve. Each split leaves one more
// piece waiting, so depth bounds the stack; a MaxLevel beyond what the stack
// holds (far above the 32 the font uses) stops splitting when it is full.
constexpr int32_t CurveStackSize = 64;

template <typename T, typename TEmit>
inline void SubdivideCurve(int32_t X0, int32_t Y0, int32_t CX, int32_t CY, int32_t X1, int32_t Y1, int32_t Tolerance,
                           int32_t MaxLevel, TEmit&& Emit) {
  struct TPiece {
    int32_t X0, Y0, CX, CY, X1, Y1, Depth;
  };
  TPiece Stack[CurveStackSize];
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
    if (Piece.Depth > MaxLevel || D < Tolerance || Top == CurveStackSize) {
      Emit(MX, MY);
      if (Top == 0) break;
      Piece = Stack[--Top];
      continue;
    }
    // The second half waits; the first is split next.
    Stack[Top++] = TPiece{MX, MY, M12X, M12Y, Piece.X1, Piece.Y1, Piece.Depth + 1};
    Piece = TPiece{Piece.X0, Piece.Y0, M01X, M01Y, MX, MY, Piece.Depth + 1};
  }
}

#if defined(__SSE2__)
// The same in 32 bits, two sibling pieces at a time: a pair is the vectors
// of both pieces' start points, control points and end points, the first
// piece in lanes 0 and 1 (x, y), the second in lanes 2 and 3. Both are
// tested at once and, in the order of the stack above, emitted or split into
// the pairs of their halves. The stack never fills while MaxLevel stays below
// its size (a piece is no deeper than MaxLevel + 1, and no more pieces wait
// than its depth), so that limit plays no part here.
template <typename TEmit>
inline void SubdivideCurvePairs(int32_t X0, int32_t Y0, int32_t CX, int32_t CY, int32_t X1, int32_t Y1,
                                int32_t Tolerance, int32_t MaxLevel, TEmit&& Emit) {
  // The whole curve first, on its own.
  const int32_t M01X = (X0 + CX) >> 1, M01Y = (Y0 + CY) >> 1, M12X = (CX + X1) >> 1, M12Y = (CY + Y1) >> 1;
  const int32_t MX = (M01X + M12X) >> 1, MY = (M01Y + M12Y) >> 1;
  const int32_t DX = ((X0 + X1) >> 1) - MX, DY = ((Y0 + Y1) >> 1) - MY;
  if (MaxLevel < 0 || (DX < 0 ? -DX : DX) + (DY < 0 ? -DY : DY) < Tolerance) {
    Emit(MX, MY);
    return;
  }
  auto EmitFirst = [&](__m128i V) {
    Emit(_mm_cvtsi128_si32(V), _mm_cvtsi128_si32(_mm_shuffle_epi32(V, _MM_SHUFFLE(1, 1, 1, 1))));
  };
  auto EmitSecond = [&](__m128i V) {
    Emit(_mm_cvtsi128_si32(_mm_shuffle_epi32(V, _MM_SHUFFLE(2, 2, 2, 2))),
         _mm_cvtsi128_si32(_mm_shuffle_epi32(V, _MM_SHUFFLE(3, 3, 3, 3))));
  };
  // A waiting item: a pair (Depth >= 1), or a point left to emit (Depth 0,
  // the point in lanes 2 and 3 of C).
  struct TItem {
    __m128i P0, C, P1;
    int32_t Depth;
  };
  TItem Stack[CurveStackSize];
  int32_t Top = 0;
  // The curve's halves.
  __m128i P0 = _mm_setr_epi32(X0, Y0, MX, MY);
  __m128i C = _mm_setr_epi32(M01X, M01Y, M12X, M12Y);
  __m128i P1 = _mm_setr_epi32(MX, MY, X1, Y1);
  int32_t Depth = 1;
  const __m128i Limit = _mm_set1_epi32(Tolerance);
  for (;;) {
    const __m128i S01 = _mm_srai_epi32(_mm_add_epi32(P0, C), 1);
    const __m128i S12 = _mm_srai_epi32(_mm_add_epi32(C, P1), 1);
    const __m128i M = _mm_srai_epi32(_mm_add_epi32(S01, S12), 1);
    __m128i E = _mm_sub_epi32(_mm_srai_epi32(_mm_add_epi32(P0, P1), 1), M);
    const __m128i Sign = _mm_srai_epi32(E, 31);
    E = _mm_sub_epi32(_mm_xor_si128(E, Sign), Sign);
    // Lane 0: the first piece's distance, lane 2: the second's.
    E = _mm_add_epi32(E, _mm_shuffle_epi32(E, _MM_SHUFFLE(2, 3, 0, 1)));
    int32_t Flat = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(E, Limit)));
    if (Depth > MaxLevel) Flat = 0xF;
    const bool FirstFlat = (Flat & 1) != 0, SecondFlat = (Flat & 4) != 0;
    if (FirstFlat) {
      EmitFirst(M);
      if (SecondFlat) {
        EmitSecond(M);
        // Next waiting item.
        for (;;) {
          if (Top == 0) return;
          const TItem& Item = Stack[--Top];
          if (Item.Depth != 0) {
            P0 = Item.P0;
            C = Item.C;
            P1 = Item.P1;
            Depth = Item.Depth;
            break;
          }
          EmitSecond(Item.C);
        }
        continue;
      }
    } else if (SecondFlat) {
      Stack[Top++] = TItem{P0, M, P1, 0};
    } else {
      Stack[Top++] = TItem{_mm_unpackhi_epi64(P0, M), _mm_unpackhi_epi64(S01, S12), _mm_unpackhi_epi64(M, P1),
                           Depth + 1};
    }
    Depth++;
    if (FirstFlat) {
      // Only the second piece is split: its halves.
      P0 = _mm_unpackhi_epi64(P0, M);
      C = _mm_unpackhi_epi64(S01, S12);
      P1 = _mm_unpackhi_epi64(M, P1);
    } else {
      // The first piece's halves.
      const __m128i NewP0 = _mm_unpacklo_epi64(P0, M);
      C = _mm_unpacklo_epi64(S01, S12);
      const __m128i NewP1 = _mm_unpacklo_epi64(M, P1);
      P0 = NewP0;
      P1 = NewP1;
    }
  }
}
#endif

// Sums of two coordinates fit 32 bits below 2^30; beyond, halve in 64.
inline bool CurveFits32(int32_t X0, int32_t Y0, int32_t CX, int32_t CY, int32_t X1, int32_t Y1) {
  constexpr int32_t Small = int32_t(1) << 29;
  auto Fits = [](int32_t V) { return V > -Small && V < Small; };
  return Fits(X0) && Fits(Y0) && Fits(CX) && Fits(CY) && Fits(X1) && Fits(Y1);
}

template <typename TEmit>
inline void FlattenCurve(int32_t X0, int32_t Y0, int32_t CX, int32_t CY, int32_t X1, int32_t Y1, int32_t Tolerance,
                         int32_t MaxLevel, TEmit&& Emit) {
  if (CurveFits32(X0, Y0, CX, CY, X1, Y1)) {
#if defined(__SSE2__)
    if (MaxLevel < CurveStackSize - 2) {
      SubdivideCurvePairs(X0, Y0, CX, CY, X1, Y1, Tolerance, MaxLevel, Emit);
      return;
    }
#endif
    SubdivideCurve<int32_t>(X0, Y0, CX, CY, X1, Y1, Tolerance, MaxLevel, Emit);
  } else {
    SubdivideCurve<int64_t>(X0, Y0, CX, CY, X1, Y1, Tolerance, MaxLevel, Emit);
  }
}

}  // namespace

void TTrueTypeFontRasterizer::QuadraticCurveTo(int32_t ControlX, int32_t ControlY, int32_t X, int32_t Y,
                                               int32_t Tolerance, int32_t MaxLevel) {
  FlattenCurve(CurrentX, CurrentY, ControlX, ControlY, X, Y, Tolerance, MaxLevel,
               [this](int32_t PX, int32_t PY) { LineTo(PX, PY); });
  LineTo(X, Y);
}

// ---------------------------------------------------------------------------
// TTrueTypeFontPolygonRasterizer
// ---------------------------------------------------------------------------

TTrueTypeFontPolygonRasterizer::TTrueTypeFontPolygonRasterizer() {
  SetGamma(1.0);
  Reset();
}

TTrueTypeFontPolygonRasterizer::~TTrueTypeFontPolygonRasterizer() = default;

bool TTrueTypeFontPolygonRasterizer::IsPlain() {
  // The dynamic type never changes after construction (and is not yet the
  // final one inside the constructor), so it is asked once, on first use.
  if (Plain < 0) Plain = typeid(*this) == typeid(TTrueTypeFontPolygonRasterizer) ? 1 : 0;
  return Plain != 0;
}

void TTrueTypeFontPolygonRasterizer::SetSize(int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth != Width || NewHeight != Height) {
    // Cells summed for the old size are dropped; the cell being accumulated
    // and the pen stay.
    FlushLines();
    ClearBuffer();
    Prepared = false;
  }
  Width = NewWidth;
  Height = NewHeight;
}

void TTrueTypeFontPolygonRasterizer::Clear() {
  if (Bitmap != nullptr && Width > 0 && Height > 0) {
    std::memset(Bitmap, 0, static_cast<size_t>(Width) * static_cast<size_t>(Height));
  }
}

void TTrueTypeFontPolygonRasterizer::Reset() {
  FlushLines();
  ClearBuffer();
  Prepared = false;
  // The pen's position stays: a line drawn with no move first starts there.
  Pen.CellX = -1;
  Pen.CellY = -1;
  Pen.Area = 0;
  Pen.Cover = 0;
  ContourOpen = false;
  StartX = 0;
  StartY = 0;
  CurrentX = 0;
  CurrentY = 0;
}

// Zeroes every sum and occupancy bit the band received and forgets a kept
// path, so the buffer is all zero again.
void TTrueTypeFontPolygonRasterizer::ClearBuffer() {
  if (Dirty) {
    for (int32_t Row = 0; Row < BandRows; Row++) ClearRow(Row);
    Dirty = false;
  }
  Path.clear();
  Recording = false;
}

// Zeroes the sums and occupancy bits of one row of the band.
void TTrueTypeFontPolygonRasterizer::ClearRow(int32_t Row) {
  uint64_t* const Bits = Occupied.data() + static_cast<size_t>(Row) * static_cast<size_t>(Words);
  TCellSums* const Cells = Sums.data() + static_cast<size_t>(Row) * static_cast<size_t>(Stride);
  for (int32_t W = 0; W < Words; W++) {
    for (uint64_t B = Bits[W]; B != 0; B &= B - 1) Cells[W * 64 + __builtin_ctzll(B)] = TCellSums{0, 0};
    Bits[W] = 0;
  }
}

// Lays the buffer out for the current size when a path starts: the whole
// bitmap when it fits in MaxBufferCells, otherwise bands of rows, the path
// being kept for them.
void TTrueTypeFontPolygonRasterizer::Prepare() {
  Prepared = true;
  const int32_t Rows = Height > 0 ? Height : 0;
  BufferWidth = Width > 0 ? Width : 0;
  const int64_t Columns = int64_t(BufferWidth) + 2;
  Stride = static_cast<int32_t>(Columns);
  Words = static_cast<int32_t>((Columns + 63) / 64);
  const int64_t BandRows = std::max<int64_t>(1, std::min<int64_t>(Rows, MaxBufferCells / Columns));
  Recording = BandRows < Rows;
  BandTop = 0;
  this->BandRows = Recording ? static_cast<int32_t>(BandRows) : Rows;
  BandBottom = this->BandRows;
  const size_t Cells = static_cast<size_t>(BandRows) * static_cast<size_t>(Columns);
  if (Sums.size() < Cells) Sums.resize(Cells, TCellSums{0, 0});
  const size_t OccupancyWords = static_cast<size_t>(BandRows) * static_cast<size_t>(Words);
  if (Occupied.size() < OccupancyWords) Occupied.resize(OccupancyWords, 0);
  if (Recording) {
    Path.clear();
    RecordingStart = Pen;
  }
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

// ---------------------------------------------------------------------------
// Cells and lines. A pen works on its own copy of the cell registers (a
// local of the path step that draws) and adds a finished cell's sums to the
// buffer.

// Adds the pen's cell to the buffer and marks it as touched.
inline void TTrueTypeFontPolygonRasterizer::RecordCell(const TPen& P) {
  if ((P.Area | P.Cover) == 0) {
    return;
  }
  // Rows outside the band (and so outside the bitmap) are dropped.
  const uint32_t Row = static_cast<uint32_t>(P.CellY) - static_cast<uint32_t>(BandTop);
  if (Row >= static_cast<uint32_t>(BandRows)) {
    return;
  }
  // Cells left of the bitmap only pass their cover on; those right of it
  // only say that the row reaches past its end.
  int32_t Column = P.CellX < 0 ? 0 : P.CellX + 1;
  Column = Column > BufferWidth + 1 ? BufferWidth + 1 : Column;
  TCellSums& Cell = Sums[size_t(Row) * static_cast<size_t>(Stride) + static_cast<size_t>(Column)];
  Cell.Area = static_cast<int32_t>(static_cast<uint32_t>(Cell.Area) + P.Area);
  Cell.Cover = static_cast<int32_t>(static_cast<uint32_t>(Cell.Cover) + P.Cover);
  Occupied[size_t(Row) * static_cast<size_t>(Words) + static_cast<size_t>(Column >> 6)] |= uint64_t(1)
                                                                                           << (Column & 63);
  Dirty = true;
}

// Makes (CX, CY) the pen's cell, storing the one it leaves.
inline void TTrueTypeFontPolygonRasterizer::SetCell(TPen& P, int32_t CX, int32_t CY) {
  if (CX != P.CellX || CY != P.CellY) {
    RecordCell(P);
    P.CellX = CX;
    P.CellY = CY;
    P.Area = 0;
    P.Cover = 0;
  }
}

// A line from the pen to (ToX, ToY). Lines within one cell or crossing a
// single cell boundary, nearly all of those of a flattened curve, are summed
// here, inline in the caller; the others take the general steps out of line.
__attribute__((always_inline)) inline void TTrueTypeFontPolygonRasterizer::Line(TPen& P, int32_t ToX, int32_t ToY) {
  const int32_t EY1 = P.LastY >> 8;
  const int32_t StepX = (ToX >> 8) - (P.LastX >> 8), StepY = (ToY >> 8) - EY1;
  const bool InBand = EY1 >= BandTop && EY1 < BandBottom;
  if ((StepX | StepY) == 0 && InBand) {
    // Within one cell, the most common case for flattened curves.
    SetCell(P, ToX >> 8, EY1);
    const int32_t DY = (ToY & 255) - (P.LastY & 255);
    P.Area += static_cast<uint32_t>(((P.LastX & 255) + (ToX & 255)) * DY);
    P.Cover += static_cast<uint32_t>(DY);
    P.LastX = ToX;
    P.LastY = ToY;
    return;
  }
  if (static_cast<uint32_t>(StepX + 1) <= 2u && static_cast<uint32_t>(StepY + 1) <= 2u && (StepX & StepY) == 0 &&
      InBand) {
    // Into the next cell across one boundary: what the general steps do,
    // reduced to a part added to the pen's cell and a part to the end's. The
    // line spans less than two cells, so |DX|, |DY| < 512 and the boundary
    // point's floored division (a numerator of at most 256 * 511) is within
    // the reach of the reciprocal one.
    const int32_t FX1 = P.LastX & 255, FY1 = P.LastY & 255, FX2 = ToX & 255;
    const int32_t DX = static_cast<int32_t>(static_cast<uint32_t>(ToX) - static_cast<uint32_t>(P.LastX));
    const int32_t DY = static_cast<int32_t>(static_cast<uint32_t>(ToY) - static_cast<uint32_t>(P.LastY));
    // The boundary's fraction seen from the start: 256 forward, 0 back.
    const int32_t FirstX = StepX > 0 ? 256 : 0, FirstY = StepY > 0 ? 256 : 0;
    // The boundary point: a column boundary is reached Delta up or down the
    // row, a row boundary Delta along it.
    int32_t N = (FirstX - FX1) * DY, D = DX;
    if (StepY != 0) {
      N = (FirstY - FY1) * DX;
      D = DY;
    }
    if (D < 0) {
      N = -N;
      D = -D;
    }
    assert(TrueTypeFontSupport::IsSmallDivision(N, D));
    int32_t Delta, Mod;
    TrueTypeFontSupport::FloorDivModSmall(N, D, Delta, Mod);
    // The part before the boundary spans C1 of the height, between the
    // start's fraction and XA; the part after it starts from XB.
    int32_t C1 = Delta, XA = FirstX, XB = 256 - FirstX;
    if (StepY != 0) {
      C1 = FirstY - FY1;
      XA = XB = (FX1 + Delta) & 255;
    }
    P.Area += static_cast<uint32_t>((FX1 + XA) * C1);
    P.Cover += static_cast<uint32_t>(C1);
    SetCell(P, ToX >> 8, EY1 + StepY);
    const int32_t C2 = DY - C1;
    P.Area += static_cast<uint32_t>((XB + FX2) * C2);
    P.Cover += static_cast<uint32_t>(C2);
    P.LastX = ToX;
    P.LastY = ToY;
    return;
  }
  constexpr int64_t Small = int64_t(1) << 22;
  const int64_t DX = int64_t(ToX) - P.LastX, DY = int64_t(ToY) - P.LastY;
  if (DX > -Small && DX < Small && DY > -Small && DY < Small) {
    LineAs<int32_t>(P, ToX, ToY);
  } else {
    LineAs<int64_t>(P, ToX, ToY);
  }
}

// Lines along Count points: line I runs from (X[I], Y[I]) to (X[I + 1],
// Y[I + 1]), X[0] and Y[0] being the pen's position. Both arrays have room
// for LineBatch + 5 entries: the four after the last point are set here and
// read as lines that are not drawn.
//
// Flattened curves make runs of short lines that stay in one cell (two
// thirds of a small glyph's lines): their sums are found for the whole batch
// at once, and each run of them is added to its cell in one step, as the
// lines would have been one by one (a cell outside the band takes nothing);
// the other lines go through Line.
void TTrueTypeFontPolygonRasterizer::Lines(TPen& P, int32_t* X, int32_t* Y, int32_t Count) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(X + Count + 1), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + Count + 1), _mm_setzero_si128());
  // Running sums of the area of the lines that stay in one cell: Area[I] for
  // the lines before line I.
  alignas(16) uint32_t Area[LineBatch + 8];
  Area[0] = 0;
  uint64_t Crossing = 0;
  const __m128i Fraction = _mm_set1_epi32(255);
  __m128i Carry = _mm_setzero_si128();
  for (int32_t I = 0; I < Count; I += 4) {
    const __m128i FromX = _mm_loadu_si128(reinterpret_cast<const __m128i*>(X + I));
    const __m128i FromY = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + I));
    const __m128i ToX = _mm_loadu_si128(reinterpret_cast<const __m128i*>(X + I + 1));
    const __m128i ToY = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + I + 1));
    const __m128i Same = _mm_and_si128(_mm_cmpeq_epi32(_mm_srai_epi32(FromX, 8), _mm_srai_epi32(ToX, 8)),
                                       _mm_cmpeq_epi32(_mm_srai_epi32(FromY, 8), _mm_srai_epi32(ToY, 8)));
    Crossing |= uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(Same)) & 15) << I;
    // Widths below 512 with high halves 0 times heights within +-255: each
    // 32-bit lane of the 16-bit multiply-add is the line's area.
    const __m128i Widths = _mm_add_epi32(_mm_and_si128(FromX, Fraction), _mm_and_si128(ToX, Fraction));
    const __m128i Heights = _mm_sub_epi32(_mm_and_si128(ToY, Fraction), _mm_and_si128(FromY, Fraction));
    __m128i Sum = _mm_and_si128(_mm_madd_epi16(Widths, Heights), Same);
    Sum = _mm_add_epi32(Sum, _mm_slli_si128(Sum, 4));
    Sum = _mm_add_epi32(Sum, _mm_slli_si128(Sum, 8));
    Sum = _mm_add_epi32(Sum, Carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Area + I + 1), Sum);
    Carry = _mm_shuffle_epi32(Sum, _MM_SHUFFLE(3, 3, 3, 3));
  }
  static_assert(LineBatch <= 64, "one bit of Crossing per line");
  if (Count < 64) Crossing &= (uint64_t(1) << Count) - 1;
  int32_t Start = 0;
  for (;;) {
    // Lines Start .. End - 1 stay in the cell of point Start.
    const int32_t End = Crossing != 0 ? __builtin_ctzll(Crossing) : Count;
    if (End > Start) {
      const int32_t CellY = Y[Start] >> 8;
      if (CellY >= BandTop && CellY < BandBottom) {
        SetCell(P, X[Start] >> 8, CellY);
        P.Area += Area[End] - Area[Start];
        P.Cover += static_cast<uint32_t>((Y[End] & 255) - (Y[Start] & 255));
      }
      P.LastX = X[End];
      P.LastY = Y[End];
    }
    if (End == Count) break;
    Line(P, X[End + 1], Y[End + 1]);
    Crossing &= Crossing - 1;
    Start = End + 1;
  }
#else
  for (int32_t I = 1; I <= Count; I++) Line(P, X[I], Y[I]);
#endif
}

// The general steps, out of line (several boundaries crossed, or a start
// outside the band), on a copy of the pen: its fields stay in registers
// instead of being read back from the caller's memory after every store.
template <typename T>
__attribute__((noinline)) void TTrueTypeFontPolygonRasterizer::LineAs(TPen& Pen, int32_t ToX, int32_t ToY) {
  TPen P = Pen;
  LineSteps<T>(P, ToX, ToY);
  Pen = P;
}

template <typename T>
__attribute__((always_inline)) inline void TTrueTypeFontPolygonRasterizer::LineSteps(TPen& P, int32_t ToX,
                                                                                     int32_t ToY) {
  int32_t EY1 = P.LastY >> 8;
  const int32_t EY2 = ToY >> 8;
  const int32_t LastX = P.LastX, LastY = P.LastY;
  P.LastX = ToX;
  P.LastY = ToY;
  if (std::min(EY1, EY2) >= BandBottom || std::max(EY1, EY2) < BandTop) {
    return;
  }
  const int32_t FY1 = LastY & 255;
  const int32_t FY2 = ToY & 255;
  T DX = T(int64_t(ToX) - LastX);
  T DY = T(int64_t(ToY) - LastY);
  if (EY1 == EY2) {
    Scanline<T>(P, EY1, LastX, FY1, ToX, FY2);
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
    P.Area += Wrap(TwoFx * Delta);
    P.Cover += Wrap(Delta);
    EY1 += Incr;
    SetCell(P, EX, EY1);
    Delta = 2 * First - 256;
    while (EY1 != EY2) {
      P.Area += Wrap(TwoFx * Delta);
      P.Cover += Wrap(Delta);
      EY1 += Incr;
      SetCell(P, EX, EY1);
    }
    Delta = FY2 - 256 + First;
    P.Area += Wrap(TwoFx * Delta);
    P.Cover += Wrap(Delta);
  } else {
    T Prod = T(256 - FY1) * DX;
    int32_t First = 256;
    int32_t Incr = 1;
    if (DY < 0) {
      Prod = T(FY1) * DX;
      First = 0;
      Incr = -1;
      DY = -DY;
    }
    T Delta, Mod;
    FloorDivModSteps<T>(Prod, DY, Delta, Mod);
    T X = T(LastX) + Delta;
    Scanline<T>(P, EY1, LastX, FY1, static_cast<int32_t>(X), First);
    EY1 += Incr;
    SetCell(P, static_cast<int32_t>(X >> 8), EY1);
    if (EY1 != EY2) {
      // The running remainder goes on as the first division left it.
      T Lift, Rem;
      FloorDivModSteps<T>(T(256) * DX, DY, Lift, Rem);
      while (EY1 != EY2) {
        Delta = Lift;
        Mod += Rem;
        if (Mod >= 0) {
          Mod -= DY;
          Delta++;
        }
        const T X2 = X + Delta;
        Scanline<T>(P, EY1, static_cast<int32_t>(X), 256 - First, static_cast<int32_t>(X2), First);
        X = X2;
        EY1 += Incr;
        SetCell(P, static_cast<int32_t>(X >> 8), EY1);
      }
    }
    Scanline<T>(P, EY1, static_cast<int32_t>(X), 256 - First, ToX, FY2);
  }
}

// The part of a line within row EY, from (X1, Y1) to (X2, Y2), Y1 and Y2
// being fractions 0..256 of the row.
template <typename T>
__attribute__((always_inline)) inline void TTrueTypeFontPolygonRasterizer::Scanline(TPen& P, int32_t EY, int32_t X1,
                                                                                    int32_t Y1, int32_t X2,
                                                                                    int32_t Y2) {
  int32_t EX1 = X1 >> 8;
  const int32_t EX2 = X2 >> 8;
  const int32_t FX1 = X1 & 255;
  const int32_t FX2 = X2 & 255;
  if (Y1 == Y2) {
    SetCell(P, EX2, EY);
    return;
  }
  if (EX1 == EX2) {
    P.Area += Wrap(int64_t(FX1 + FX2) * (Y2 - Y1));
    P.Cover += Wrap(Y2 - Y1);
    return;
  }
  T Prod = T(256 - FX1) * T(Y2 - Y1);
  int32_t First = 256;
  int32_t Incr = 1;
  T DX = T(int64_t(X2) - X1);
  if (DX < 0) {
    Prod = T(FX1) * T(Y2 - Y1);
    First = 0;
    Incr = -1;
    DX = -DX;
  }
  T Delta, Mod;
  FloorDivModSteps<T>(Prod, DX, Delta, Mod);
  P.Area += Wrap(int64_t(FX1 + First) * Delta);
  P.Cover += Wrap(Delta);
  EX1 += Incr;
  SetCell(P, EX1, EY);
  T Y = T(Y1) + Delta;
  if (EX1 != EX2) {
    T Lift, Rem;
    FloorDivModSteps<T>(T(256) * (T(Y2) - Y + Delta), DX, Lift, Rem);
    Mod -= DX;
    while (EX1 != EX2) {
      Delta = Lift;
      Mod += Rem;
      if (Mod >= 0) {
        Mod -= DX;
        Delta++;
      }
      P.Area += Wrap(int64_t(256) * Delta);
      P.Cover += Wrap(Delta);
      Y += Delta;
      EX1 += Incr;
      SetCell(P, EX1, EY);
    }
  }
  Delta = T(Y2) - Y;
  P.Area += Wrap(int64_t(FX2 + 256 - First) * Delta);
  P.Cover += Wrap(Delta);
}

// ---------------------------------------------------------------------------
// The path: moves, lines, curves and closes, summed into the cells at once
// or kept for the bands.

void TTrueTypeFontPolygonRasterizer::PathMove(TPen& P, int32_t X, int32_t Y) {
  if (Recording) {
    Path.push_back(TPathStep{pkMove, X, Y});
  } else {
    RecordCell(P);
    P.CellX = X >> 8;
    P.CellY = Y >> 8;
    P.Area = 0;
    P.Cover = 0;
  }
  P.LastX = X;
  P.LastY = Y;
}

inline void TTrueTypeFontPolygonRasterizer::PathLine(TPen& P, int32_t X, int32_t Y) {
  if (Recording) {
    Path.push_back(TPathStep{pkLine, X, Y});
    P.LastX = X;
    P.LastY = Y;
  } else {
    Line(P, X, Y);
  }
}

void TTrueTypeFontPolygonRasterizer::PathClose(TPen& P) {
  if (Recording) {
    Path.push_back(TPathStep{pkClose, 0, 0});
  } else {
    RecordCell(P);
  }
  // The cell is stored now; clearing it keeps the next move (which stores
  // the pen's cell) from adding it a second time.
  P.Area = 0;
  P.Cover = 0;
}

// A plain rasterizer drawing without bands lets its lines (straight ones
// and flattened curves alike) wait in a batch: the pen's position first,
// then up to LineBatch points, drawn together by Lines. The pen is behind
// until the batch is drawn, which every step that reads the pen or the
// cells (a move, a close, the sweep, a reset, a size change) does first.
inline void TTrueTypeFontPolygonRasterizer::FlushLines() {
  if (Pending == 0) return;
  TPen P = Pen;
  Lines(P, PendingX, PendingY, Pending);
  Pen = P;
  Pending = 0;
}

// An empty batch starts at the pen.
inline void TTrueTypeFontPolygonRasterizer::OpenBatch() {
  if (Pending == 0) {
    PendingX[0] = Pen.LastX;
    PendingY[0] = Pen.LastY;
  }
}

// Adds a line to the waiting batch, drawing the batch once it is full.
inline void TTrueTypeFontPolygonRasterizer::WaitLine(int32_t X, int32_t Y) {
  OpenBatch();
  PendingX[++Pending] = X;
  PendingY[Pending] = Y;
  if (Pending == LineBatch) FlushLines();
}

void TTrueTypeFontPolygonRasterizer::MoveTo(int32_t X, int32_t Y) {
  Close();
  FlushLines();
  if (!Prepared) Prepare();
  ContourOpen = true;
  PathMove(Pen, X, Y);
  StartX = CurrentX = X;
  StartY = CurrentY = Y;
}

void TTrueTypeFontPolygonRasterizer::LineTo(int32_t X, int32_t Y) {
  if (!Prepared) Prepare();
  if (!Recording && IsPlain()) {
    WaitLine(X, Y);
    CurrentX = X;
    CurrentY = Y;
    return;
  }
  TPen P = Pen;
  PathLine(P, X, Y);
  Pen = P;
  CurrentX = X;
  CurrentY = Y;
}

void TTrueTypeFontPolygonRasterizer::QuadraticCurveTo(int32_t ControlX, int32_t ControlY, int32_t X, int32_t Y,
                                                      int32_t Tolerance, int32_t MaxLevel) {
  if (!IsPlain()) {
    // A subclass may override LineTo: it receives the flattened lines.
    TTrueTypeFontRasterizer::QuadraticCurveTo(ControlX, ControlY, X, Y, Tolerance, MaxLevel);
    return;
  }
  if (!Prepared) Prepare();
  if (Recording) {
    TPen P = Pen;
    FlattenCurve(CurrentX, CurrentY, ControlX, ControlY, X, Y, Tolerance, MaxLevel,
                 [&](int32_t PX, int32_t PY) { PathLine(P, PX, PY); });
    PathLine(P, X, Y);
    Pen = P;
  } else {
    // The points join the waiting batch of lines; while the curve is
    // flattened, the pen and the count are locals.
    OpenBatch();
    TPen P = Pen;
    int32_t N = Pending;
    FlattenCurve(CurrentX, CurrentY, ControlX, ControlY, X, Y, Tolerance, MaxLevel,
                 [&](int32_t PX, int32_t PY) __attribute__((always_inline)) {
                   PendingX[++N] = PX;
                   PendingY[N] = PY;
                   if (N == LineBatch) {
                     Lines(P, PendingX, PendingY, N);
                     PendingX[0] = PX;
                     PendingY[0] = PY;
                     N = 0;
                   }
                 });
    Pen = P;
    Pending = N;
    WaitLine(X, Y);
  }
  CurrentX = X;
  CurrentY = Y;
}

void TTrueTypeFontPolygonRasterizer::Close() {
  if (!ContourOpen) {
    return;
  }
  ContourOpen = false;
  if (!Prepared) Prepare();
  // The closing line as this class draws it (never a subclass's LineTo).
  if (CurrentX != StartX || CurrentY != StartY) TTrueTypeFontPolygonRasterizer::LineTo(StartX, StartY);
  FlushLines();
  TPen P = Pen;
  PathClose(P);
  Pen = P;
}

void TTrueTypeFontPolygonRasterizer::Render() {
  Close();
  Sweep();
  Reset();
}

void TTrueTypeFontPolygonRasterizer::Sweep() {
  FlushLines();
  if (!Prepared) return;
  const bool Direct = IsPlain();
  if (!Recording) {
    if (Direct) {
      SweepBand<true>();
    } else {
      SweepBand<false>();
    }
    return;
  }
  // Banded: every band replays the whole path from the registers it started
  // with; steps outside the band leave its cells untouched.
  const int32_t Rows = BandRows;
  std::vector<TPathStep> Steps;
  Steps.swap(Path);
  Recording = false;
  for (int32_t Top = 0; Top < Height; Top += Rows) {
    BandTop = Top;
    BandBottom = static_cast<int32_t>(std::min<int64_t>(int64_t(Top) + Rows, Height));
    BandRows = BandBottom - BandTop;
    TPen P = RecordingStart;
    for (const TPathStep& Step : Steps) {
      switch (Step.Kind) {
        case pkMove:
          PathMove(P, Step.X, Step.Y);
          break;
        case pkLine:
          Line(P, Step.X, Step.Y);
          break;
        default:
          PathClose(P);
          break;
      }
    }
    Pen = P;
    if (Direct) {
      SweepBand<true>();
    } else {
      SweepBand<false>();
    }
  }
  // The steps' storage is kept for the next path.
  Steps.clear();
  Path.swap(Steps);
}

namespace {

// Coverage 0..255 (any value for unknown fill rules) of an area of 512 per
// pixel, folded by the fill rule.
template <int32_t Rule>
inline int32_t CoverageOf(int64_t AreaValue, int32_t FillRule) {
  int64_t C = (AreaValue + 256) >> 9;
  if (C < 0) C = -C;
  if (Rule == 0 || (Rule < 0 && FillRule == 0)) {
    if (C > 255) C = 255;
  } else if (Rule == 1 || (Rule < 0 && FillRule == 1)) {
    C &= 511;
    if (C > 256) {
      C = 512 - C;
    } else if (C == 256) {
      C = 255;
    }
  }
  return static_cast<int32_t>(C & 0x7FFFFFFF);
}

#if defined(__x86_64__)
// The dense sweep under the non-zero rule with AVX-512 (F, BW, VL, VBMI):
// every pixel of a row from its first touched column to its last, sixteen at
// a time in 32-bit lanes (the running cover by prefix sums, the coverage,
// the gamma table by byte permutes, the maximum with the bitmap). It is
// exact while every running cover stays within +-2^21 and every cell area
// within +-2^30 (then cover * 512 - area and the rounding fit 32 bits): the
// caller checks the cover entering the row, and each group checks its own
// running covers and areas before it writes anything. That is enough even
// though the cells hold wrapped 32-bit sums: when two neighbouring running
// covers both lie within +-2^21 (the first one exact), the cell between them
// holds their difference exactly, so the second one is exact too.
constexpr int32_t DenseCoverLimit = int32_t(1) << 21;

// One row's part for the dense sweep: Count pixels and their cells (pairs of
// 32-bit area and cover, zeroed as they are used), Carry the running cover
// before them. The sweep sets Done to the pixels it did (fewer than Count
// when a group leaves the exact range) and Carry to the cover after them.
struct TDenseRow {
  int32_t* Cells;
  uint8_t* Pixels;
  int32_t Count, Carry, Done;
};

// GCC 12's AVX-512 headers build some intrinsics on an undefined vector and
// then warn that it may be used uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// A group's result waiting to be stored: sixteen pixels (those of Mask) and
// their cells, to be zeroed.
struct TDenseResult {
  __m128i Value;
  uint8_t* Pixels;
  int32_t* Cells;
  __mmask16 Mask;
};

// Stores the Count results waiting; answers how many wait now (none).
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) int32_t StoreDenseResults(
    const TDenseResult* Results, int32_t Count) {
  const __m512i Zero = _mm512_setzero_si512();
  for (int32_t I = 0; I < Count; I++) {
    const TDenseResult& Result = Results[I];
    _mm_mask_storeu_epi8(Result.Pixels, Result.Mask, Result.Value);
    _mm512_mask_storeu_epi64(Result.Cells, __mmask8(Result.Mask), Zero);
    _mm512_mask_storeu_epi64(Result.Cells + 16, __mmask8(Result.Mask >> 8), Zero);
  }
  return 0;
}

// Sweeps a batch of rows in one call (the tables stay in registers). Loads
// may reach past a row, up to the buffer's and the bitmap's ends, and a
// group's stores (masked to the row) cover sixteen pixels and cells: were a
// row's stores followed by the next row's overlapping loads, every load
// would wait for the store before it, one row after the other. So the
// groups' results are computed first, up to a chunk of them, and stored
// afterwards.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void DenseSweepAvx512(
    TDenseRow* Rows, int32_t RowCount, const int32_t* CellsEnd, const uint8_t* PixelsEnd, const uint8_t* Gammas) {
  const __m512i T0 = _mm512_loadu_si512(Gammas), T1 = _mm512_loadu_si512(Gammas + 64);
  const __m512i T2 = _mm512_loadu_si512(Gammas + 128), T3 = _mm512_loadu_si512(Gammas + 192);
  const __m512i AreaLanes = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i CoverLanes = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i Limit = _mm512_set1_epi32(DenseCoverLimit - 1);
  const __m512i Half = _mm512_set1_epi32(256);
  const __m512i LastLane = _mm512_set1_epi32(15);
  constexpr int32_t Capacity = 64;
  TDenseResult Results[Capacity];
  int32_t Pending = 0;
  for (int32_t R = 0; R < RowCount; R++) {
    TDenseRow& Row = Rows[R];
    __m512i Running = _mm512_set1_epi32(Row.Carry);
    int32_t* Group = Row.Cells;
    const int32_t Count = Row.Count;
    int32_t Done = 0;
    for (; Done < Count; Done += 16, Group += 32) {
      const int32_t Left = Count - Done;
      const __mmask16 Mask = Left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << Left) - 1);
      __m512i Low, High;
      if (CellsEnd - Group >= 32) {
        Low = _mm512_maskz_mov_epi64(__mmask8(Mask), _mm512_loadu_si512(Group));
        High = _mm512_maskz_mov_epi64(__mmask8(Mask >> 8), _mm512_loadu_si512(Group + 16));
      } else {
        Low = _mm512_maskz_loadu_epi64(__mmask8(Mask), Group);
        High = _mm512_maskz_loadu_epi64(__mmask8(Mask >> 8), Group + 16);
      }
      const __m512i Area = _mm512_permutex2var_epi32(Low, AreaLanes, High);
      __m512i P = _mm512_permutex2var_epi32(Low, CoverLanes, High);
      // Prefix sums across the sixteen lanes, plus the cover before them.
      P = _mm512_add_epi32(P, _mm512_maskz_alignr_epi32(0xFFFE, P, P, 15));
      P = _mm512_add_epi32(P, _mm512_maskz_alignr_epi32(0xFFFC, P, P, 14));
      P = _mm512_add_epi32(P, _mm512_maskz_alignr_epi32(0xFFF0, P, P, 12));
      P = _mm512_add_epi32(P, _mm512_maskz_alignr_epi32(0xFF00, P, P, 8));
      P = _mm512_add_epi32(P, Running);
      // x ^ (x >> 31) maps -2^k .. 2^k - 1 onto 0 .. 2^k - 1; areas are
      // scaled down to the covers' limit.
      const __m512i Largest =
          _mm512_or_si512(_mm512_xor_si512(P, _mm512_srai_epi32(P, 31)),
                          _mm512_srli_epi32(_mm512_xor_si512(Area, _mm512_srai_epi32(Area, 31)), 9));
      if (_mm512_cmpgt_epu32_mask(Largest, Limit) != 0) break;
      Running = _mm512_permutexvar_epi32(LastLane, P);
      const __m512i V = _mm512_abs_epi32(
          _mm512_srai_epi32(_mm512_add_epi32(_mm512_sub_epi32(_mm512_slli_epi32(P, 9), Area), Half), 9));
      // Clamped to 255 by the unsigned saturating narrowing.
      const __m512i Index = _mm512_castsi128_si512(_mm512_cvtusepi32_epi8(V));
      const __m512i G = _mm512_mask_blend_epi8(_mm512_movepi8_mask(Index), _mm512_permutex2var_epi8(T0, Index, T1),
                                               _mm512_permutex2var_epi8(T2, Index, T3));
      uint8_t* const Out = Row.Pixels + Done;
      const __m128i Old = PixelsEnd - Out >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(Out))
                                                : _mm_maskz_loadu_epi8(Mask, Out);
      if (Pending == Capacity) Pending = StoreDenseResults(Results, Pending);
      Results[Pending++] = TDenseResult{_mm_max_epu8(Old, _mm512_castsi512_si128(G)), Out, Group, Mask};
    }
    Row.Carry = _mm_cvtsi128_si32(_mm512_castsi512_si128(Running));
    Row.Done = Done < Count ? Done : Count;
  }
  StoreDenseResults(Results, Pending);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

// Turns the summed cells of the band into coverage, row by row: a run of the
// row's cover up to each touched cell, then the cell's own coverage; cells
// are zeroed as they are read, so the buffer is clear afterwards. Direct
// writes the bitmap here (a plain rasterizer: DrawSpan's work for runs that
// lie inside the bitmap by construction); otherwise every run goes to the
// virtual DrawSpan.
template <bool Direct>
void TTrueTypeFontPolygonRasterizer::SweepBand() {
  if (!Dirty) return;
  if (Direct && FillRule == 0) {
    SweepRows<true, 0>();
  } else if (Direct && FillRule == 1) {
    SweepRows<true, 1>();
  } else {
    SweepRows<Direct, -1>();
  }
  Dirty = false;
}

template <bool Direct, int32_t Rule>
void TTrueTypeFontPolygonRasterizer::SweepRows() {
  // Locals: the byte stores below could alias any member.
  uint8_t* const Target = Bitmap;
  const int32_t Columns = Width, Rows = Height, Rule1 = FillRule, RowWords = Words;
  const int32_t LastColumn = BufferWidth + 1;
  const uint8_t* const Gammas = GammaTable;
  TCellSums* const AllCells = Sums.data();
  uint64_t* const AllBits = Occupied.data();
  const size_t CellStride = static_cast<size_t>(Stride);

  // The sparse sweep of row Row from column X on (the bits of the columns
  // before it clear, RowCover the cover before it), Tail saying that the
  // row reaches past the bitmap's end.
  auto SparseRow = [&](int32_t Row, int32_t X, int64_t RowCover, bool Tail) {
    uint64_t* const Bits = AllBits + static_cast<size_t>(Row) * static_cast<size_t>(RowWords);
    TCellSums* const Cells = AllCells + static_cast<size_t>(Row) * CellStride;
    const int32_t Y = BandTop + Row;
    uint8_t* const Line = Direct ? Target + static_cast<size_t>(Y) * static_cast<size_t>(Columns) : nullptr;
    // A run of equal coverage, and a single cell. A coverage of 0 writes
    // nothing (GammaTable[0] is 0 and pixels keep their maximum), so cells
    // are written without asking.
    auto Run = [&](int32_t From, int64_t AreaValue, int32_t Length) {
      const int32_t C = CoverageOf<Rule>(AreaValue, Rule1);
      if (C == 0) return;
      if (!Direct) {
        DrawSpan(Y, From, Length, C);
        return;
      }
      const uint8_t G = Gammas[C & 255];
      uint8_t* Pixel = Line + From;
      if (G == 255 && Length > 8) {
        std::memset(Pixel, 255, static_cast<size_t>(Length));
      } else {
        for (int32_t I = 0; I < Length; I++) Pixel[I] = Pixel[I] < G ? G : Pixel[I];
      }
    };
    for (int32_t Word = 0; Word < RowWords; Word++) {
      uint64_t B = Bits[Word];
      if (B == 0) continue;
      Bits[Word] = 0;
      for (; B != 0; B &= B - 1) {
        const int32_t Column = Word * 64 + __builtin_ctzll(B);
        const TCellSums Sum = Cells[Column];
        Cells[Column] = TCellSums{0, 0};
        const int32_t CX = Column - 1;
        if (CX >= Columns) {
          Tail = true;
          continue;
        }
        if (CX > X && RowCover != 0) Run(X, RowCover * 512, CX - X);
        RowCover += Sum.Cover;
        const int64_t A = RowCover * 512 - Sum.Area;
        if (Direct) {
          const uint8_t G = Gammas[CoverageOf<Rule>(A, Rule1) & 255];
          uint8_t* Pixel = Line + CX;
          *Pixel = *Pixel < G ? G : *Pixel;
        } else if (A != 0) {
          Run(CX, A, 1);
        }
        X = CX + 1;
      }
    }
    if (Tail && X < Columns && RowCover != 0) Run(X, RowCover * 512, Columns - X);
  };

  // Whether row Row is drawn; if not, its cells and bits are cleared. Width
  // and Height are public: rows and columns beyond them as they stand now
  // are cleared but not drawn.
  auto Drawn = [&](int32_t Row) {
    if (BandTop + Row < Rows && !(Direct && Target == nullptr)) return true;
    ClearRow(Row);
    return false;
  };

  // Column -1 (bit 0) holds the cells left of the bitmap: only their cover
  // reaches the row, which is answered. The last column (bit Width + 1)
  // holds those right of it: they make the run reach the bitmap's last
  // column (Tail). Both are cleared.
  auto Edges = [&](int32_t Row, bool& Tail) {
    uint64_t* const Bits = AllBits + static_cast<size_t>(Row) * static_cast<size_t>(RowWords);
    TCellSums* const Cells = AllCells + static_cast<size_t>(Row) * CellStride;
    int64_t RowCover = 0;
    if (Bits[0] & 1) {
      RowCover = Cells[0].Cover;
      Cells[0] = TCellSums{0, 0};
      Bits[0] &= ~uint64_t(1);
    }
    uint64_t& TailWord = Bits[LastColumn >> 6];
    const uint64_t TailBit = uint64_t(1) << (LastColumn & 63);
    Tail = (TailWord & TailBit) != 0;
    if (Tail) {
      TailWord &= ~TailBit;
      Cells[LastColumn] = TCellSums{0, 0};
    }
    return RowCover;
  };

#if defined(__x86_64__)
  // The dense sweep, in batches of rows: it needs the bitmap's width to be
  // the one the buffer was laid out for, and a gamma table that keeps 0 at 0
  // (pixels between touched cells are written whatever their coverage, and
  // get the runs' coverage). A row whose entering cover is out of its range,
  // or a group in it, leaves the rest of the row to the sparse sweep.
  static const bool Avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  if (Direct && Rule == 0 && Avx512 && Columns == BufferWidth && Gammas[0] == 0 && Target != nullptr) {
    constexpr int32_t BatchRows = 64;
    TDenseRow Batch[BatchRows];
    int32_t BatchRow[BatchRows], BatchFrom[BatchRows];
    bool BatchTail[BatchRows];
    const int32_t* const CellsEnd = reinterpret_cast<const int32_t*>(AllCells + Sums.size());
    const uint8_t* const BitmapEnd = Target + static_cast<size_t>(Columns) * static_cast<size_t>(Rows);
    for (int32_t Row0 = 0; Row0 < BandRows; Row0 += BatchRows) {
      int32_t Count = 0;
      for (int32_t Row = Row0, End = std::min(BandRows, Row0 + BatchRows); Row < End; Row++) {
        if (!Drawn(Row)) continue;
        bool Tail;
        const int64_t RowCover = Edges(Row, Tail);
        const uint64_t* const Bits = AllBits + static_cast<size_t>(Row) * static_cast<size_t>(RowWords);
        int32_t FirstWord = 0;
        while (FirstWord < RowWords && Bits[FirstWord] == 0) FirstWord++;
        if (FirstWord == RowWords || RowCover < -DenseCoverLimit || RowCover >= DenseCoverLimit) {
          SparseRow(Row, 0, RowCover, Tail);
          continue;
        }
        int32_t LastWord = RowWords - 1;
        while (Bits[LastWord] == 0) LastWord--;
        const int32_t First = FirstWord * 64 + __builtin_ctzll(Bits[FirstWord]) - 1;
        const int32_t Last = LastWord * 64 + 63 - __builtin_clzll(Bits[LastWord]) - 1;
        // Cover coming in from the left reaches the row's start.
        const int32_t From = RowCover != 0 ? 0 : First;
        TCellSums* const Cells = AllCells + static_cast<size_t>(Row) * CellStride;
        Batch[Count] = TDenseRow{reinterpret_cast<int32_t*>(Cells + From + 1),
                                 Target + static_cast<size_t>(BandTop + Row) * static_cast<size_t>(Columns) + From,
                                 Last + 1 - From, static_cast<int32_t>(RowCover), 0};
        BatchRow[Count] = Row;
        BatchFrom[Count] = From;
        BatchTail[Count] = Tail;
        Count++;
      }
      DenseSweepAvx512(Batch, Count, CellsEnd, BitmapEnd, Gammas);
      for (int32_t I = 0; I < Count; I++) {
        const TDenseRow& D = Batch[I];
        const int32_t Row = BatchRow[I];
        const int32_t X = BatchFrom[I] + D.Done;
        uint64_t* const Bits = AllBits + static_cast<size_t>(Row) * static_cast<size_t>(RowWords);
        if (D.Done == D.Count) {
          // The row's touched columns all lie before X: their bits are left
          // to clear, and the tail's run to draw.
          for (int32_t Word = 0; Word <= X >> 6; Word++) Bits[Word] = 0;
          if (BatchTail[I] && X < Columns && D.Carry != 0) SparseRow(Row, X, D.Carry, true);
          continue;
        }
        const int32_t Done = X + 1;
        for (int32_t Word = 0; Word < Done >> 6; Word++) Bits[Word] = 0;
        Bits[Done >> 6] &= ~uint64_t(0) << (Done & 63);
        SparseRow(Row, X, D.Carry, BatchTail[I]);
      }
    }
    return;
  }
#endif
  for (int32_t Row = 0, Count = BandRows; Row < Count; Row++) {
    if (!Drawn(Row)) continue;
    bool Tail;
    const int64_t RowCover = Edges(Row, Tail);
    SparseRow(Row, 0, RowCover, Tail);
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
