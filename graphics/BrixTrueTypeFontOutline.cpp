/*
 * Builds glyph outlines and paths from the font's glyph records. OutlineGlyph appends a simple
 * glyph's points, scaled to 26.6 pixel units, to a shared glyph buffer; for a composite it
 * recurses into each component and places it by an offset or by matching points. With hinting on,
 * each glyph then runs its own program through the interpreter. BuildGlyphPolygon turns the
 * buffer's on- and off-curve points into move, line and quadratic commands, which
 * GetPolygonBufferBounds measures and DrawPolygon hands to a rasterizer. Any interpreter error
 * drops hinting for the whole font, and outlining goes on unhinted.
 */
#include "graphics/BrixTrueTypeFont.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "framework/UTF8Utils.h"
#include "graphics/BrixTrueTypeFontSupport.h"

using namespace TrueTypeFontSupport;

namespace {

// Multiplies by a 16.16 value. It rounds the magnitude half up and then reapplies the sign, so
// rounding is symmetric. Either operand may be a plain integer: FixedMultiply(100, 0x8000) gives
// 3276800 plus 32768, divided by 65536, which is 50. For 1.5 times 2.0 (0x18000, 0x20000) it gives
// 0x30000.
int32_t FixedMultiply(int32_t A, int32_t B) {
  const uint64_t P = uint64_t(std::llabs(A)) * uint64_t(std::llabs(B));
  const int64_t R = static_cast<int64_t>((P + 32768u) / 65536u);
  return static_cast<int32_t>(((A < 0) != (B < 0)) ? -R : R);
}

// Treats the point as a row vector times [A B; C D], so X' = X*A + Y*C and Y' = X*B + Y*D. The
// originals are saved first because X is overwritten before the new Y is computed.
void TransformFixedPoint(int32_t& X, int32_t& Y, int32_t A, int32_t B, int32_t C, int32_t D) {
  const int32_t OX = X, OY = Y;
  X = static_cast<int32_t>(int64_t(FixedMultiply(OX, A)) + FixedMultiply(OY, C));
  Y = static_cast<int32_t>(int64_t(FixedMultiply(OX, B)) + FixedMultiply(OY, D));
}

// Fills a 2x3 affine matrix in the layout TransformPointByMatrix reads: entries 0 and 2 weight X
// and Y for the new X, entries 1 and 3 for the new Y, and entries 4 and 5 translate.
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
  // NaN fails every comparison, so it falls into this branch, where V != V sends it to 0. Values
  // at or below -2^31 clamp to INT32_MIN and values at or above 2^31 clamp to INT32_MAX.
  // Everything else truncates toward zero, with no undefined float-to-int cast.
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
  // Grows only when the vector cannot hold index Needed plus one spare slot. It then resizes to
  // RoundUpToPowerOfTwo(Needed + 1), keeps the existing elements and never shrinks.
  if (static_cast<int64_t>(Array.size()) <= Needed + 1) {
    Array.resize(RoundUpToPowerOfTwo(static_cast<uint32_t>(Needed + 1)));
  }
}

// Clears a glyph's Outlining flag when its outline call ends, also by an
// exception.
struct TOutliningGuard {
  bool& Flag;
  // The flag stays set for the whole recursive outline call; OutlineGlyph checks it to stop a
  // composite that refers back to itself.
  explicit TOutliningGuard(bool& F) : Flag(F) { Flag = true; }
  ~TOutliningGuard() { Flag = false; }
};

}  // namespace

// ---------------------------------------------------------------------------
// TTrueTypeFont: size, styles, outlines, paths and text measurement
// ---------------------------------------------------------------------------

void TTrueTypeFont::SetSize(int32_t NewSize) {
  // Returns early on an equal size, so the control value program is not rerun for nothing. Size is
  // stored before PrepareForSize because preparation compares the font's size with the one last
  // prepared.
  if (NewSize == Size) return;
  Size = NewSize;
  // Once the interpreter has failed it is not used again. A failure while preparing drops it, and
  // later outlines are unhinted.
  if (Interpreter && !InterpreterFailed) {
    try {
      Interpreter->PrepareForSize();
    } catch (const ETrueTypeFont&) {
      DropInterpreter();
    }
  }
}

