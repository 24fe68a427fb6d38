#pragma once
// The polygon rasterizer written the plain way, as an oracle for the engine's
// (which sums cells in an accumulation buffer, renders large bitmaps in
// bands, and flattens curves with vector arithmetic): recursive curve halving,
// one sorted list of cells per row, and a sweep over the lists. Every integer
// step is the same, so both must give the same bytes for every path.
//
// Coordinates are 24.8 fixed point, y down; the bitmap is Width x Height
// bytes, coverage combined with what it holds by maximum.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

class TTrueTypeReferenceRasterizer {
public:
  int32_t Width = 0, Height = 0;
  uint8_t* Bitmap = nullptr;
  int32_t FillRule = 0;
  uint8_t GammaTable[256] = {};

  TTrueTypeReferenceRasterizer() { SetGamma(1.0); }

  void SetGamma(double Gamma) {
    GammaTable[0] = 0;
    for (int I = 1; I < 256; I++) {
      if (Gamma < 1e-8) {
        GammaTable[I] = 255;
      } else {
        const double T = std::trunc(std::pow(I * 0.00392156862745098, Gamma) * 255.0);
        GammaTable[I] = static_cast<uint8_t>(T < 0.0 ? 0.0 : (T > 255.0 ? 255.0 : T));
      }
    }
  }

  void SetSize(int32_t W, int32_t H) {
    Width = W;
    Height = H;
    Rows.assign(H > 0 ? size_t(H) : 0, std::vector<TCell>());
  }

  void MoveTo(int32_t X, int32_t Y) {
    Close();
    Open = true;
    // The cell is started anew even when it is the same one.
    RecordCell();
    CellX = X >> 8;
    CellY = Y >> 8;
    Area = Cover = 0;
    LastX = StartX = CurrentX = X;
    LastY = StartY = CurrentY = Y;
  }

  void LineTo(int32_t X, int32_t Y) {
    RenderLine(X, Y);
    CurrentX = X;
    CurrentY = Y;
  }

  void QuadraticCurveTo(int32_t CX, int32_t CY, int32_t X, int32_t Y, int32_t Tolerance, int32_t MaxLevel) {
    Subdivide(CurrentX, CurrentY, CX, CY, X, Y, Tolerance, MaxLevel, 0, 0);
    LineTo(X, Y);
  }

  void Close() {
    if (!Open) return;
    Open = false;
    if (CurrentX != StartX || CurrentY != StartY) {
      RenderLine(StartX, StartY);
      CurrentX = StartX;
      CurrentY = StartY;
    }
    RecordCell();
    Area = Cover = 0;
  }

  void Render() {
    Close();
    for (int32_t Y = 0; Y < int32_t(Rows.size()); Y++) {
      int64_t RowCover = 0;
      int32_t X = 0;
      for (const TCell& Cell : Rows[size_t(Y)]) {
        if (Cell.X > X && RowCover != 0) Emit(X, Y, RowCover * 512, Cell.X - X);
        RowCover += Cell.Cover;
        const int64_t A = RowCover * 512 - Cell.Area;
        if (A != 0 && Cell.X >= 0) Emit(Cell.X, Y, A, 1);
        X = Cell.X + 1;
      }
      Rows[size_t(Y)].clear();
    }
    CellX = CellY = -1;
    Area = Cover = 0;
    StartX = StartY = CurrentX = CurrentY = 0;
  }

private:
  struct TCell {
    int32_t X;
    int32_t Area, Cover;
  };