double TTrueTypeFont::GetScaleFactor() const {
  // A negative Size gives pixels per em directly. A positive Size is in points at Resolution dots
  // per inch: Size 12, Resolution 96 and 2048 units per em give 12*96/(2048*72) = 1/128 pixel per
  // unit, or 16 pixels per em.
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
  // Same conversion as GetScaleFactor but in 26.6 integers, rounding half away from zero. Value
  // 1024 at Size 12, Resolution 96 and 2048 units per em gives (75497472 + 73728) / 147456 = 512,
  // which is 8 pixels; -1024 gives -512.
  const int64_t Half = (Denominator + 1) / 2;
  return static_cast<int32_t>((Numerator + (Value < 0 ? -Half : Half)) / Denominator);
}

int32_t TTrueTypeFont::GetScaledPixelsPerEm() const {
  if (Size < 0) return static_cast<int32_t>(-int64_t(Size) * 64);
  // Adds 36, half of 72, to round: Size 12 at Resolution 96 gives (73728 + 36) / 72 = 1024, which
  // is 16 pixels in 26.6.
  return static_cast<int32_t>((int64_t(Size) * 64 * Resolution + 36) / 72);
}

int32_t TTrueTypeFont::GetStyleIndex(bool Bold, bool Heavy, bool Italic) {
  // Yields 0 to 5; Heavy takes precedence over Bold. ApplySyntheticStyle slants the odd indices
  // and emboldens 2 to 5.
  return (Heavy ? 4 : (Bold ? 2 : 0)) + (Italic ? 1 : 0);
}

void TTrueTypeFont::ResetGlyphBuffer(TTrueTypeFontGlyphBuffer& GlyphBuffer) {
  // Only the counts reset; the arrays keep their storage to be reused.
  GlyphBuffer.CountPoints = 0;
  GlyphBuffer.CountIndices = 0;
}

void TTrueTypeFont::ResetPolygonBuffer(TTrueTypeFontPolygonBuffer& PolygonBuffer) { PolygonBuffer.CountCommands = 0; }

void TTrueTypeFont::GetHintedGlyphOutline(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph) {
  // The glyph is appended after whatever the buffer already holds. Counts and box are snapshotted
  // so that an overflow can roll the buffer back, and the work budget restarts for each top-level
  // glyph.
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
  // A bad index or a glyph already being outlined returns without adding anything. Only the depth
  // and work limits set OutlineOverflow, which makes GetHintedGlyphOutline discard the whole
  // glyph.
  if (Glyph < 0 || Glyph >= NumGlyphs || OutlineOverflow) return;
  TTrueTypeFontGlyph& Record = Glyphs[static_cast<size_t>(Glyph)];
  if (Record.Outlining) return;
  if (Depth > MaxCompositeDepth) {
    OutlineOverflow = true;
    return;
  }
  TOutliningGuard Guard(Record.Outlining);
  if (LoadGlyph(Glyph) != ErrorNone) return;
  // The box is set only while the buffer is still empty. A composite's first component also runs
  // with an empty buffer, so it overwrites the composite's box.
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
    // Each glyph counts its points plus one, so glyphs without points still use up the budget.
    OutlineWork += N + 1;
    if (OutlineWork > MaxOutlineWork) {
      OutlineOverflow = true;
      return;
    }
    EnsureLength(GlyphBuffer.Points, int64_t(P) + N);
    EnsureLength(GlyphBuffer.EndPointIndices, int64_t(C) + Contours);
    std::copy(Record.Points.begin(), Record.Points.end(), GlyphBuffer.Points.begin() + P);
    for (int32_t I = 0; I < Contours; I++) {
      // Contour ends are shifted by P so that they index into the whole buffer, not into this
      // glyph alone.
      GlyphBuffer.EndPointIndices[static_cast<size_t>(C + I)] = Record.EndPointIndices[static_cast<size_t>(I)] + P;
    }
    GlyphBuffer.CountPoints = P + N;
    GlyphBuffer.CountIndices = C + Contours;
    if (Hinting) {
      // Copied before synthetic style and scaling, so the hinting program sees the record's
      // font-unit positions as originals.
      EnsureLength(GlyphBuffer.UnscaledPoints, int64_t(P) + N);
      std::copy(Record.Points.begin(), Record.Points.end(), GlyphBuffer.UnscaledPoints.begin() + P);
    }
    if (StyleIndex != 0) {
      // Style is applied in font units, before scaling, to only the contours just added.
      ApplySyntheticStyle(GlyphBuffer, P, C, GlyphBuffer.CountIndices - 1);
    }
    for (int32_t I = P; I < P + N; I++) {
      TTrueTypeFontGlyphPoint& Point = GlyphBuffer.Points[static_cast<size_t>(I)];
      Point.X = Scale(Point.X);
      Point.Y = Scale(Point.Y);
    }
    if (Hinting) {
      // Ensures the unhinted array is long enough; RunGlyphProgram itself refreshes these entries
      // from the current points.
      EnsureLength(GlyphBuffer.UnhintedPoints, int64_t(P) + N);
      std::copy(GlyphBuffer.Points.begin() + P, GlyphBuffer.Points.begin() + P + N,
                GlyphBuffer.UnhintedPoints.begin() + P);
      RunGlyphProgram(GlyphBuffer, Glyph, P, C);
    }
    return;
  }
  // P0 and C0 mark where the composite's components begin, so the composite's own program later
  // covers all their points.
  const int32_t P0 = GlyphBuffer.CountPoints, C0 = GlyphBuffer.CountIndices;
  // The record may move while components are decoded; copy what is needed.
  const std::vector<TTrueTypeFontGlyphCompositeSubGlyph> Components = Record.CompositeSubGlyphs;
  for (const TTrueTypeFontGlyphCompositeSubGlyph& Component : Components) {
    if (++OutlineWork > MaxOutlineWork) {
      OutlineOverflow = true;
      return;
    }
    // The points from Q to End are the ones this component added, including any components nested
    // inside it.
    const int32_t Q = GlyphBuffer.CountPoints;
    OutlineGlyph(GlyphBuffer, static_cast<int32_t>(Component.Glyph), Depth + 1);
    if (OutlineOverflow) return;
    const int32_t End = GlyphBuffer.CountPoints;
    // Flag 0x0200 copies this component's bounds into the buffer box; if several components carry
    // it, the last one wins.
    if ((Component.Flags & 0x0200) && Component.Glyph < static_cast<uint32_t>(NumGlyphs)) {
      const TTrueTypeFontGlyph& Metrics = Glyphs[Component.Glyph];
      GlyphBuffer.XMin = static_cast<int16_t>(Scale(Metrics.XMin));
      GlyphBuffer.YMin = static_cast<int16_t>(Scale(Metrics.YMin));
      GlyphBuffer.XMax = static_cast<int16_t>(Scale(Metrics.XMax));
      GlyphBuffer.YMax = static_cast<int16_t>(Scale(Metrics.YMax));
    }
    // Flags 0x0008, 0x0040 and 0x0080 carry a matrix. It is applied in place to the component's
    // scaled, and with hinting already hinted, points. The unscaled copy is not transformed.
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
      // Unless 0x1000 is set, the offsets are scaled by the lengths of the matrix columns. With XX
      // = 0x8000 (0.5) and YX = 0, a DX of 100 becomes 50.
      if ((DX != 0 || DY != 0) && Transformed && !(Component.Flags & 0x1000)) {
        const float XX = static_cast<float>(Component.XX * (1.0 / 65536)),
                    XY = static_cast<float>(Component.XY * (1.0 / 65536)),
                    YX = static_cast<float>(Component.YX * (1.0 / 65536)),
                    YY = static_cast<float>(Component.YY * (1.0 / 65536));
        DX = static_cast<int32_t>(std::nearbyint(std::sqrt(double(XX) * XX + double(YX) * YX) * DX));
        DY = static_cast<int32_t>(std::nearbyint(std::sqrt(double(XY) * XY + double(YY) * YY) * DY));
      }
      // The unscaled copy moves by the font-unit offset before the offset itself is scaled below.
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
        // Flag 0x0004 rounds the scaled offset to the nearest whole pixel: 70 becomes (70 + 32) &
        // ~63 = 64.
        DX = WrapAdd(DX, 32) & ~63;
        DY = WrapAdd(DY, 32) & ~63;
      }
    } else {
      // Placed by matching points: the component's point Argument2 goes onto
      // the assembled point Argument1 (both numbered from their own start).
      const uint32_t Mask = (Component.Flags & 0x0001) ? 0xFFFFu : 0xFFu;
      const int64_t Parent = P0 + int64_t(static_cast<uint32_t>(Component.Argument1) & Mask);
      const int64_t Child = Q + int64_t(static_cast<uint32_t>(Component.Argument2) & Mask);
      // The parent must lie in an earlier component of this composite and the child in this one.
      // Otherwise the offset stays zero and the component stays where it is.
      if (Parent < Q && Child < End) {
        const TTrueTypeFontGlyphPoint& A = GlyphBuffer.Points[static_cast<size_t>(Parent)];
        const TTrueTypeFontGlyphPoint& B = GlyphBuffer.Points[static_cast<size_t>(Child)];
        DX = WrapAdd(A.X, -int64_t(B.X));
        DY = WrapAdd(A.Y, -int64_t(B.Y));
        // The unscaled copy is matched separately, using the same points' font-unit positions.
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
    // Runs after every component has been placed and hinted with its own program, over all points
    // from P0.
    RunGlyphProgram(GlyphBuffer, Glyph, P0, C0);
  }
}