  static int32_t Wrap(int64_t V) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(V))); }

  // Halves the curve until its midpoint lies within Tolerance of its chord's,
  // or it lies deeper than MaxLevel, or 64 halves wait for their turn (the
  // engine keeps them on a stack of 64); a piece's first half leaves one more
  // waiting.
  void Subdivide(int64_t X0, int64_t Y0, int64_t CX, int64_t CY, int64_t X1, int64_t Y1, int32_t Tolerance,
                 int32_t MaxLevel, int32_t Depth, int32_t Waiting) {
    const int64_t M01X = (X0 + CX) >> 1, M01Y = (Y0 + CY) >> 1, M12X = (CX + X1) >> 1, M12Y = (CY + Y1) >> 1;
    const int64_t MX = (M01X + M12X) >> 1, MY = (M01Y + M12Y) >> 1;
    const int64_t D = std::llabs(((X0 + X1) >> 1) - MX) + std::llabs(((Y0 + Y1) >> 1) - MY);
    if (Depth > MaxLevel || D < Tolerance || Waiting == 64) {
      LineTo(int32_t(MX), int32_t(MY));
      return;
    }
    Subdivide(X0, Y0, M01X, M01Y, MX, MY, Tolerance, MaxLevel, Depth + 1, Waiting + 1);
    Subdivide(MX, MY, M12X, M12Y, X1, Y1, Tolerance, MaxLevel, Depth + 1, Waiting);
  }

  void SetCell(int64_t X, int64_t Y) {
    if (X == CellX && Y == CellY) return;
    RecordCell();
    CellX = int32_t(X);
    CellY = int32_t(Y);
    Area = Cover = 0;
  }

  // Adds the current cell's sums to its row's sorted list (rows outside the
  // bitmap are dropped).
  void RecordCell() {
    if (Area == 0 && Cover == 0) return;
    if (CellY < 0 || CellY >= int32_t(Rows.size())) return;
    std::vector<TCell>& Row = Rows[size_t(CellY)];
    size_t I = 0;
    while (I < Row.size() && Row[I].X < CellX) I++;
    if (I == Row.size() || Row[I].X != CellX) Row.insert(Row.begin() + std::ptrdiff_t(I), TCell{CellX, 0, 0});
    Row[I].Area = Wrap(int64_t(Row[I].Area) + Area);
    Row[I].Cover = Wrap(int64_t(Row[I].Cover) + Cover);
  }

  void Add(int64_t A, int64_t C) {
    Area = Wrap(int64_t(Area) + A);
    Cover = Wrap(int64_t(Cover) + C);
  }

  static void FloorDivMod(int64_t P, int64_t D, int64_t& Q, int64_t& R) {
    Q = P / D;
    R = P % D;
    if (R < 0) {
      Q--;
      R += D;
    }
  }

  void RenderLine(int32_t ToX, int32_t ToY) {
    int64_t EY1 = LastY >> 8;
    const int64_t EY2 = ToY >> 8;
    const int64_t FY1 = LastY & 255, FY2 = ToY & 255;
    if (EY1 == EY2 && EY1 >= 0 && EY1 < Height && (LastX >> 8) == (ToX >> 8)) {
      // The engine's shortcut for a line inside one cell: that cell is made
      // current first.
      SetCell(ToX >> 8, EY1);
      Add(int64_t((LastX & 255) + (ToX & 255)) * (FY2 - FY1), FY2 - FY1);
    } else if (std::min(EY1, EY2) >= Height || std::max(EY1, EY2) < 0) {
      // Nothing of the line lies in the bitmap's rows.
    } else if (EY1 == EY2) {
      RenderScanline(EY1, LastX, FY1, ToX, FY2);
    } else if (ToX == LastX) {
      const int64_t EX = LastX >> 8, TwoFx = int64_t(LastX & 255) * 2;
      const int64_t First = ToY < LastY ? 0 : 256, Incr = ToY < LastY ? -1 : 1;
      Add(TwoFx * (First - FY1), First - FY1);
      EY1 += Incr;
      SetCell(EX, EY1);
      while (EY1 != EY2) {
        Add(TwoFx * (2 * First - 256), 2 * First - 256);
        EY1 += Incr;
        SetCell(EX, EY1);
      }
      Add(TwoFx * (FY2 - 256 + First), FY2 - 256 + First);
    } else {
      const int64_t DX = int64_t(ToX) - LastX;
      int64_t DY = int64_t(ToY) - LastY;
      int64_t P = (256 - FY1) * DX, First = 256, Incr = 1;
      if (DY < 0) {
        P = FY1 * DX;
        First = 0;
        Incr = -1;
        DY = -DY;
      }
      int64_t Delta, Mod;
      FloorDivMod(P, DY, Delta, Mod);
      int64_t X = LastX + Delta;
      RenderScanline(EY1, LastX, FY1, X, First);
      EY1 += Incr;
      SetCell(X >> 8, EY1);
      if (EY1 != EY2) {
        int64_t Lift, Rem;
        FloorDivMod(256 * DX, DY, Lift, Rem);
        while (EY1 != EY2) {
          Delta = Lift;
          Mod += Rem;
          if (Mod >= 0) {
            Mod -= DY;
            Delta++;
          }
          RenderScanline(EY1, X, 256 - First, X + Delta, First);
          X += Delta;
          EY1 += Incr;
          SetCell(X >> 8, EY1);
        }
      }
      RenderScanline(EY1, X, 256 - First, ToX, FY2);
    }
    LastX = ToX;
    LastY = ToY;
  }

  void RenderScanline(int64_t EY, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2) {
    int64_t EX1 = X1 >> 8;
    const int64_t EX2 = X2 >> 8, FX1 = X1 & 255, FX2 = X2 & 255;
    if (Y1 == Y2) {
      SetCell(EX2, EY);
      return;
    }
    if (EX1 == EX2) {
      Add((FX1 + FX2) * (Y2 - Y1), Y2 - Y1);
      return;
    }
    int64_t DX = X2 - X1, P = (256 - FX1) * (Y2 - Y1), First = 256, Incr = 1;
    if (DX < 0) {
      P = FX1 * (Y2 - Y1);
      First = 0;
      Incr = -1;
      DX = -DX;
    }
    int64_t Delta, Mod;
    FloorDivMod(P, DX, Delta, Mod);
    Add((FX1 + First) * Delta, Delta);
    EX1 += Incr;
    SetCell(EX1, EY);
    int64_t Y = Y1 + Delta;
    if (EX1 != EX2) {
      int64_t Lift, Rem;
      FloorDivMod(256 * (Y2 - Y + Delta), DX, Lift, Rem);
      Mod -= DX;
      while (EX1 != EX2) {
        Delta = Lift;
        Mod += Rem;
        if (Mod >= 0) {
          Mod -= DX;
          Delta++;
        }
        Add(256 * Delta, Delta);
        Y += Delta;
        EX1 += Incr;
        SetCell(EX1, EY);
      }
    }
    Delta = Y2 - Y;
    Add((FX2 + 256 - First) * Delta, Delta);
  }

  // Coverage of an area (512 per pixel) folded by the fill rule, through the
  // gamma table, kept where the bitmap holds less; runs are clipped to it.
  void Emit(int32_t X, int32_t Y, int64_t AreaValue, int32_t Count) {
    int64_t C = std::llabs((AreaValue + 256) >> 9);
    if (FillRule == 0) {
      if (C > 255) C = 255;
    } else if (FillRule == 1) {
      C &= 511;
      if (C > 256) C = 512 - C;
      else if (C == 256) C = 255;
    }
    const uint8_t G = GammaTable[C & 255];
    if (C == 0 || G == 0 || Bitmap == nullptr) return;
    const int64_t From = std::max<int64_t>(X, 0), To = std::min<int64_t>(int64_t(X) + Count, Width);
    for (int64_t I = From; I < To; I++) {
      uint8_t& Pixel = Bitmap[size_t(Y) * size_t(Width) + size_t(I)];
      if (Pixel < G) Pixel = G;
    }
  }

  std::vector<std::vector<TCell>> Rows;
  int32_t CellX = -1, CellY = -1, Area = 0, Cover = 0;
  int32_t LastX = 0, LastY = 0, StartX = 0, StartY = 0, CurrentX = 0, CurrentY = 0;
  bool Open = false;
};