// Copies the glyph's points from FirstPoint into the interpreter's reusable zone arrays,
// renumbered from 0, and appends four phantom points. After the run it copies only the N real
// points back; the phantoms' final positions are dropped.
void TTrueTypeFont::RunGlyphProgram(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t Glyph, int32_t FirstPoint,
                                    int32_t FirstContour) {
  // The unhinted points are the scaled points as they stand now.
  for (int32_t I = FirstPoint; I < GlyphBuffer.CountPoints; I++) {
    // Done even without an interpreter, so that UnhintedPoints always matches the scaled outline.
    // For a composite these are its already hinted components.
    GlyphBuffer.UnhintedPoints[static_cast<size_t>(I)] = GlyphBuffer.Points[static_cast<size_t>(I)];
  }
  if (!Interpreter || InterpreterFailed) return;
  const TTrueTypeFontGlyph& Record = Glyphs[static_cast<size_t>(Glyph)];
  if (Record.Instructions == nullptr || Record.InstructionLength == 0) return;
  TTrueTypeFontByteCodeInterpreter& Hinter = *Interpreter;
  const int32_t N = GlyphBuffer.CountPoints - FirstPoint;
  const int32_t Contours = GlyphBuffer.CountIndices - FirstContour;
  // Four extra entries hold the phantom points. The zone arrays only ever grow.
  const size_t ZoneSize = static_cast<size_t>(N) + 4;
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
  for (int32_t K = 0; K < Contours; K++) {
    // Contour ends are rebased to the zone's numbering, which starts at FirstPoint.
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
  // On an exception the interpreter is dropped; this glyph and every later one keep their unhinted
  // points.
  try {
    Hinter.Execute(TTrueTypeFontByteCodeInterpreterProgramBytes{Record.Instructions, Record.InstructionLength},
                   &Parameters);
  } catch (const ETrueTypeFont&) {
    // The glyph keeps its scaled points; the font goes on unhinted.
    DropInterpreter();
    return;
  }
  // The unscaled copy goes back as well; for a composite it returns unchanged, since the program
  // was given no unscaled array.
  std::copy(Hinter.GlyphPoints.begin(), Hinter.GlyphPoints.begin() + N, GlyphBuffer.Points.begin() + FirstPoint);
  std::copy(Hinter.GlyphUnhintedPoints.begin(), Hinter.GlyphUnhintedPoints.begin() + N,
            GlyphBuffer.UnhintedPoints.begin() + FirstPoint);
  std::copy(Hinter.GlyphUnscaledPoints.begin(), Hinter.GlyphUnscaledPoints.begin() + N,
            GlyphBuffer.UnscaledPoints.begin() + FirstPoint);
}

void TTrueTypeFont::ApplySyntheticStyle(TTrueTypeFontGlyphBuffer& GlyphBuffer, int32_t FirstPoint,
                                        int32_t FirstContour, int32_t LastContour) {
  // Moves the font-unit points of the contours FirstContour to LastContour in place. The first
  // contour starts at FirstPoint, and each later one starts after the previous contour's end.
  TTrueTypeFontGlyphPoint* Points = GlyphBuffer.Points.data();
  auto ContourStart = [&](int32_t Contour) {
    return Contour == FirstContour ? FirstPoint
                                   : static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour - 1)]) + 1;
  };
  // Orientation of the whole glyph.
  int32_t Sum = 0;
  // Sums the shoelace cross products, twice the signed area. Its sign gives the glyph's winding
  // and so, through D, which side of each edge the emboldening offset points to.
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
    // Styles 2 and 3 take Sign -1 and styles 4 and 5 take +1.
    const float Sign = StyleIndex <= 3 ? -1.0f : 1.0f;
    std::vector<TTrueTypeFontGlyphPoint> Original;
    for (int32_t Contour = FirstContour; Contour <= LastContour; Contour++) {
      const int32_t Start = ContourStart(Contour);
      const int32_t End = static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour)]);
      if (End - Start + 1 < 2) continue;
      // Neighbours are read from an unmoved copy, so each point's offset depends only on the
      // original contour.
      Original.assign(Points + Start, Points + End + 1);
      const int32_t Count = End - Start + 1;
      for (int32_t K = 0; K < Count; K++) {
        const TTrueTypeFontGlyphPoint& Previous = Original[static_cast<size_t>((K + Count - 1) % Count)];
        const TTrueTypeFontGlyphPoint& Current = Original[static_cast<size_t>(K)];
        const TTrueTypeFontGlyphPoint& Next = Original[static_cast<size_t>((K + 1) % Count)];
        const float A1 = static_cast<float>(std::atan2(double(Current.Y) - Previous.Y, double(Current.X) - Previous.X));
        const float A2 = static_cast<float>(std::atan2(double(Next.Y) - Current.Y, double(Next.X) - Current.X));
        // Half is half the turn between the incoming and outgoing edges. On a straight run it is
        // 0, C is 1, and the offset is StyleDelta/2 at right angles to the edge. Dividing by C
        // keeps both edges shifted by the same distance. When |C| is 0.25 or less, a turn of about
        // 151 degrees or more, the bisector offset is skipped.
        const float Half = (A2 - A1) * 0.5f;
        const float C = static_cast<float>(std::cos(Half));
        int32_t OX = 0, OY = 0;
        if (std::fabs(C) > 0.25f) {
          OX = TruncToInt32(static_cast<float>(StyleDelta / 2) / C);
          float Matrix[6];
          SetRotationMatrix(Matrix, static_cast<float>((A1 + Half + Sign * D * Pi / 2) * 180.0 / Pi));
          TransformPointByMatrix(Matrix, OX, OY);
        }
        // Every point also moves by StyleDelta on both axes, on top of the bisector offset.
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
        // Slants by x += 0.375*y: a point at y = 1000 moves 375 units right, and the baseline
        // stays put.
        Points[I].X = TruncToInt32(static_cast<float>(Points[I].X) + 0.375f * static_cast<float>(Points[I].Y));
      }
    }
  }
}

// Each contour becomes a MoveTo, then lines and quadratics, and ends with a segment back to the
// start. X is multiplied by 4, and Y is flipped against the scaled font top and multiplied by 4.
// Both are clamped to plus or minus 2^28.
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
    // Keeps at least one spare command slot, growing to a power of two.
    if (static_cast<int64_t>(PolygonBuffer.Commands.size()) <= int64_t(Count) + 1) {
      PolygonBuffer.Commands.resize(RoundUpToPowerOfTwo(static_cast<uint32_t>(Count) + 2));
    }
    PolygonBuffer.Commands[static_cast<size_t>(Count)] = TTrueTypeFontPolygonCommand{Type, X, Y, X2, Y2};
    PolygonBuffer.CountCommands = Count + 1;
  };
  // Rounds half up: Middle(1, 2) is (1 + 2 + 1) >> 1 = 2.
  auto Middle = [](int32_t A, int32_t B) { return static_cast<int32_t>((int64_t(A) + B + 1) >> 1); };
  int32_t Start = 0;
  for (int32_t Contour = 0; Contour < GlyphBuffer.CountIndices; Contour++) {
    const int32_t End = static_cast<int32_t>(GlyphBuffer.EndPointIndices[static_cast<size_t>(Contour)]);
    const int32_t First = Start;
    Start = End + 1;
    // Start has already advanced, so skipping an empty or out-of-range contour keeps the next one
    // aligned.
    if (End < First || End >= GlyphBuffer.CountPoints) continue;
    const TTrueTypeFontGlyphPoint* Points = GlyphBuffer.Points.data();
    int32_t SX, SY, LX, LY;
    Map(Points[First], SX, SY);
    Map(Points[End], LX, LY);
    int32_t WalkFrom, WalkTo;
    // The path starts at the first point if it is on-curve. Otherwise it starts at the last point
    // if that one is on-curve, and the walk then stops before it. If both are off-curve, it starts
    // at their midpoint.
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
        // Two off-curve points in a row imply an on-curve point at their midpoint, which ends the
        // previous curve.
        if (HaveControl) {
          Add(pctQuadraticCurveTo, CX, CY, Middle(CX, X), Middle(CY, Y));
        }
        CX = X;
        CY = Y;
        HaveControl = true;
      }
    }
    // A pending control point curves back to the start; otherwise a straight line closes the
    // contour.
    if (HaveControl) {
      Add(pctQuadraticCurveTo, CX, CY, SX, SY);
    } else {
      Add(pctLineTo, SX, SY, 0, 0);
    }
  }
}

namespace {

// Holds references to the caller's box. Any makes the first point set the box instead of widening
// it from zero.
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
  // Splits the curve at t = 0.5, where the curve point is (MX, MY). It stops when that point lies
  // within Tolerance, in x plus y, of the chord's midpoint (KX, KY), or when Level passes
  // MaxLevel. Otherwise it recurses on the left half and loops on the right half. It adds only
  // split points; the caller adds the end points.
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
  // An empty buffer yields a box of zeros.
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
  // Offsets are added with wrapping, so large offsets cannot overflow.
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
  // Close is called once, after every command has been sent.
  Rasterizer->Close();
}

// Measures in font units: the pen sums advances and kerning, starting at the first glyph's ink by
// subtracting its side bearing, and Ink tracks the farthest ink edge. First glyph with bearing 50,
// advance 600 and width 500: Pen -50, then Ink 450, then Pen 550.
int32_t TTrueTypeFont::TextExtentInUnits(const std::string& Text, bool Horizontal) {
  int64_t Pen = 0, Ink = 0;
  int64_t Previous = -1;
  int32_t Position = 1;
  // Position counts from 1, and the loop moves on only as UTF8CodePointAt advances it.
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
  // Text that moves the pen by nothing, including empty text, measures as the font's own box width
  // or height.
  if (Pen == 0) Pen = Horizontal ? XMax - XMin : YMax - YMin;
  return static_cast<int32_t>(std::clamp<int64_t>(std::max(Pen, Ink), INT32_MIN, INT32_MAX));
}

int32_t TTrueTypeFont::TextWidthInUnits(const std::string& Text) { return TextExtentInUnits(Text, true); }

int32_t TTrueTypeFont::TextHeightInUnits(const std::string& Text) { return TextExtentInUnits(Text, false); }
