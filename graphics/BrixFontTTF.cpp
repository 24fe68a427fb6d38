/*
 * Caches TrueType glyphs as white RGBA boxes whose alpha is the glyph's coverage, packed into 1024
 * x 1024 page textures, and draws or measures UTF-8 text from them. CacheGlyph turns a glyph's
 * hinted outline into a polygon, rasterises it into a shared coverage buffer and copies that into
 * a page. It then either sends the rectangle to the GPU at once or marks the page Dirty for a full
 * reload. PlaceGlyphs walks the text with a pen in font units, adding kerning and advances, and
 * hands each glyph's quad to DrawText or TextInk. Records are found through a hash table of chains
 * keyed by glyph index, Size and style bits.
 */
#include "graphics/BrixFontTTF.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/OpenGLBinding.h"
#include "framework/UTF8Utils.h"

namespace {

// Outline tolerance and depth limit of the glyph paths, in 1/256 pixel.
constexpr int32_t PathTolerance = 2;
constexpr int32_t PathMaxLevel = 32;
// Transparent margin around every glyph box, in pixels.
constexpr int64_t BoxMargin = 2;
// Packer nodes are allocated in blocks of this many.
constexpr int32_t NodesPerBlock = 256;

// Lets the font read a stream that its caller keeps.
class TBorrowedStream : public TStream {
public:
  // Only forwards each call, so the font can own and delete this wrapper without deleting the
  // caller's stream.
  explicit TBorrowedStream(TStream* NewStream) : Stream(NewStream) {}
  int64_t Read(void* Buffer, int64_t Count) override { return Stream->Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return Stream->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return Stream->Seek(Offset, Origin); }
  int64_t GetSize() override { return Stream->GetSize(); }

private:
  TStream* Stream;
};

// A double brought into a range where converting it to an integer is defined
// (NaN becomes 0).
int64_t ClampToInt64(double Value, double Limit) {
  // Only NaN compares unequal to itself; clamping it would not give a defined integer.
  if (!(Value == Value)) return 0;
  return int64_t(std::clamp(Value, -Limit, Limit));
}

int32_t ClampToInt32(int64_t Value) {
  return int32_t(std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Mixes the key's bits with shifts, adds and xors, so that nearby keys (glyph n and n + 1) fall in
// scattered buckets once masked.
uint32_t HashInt32(uint32_t Value) {
  Value = (~(Value << 15)) + Value;
  Value ^= Value >> 10;
  Value += ~(Value << 3);
  Value ^= Value >> 6;
  Value += ~(Value << 11);
  Value ^= Value >> 16;
  return Value;
}

// ---------------------------------------------------------------------------
// Pages

TFontTTFPage::TFontTTFPage() : Pixels(size_t(PageSize) * size_t(PageSize) * 4, 0) {
  // The texture is built over Pixels, which starts all zero (transparent black), so a new page is
  // empty until glyphs are copied in.
  Texture = std::make_unique<TTexture2D>(Pixels.data(), Width, Height, TextureFormatRGBA8, false, false, false,
                                         GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  // The root covers the whole page; its FreeArea, 1024 x 1024 = 1048576, fits in 32 bits.
  PackerRoot = NewNode();
  *PackerRoot = TFontTTFPackerNode{nullptr, nullptr, 0, 0, Width, Height, Width * Height, 0, 0};
}

TFontTTFPage::~TFontTTFPage() {
  // The texture reads Pixels: it goes first.
  Texture.reset();
}

// Nodes are handed out from fixed blocks of 256 that never move, so the raw pointers in the packer
// tree and in glyph records stay valid while the vector of blocks grows.
TFontTTFPackerNode* TFontTTFPage::NewNode() {
  if (NodeBlocks.empty() || NodesInLastBlock == NodesPerBlock) {
    NodeBlocks.push_back(std::make_unique<TFontTTFPackerNode[]>(NodesPerBlock));
    NodesInLastBlock = 0;
  }
  return &NodeBlocks.back()[size_t(NodesInLastBlock++)];
}

// ---------------------------------------------------------------------------
// The font

TFontTTF::TFontTTF(TStream* Stream, bool FreeStream, double Gamma, int32_t Resolution, bool PreferRequestedMap,
                   uint16_t PlatformID, uint16_t EncodingID, uint16_t LanguageID, int32_t CollectionIndex) {
  // A null Source reaches the TrueType reader when Stream is null and not freed.
  std::unique_ptr<TStream> Source;
  if (FreeStream) {
    Source.reset(Stream);
  } else if (Stream) {
    Source = std::make_unique<TBorrowedStream>(Stream);
  }
  Font = std::make_unique<TTrueTypeFont>(std::move(Source), Resolution, PreferRequestedMap, PlatformID, EncodingID,
                                         LanguageID, CollectionIndex);
  PolygonRasterizer = std::make_unique<TTrueTypeFontPolygonRasterizer>();
  PolygonRasterizer->SetGamma(Gamma);
  StrokeRasterizer = std::make_unique<TTrueTypeFontStrokeRasterizer>(PolygonRasterizer.get());
  GlyphCount = Font->GlyphCount();
}

// Order matters: Unload while the textures still exist, then drop the bucket pointers before the
// Glyphs they point into, and Glyphs before the Pages their records point at. The stroke
// rasterizer was built on the polygon rasterizer, so it goes first.
TFontTTF::~TFontTTF() {
  Unload();
  CoverageBuffer.clear();
  UploadBuffer.clear();
  std::fill(std::begin(Buckets), std::end(Buckets), nullptr);
  Glyphs.clear();
  Pages.clear();
  StrokeRasterizer.reset();
  PolygonRasterizer.reset();
  Font.reset();
}

// A fresh full upload carries every pixel, so Dirty is cleared and no rectangle sends are pending
// afterwards.
void TFontTTF::Upload() {
  if (Uploaded) return;
  for (auto& Page : Pages) {
    if (!Page->Texture->IsUploaded()) {
      Page->Texture->Upload();
      Page->Dirty = false;
    }
  }
  Uploaded = true;
}

// Pixels stay in memory, so a later Upload brings back every glyph without rasterising.
void TFontTTF::Unload() {
  if (!Uploaded) return;
  for (auto& Page : Pages) {
    if (Page->Texture->IsUploaded()) Page->Texture->Unload();
  }
  Uploaded = false;
}

int32_t TFontTTF::GetStyleBits() const {
  const int32_t Style = TTrueTypeFont::GetStyleIndex(Bold, Heavy, Italic);
  // For example, style index 2 with hinting on and no outline gives 2 x 4 + 2 + 0 = 10.
  return Style * 4 + (Hinting ? 2 : 0) + (Outline ? 1 : 0);
}

void TFontTTF::ApplyStyleToFont() {
  Font->SetSize(Size);
  Font->StyleIndex = TTrueTypeFont::GetStyleIndex(Bold, Heavy, Italic);
  Font->Hinting = Hinting;
}

uint32_t TFontTTF::Bucket(int32_t GlyphIndex, int32_t StyleBits) const {
  // For example, glyph 5 at Size 12 in a 100-glyph font with style bits 3 gives (5 + 1200) x 24 +
  // 3 = 28923, hashed and masked to 0..16383; the mask needs BucketCount to be a power of two.
  const uint32_t Key =
      (uint32_t(GlyphIndex) + uint32_t(Size) * uint32_t(GlyphCount)) * 24u + uint32_t(StyleBits);
  return HashInt32(Key) & uint32_t(BucketCount - 1);
}

TFontTTFGlyph* TFontTTF::Lookup(int32_t GlyphIndex, int32_t StyleBits) const {
  for (TFontTTFGlyph* Glyph = Buckets[Bucket(GlyphIndex, StyleBits)]; Glyph; Glyph = Glyph->NextInBucket) {
    // OutlineWidth is not in the hash key, so outlined records that differ only in width share a
    // chain and are told apart here.
    if (Glyph->GlyphIndex == GlyphIndex && Glyph->Size == Size && Glyph->StyleBits == StyleBits &&
        (!Outline || Glyph->OutlineWidth == OutlineWidth)) {
      return Glyph;
    }
  }
  return nullptr;
}

TFontTTFGlyph* TFontTTF::FindGlyph(int32_t GlyphIndex) const { return Lookup(GlyphIndex, GetStyleBits()); }

void TFontTTF::CacheGlyph(int32_t GlyphIndex, TSpriteBatch* SpriteBatch) {
  if (GlyphIndex < 0 || GlyphIndex >= GlyphCount) return;
  const int32_t StyleBits = GetStyleBits();
  // An existing record, even one without a page, means the glyph was already handled and is never
  // rasterised twice.
  if (Lookup(GlyphIndex, StyleBits)) return;
  // A new glyph may be written into a page texture that queued quads use.
  if (SpriteBatch) SpriteBatch->Flush();
  // The font must hold the current Size and style before it builds the outline.
  ApplyStyleToFont();

  // The record is linked at the head of its chain before any early return, so empty or oversized
  // glyphs are cached too and later lookups stop at them.
  Glyphs.push_back(std::make_unique<TFontTTFGlyph>());
  TFontTTFGlyph& Record = *Glyphs.back();
  TFontTTFGlyph*& Chain = Buckets[Bucket(GlyphIndex, StyleBits)];
  Record.NextInBucket = Chain;
  Chain = &Record;
  Record.GlyphIndex = GlyphIndex;
  Record.Size = Size;
  Record.StyleBits = StyleBits;
  Record.OutlineWidth = OutlineWidth;

  // Both scratch buffers are reused for every glyph and reset first.
  TTrueTypeFont::ResetGlyphBuffer(GlyphBuffer);
  Font->GetHintedGlyphOutline(GlyphBuffer, GlyphIndex);
  TTrueTypeFont::ResetPolygonBuffer(PolygonBuffer);
  Font->BuildGlyphPolygon(PolygonBuffer, GlyphBuffer);

  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  TTrueTypeFont::GetPolygonBufferBounds(PolygonBuffer, X0, Y0, X1, Y1, PathTolerance, PathMaxLevel);
  const float FX0 = float(X0) / 256.0f, FY0 = float(Y0) / 256.0f;
  const float FX1 = float(X1) / 256.0f, FY1 = float(Y1) / 256.0f;

  // The box with a transparent margin of two pixels, widened for a stroke. The
  // sums are kept in 64 bits: a path near the coordinate limits or an absurd
  // outline width must not overflow them.
  int64_t Left = int64_t(std::floor(double(FX0))) - BoxMargin;
  int64_t Top = int64_t(std::floor(double(FY0))) - BoxMargin;
  int64_t BoxWidth = int64_t(std::ceil(double(FX1))) - Left + BoxMargin;
  int64_t BoxHeight = int64_t(std::ceil(double(FY1))) - Top + BoxMargin;
  // For example, an outline from 1.3 to 7.6 px gives Left = 1 - 2 = -1 and BoxWidth = 8 + 1 + 2 =
  // 11; an outline width of 1.5 then moves Left to -4 and widens the box to 17.
  if (Outline) {
    const double Limit = 1073741824.0;
    Left -= ClampToInt64(std::ceil(2.0 * OutlineWidth), Limit);
    Top -= ClampToInt64(std::ceil(2.0 * OutlineWidth), Limit);
    BoxWidth += ClampToInt64(std::ceil(4.0 * OutlineWidth), Limit);
    BoxHeight += ClampToInt64(std::ceil(4.0 * OutlineWidth), Limit);
  }
  Record.OffsetX = float(Left);
  Record.OffsetY = float(Top);
  // An empty outline keeps its offsets but gets no page, and drawing skips it.
  if (FX0 >= FX1 || FY0 >= FY1) return;

  // Newest page first; a box that fits in no page gets a new one. A box
  // larger than a page leaves that new page empty.
  const int32_t W = ClampToInt32(BoxWidth), H = ClampToInt32(BoxHeight);
  TFontTTFPage* Page = nullptr;
  TFontTTFPackerNode* Node = nullptr;
  if (W > 0 && H > 0) {
    for (auto It = Pages.rbegin(); It != Pages.rend() && !Node; ++It) {
      Node = (*It)->Insert(W, H);
      if (Node) Page = It->get();
    }
  }
  // No existing page took the box, so a fresh page is appended; if even that fails, the page stays
  // empty and the record has no page.
  if (!Node) {
    Pages.push_back(std::make_unique<TFontTTFPage>());
    if (W > 0 && H > 0) Node = Pages.back()->Insert(W, H);
    if (!Node) return;
    Page = Pages.back().get();
  }

  const int32_t PX = Node->X, PY = Node->Y;
  // Width and Height are clipped to the page so the rasteriser and the copy below never run past
  // its edge.
  const int32_t Width = std::min(W, Page->Width - PX);
  const int32_t Height = std::min(H, Page->Height - PY);
  const size_t Pixels = size_t(Width) * size_t(Height);
  // Grows to twice the need so that slightly larger glyphs do not resize again; only the used part
  // is cleared.
  if (CoverageBuffer.size() < Pixels) CoverageBuffer.resize(2 * Pixels);
  std::memset(CoverageBuffer.data(), 0, Pixels);
  PolygonRasterizer->SetBitmap(CoverageBuffer.data());
  PolygonRasterizer->SetSize(Width, Height);

  // The stroke rasterizer, when outlining, feeds the same polygon rasterizer, which holds the
  // bitmap, so Render below is always called on the polygon rasterizer.
  TTrueTypeFontRasterizer* Rasterizer = PolygonRasterizer.get();
  if (Outline) {
    StrokeRasterizer->LineWidth = OutlineWidth;
    Rasterizer = StrokeRasterizer.get();
  }
  // Moves the path so that the box's corner is the bitmap's origin.
  TTrueTypeFont::DrawPolygon(Rasterizer, PolygonBuffer, ClampToInt32(-Left * 256), ClampToInt32(-Top * 256),
                             PathTolerance, PathMaxLevel);
  PolygonRasterizer->Render();
  ++RasterizedGlyphs;

  // White with the coverage as alpha; the quad colour tints it.
  for (int32_t i = 0; i < Height; ++i) {
    // The coverage rows are packed Width bytes apart, while page rows are Page->Width x 4 bytes
    // apart.
    const uint8_t* Coverage = CoverageBuffer.data() + size_t(i) * size_t(Width);
    uint8_t* Row = Page->Pixels.data() + (size_t(PY + i) * size_t(Page->Width) + size_t(PX)) * 4;
    for (int32_t j = 0; j < Width; ++j) {
      Row[4 * j + 0] = 255;
      Row[4 * j + 1] = 255;
      Row[4 * j + 2] = 255;
      Row[4 * j + 3] = Coverage[j];
    }
  }

  // UV values are in texels, not 0..1; the quad size in PlaceGlyphs is taken from U1 - U0 and V1 -
  // V0.
  Record.Page = Page;
  Record.PackerNode = Node;
  Record.U0 = float(PX);
  Record.V0 = float(PY);
  Record.U1 = float(int64_t(PX) + W);
  Record.V1 = float(int64_t(PY) + H);

  // A dirty page is due for a full reload anyway, and a page not on the GPU gets everything at
  // Upload, so only a clean uploaded page needs this rectangle sent now.
  if (Page->Texture->IsUploaded() && !Page->Dirty) {
    SendRectangle(*Page, PX, PY, W, H);
  } else {
    Page->Dirty = true;
  }
}

// Copies the box's rows into the packed UploadBuffer, one uint32 per RGBA pixel, because
// glTexSubImage2D reads a rectangle without the page's row stride.
void TFontTTF::SendRectangle(TFontTTFPage& Page, int32_t PX, int32_t PY, int32_t BoxWidth, int32_t BoxHeight) {
  const int32_t Width = std::min(BoxWidth, Page.Width - PX);
  const int32_t Height = std::min(BoxHeight, Page.Height - PY);
  const size_t Pixels = size_t(Width) * size_t(Height);
  if (UploadBuffer.size() < 2 * Pixels) UploadBuffer.resize(2 * Pixels);
  const int32_t EndRow = std::min(PY + Height, Page.Height);
  uint32_t* Destination = UploadBuffer.data();
  for (int32_t Row = PY; Row < EndRow; ++Row) {
    std::memcpy(Destination, Page.Pixels.data() + (size_t(Row) * size_t(Page.Width) + size_t(PX)) * 4,
                size_t(Width) * 4);
    Destination += Width;
  }
  glBindTexture(GL_TEXTURE_2D, Page.Texture->Handle);
  // Rows of tightly packed RGBA bytes need no row padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, std::min(PX, Page.Width - 1), std::min(PY, Page.Height - 1), Width, Height,
                  GL_RGBA, GL_UNSIGNED_BYTE, UploadBuffer.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

void TFontTTF::CacheChar(uint32_t CodePoint, TSpriteBatch* SpriteBatch) {
  // Index 0 asks the font for its default character map; numbers at or past GlyphCount are
  // skipped.
  const uint32_t Glyph = Font->GetGlyphIndex(CodePoint, 0);
  if (Glyph < uint32_t(GlyphCount)) CacheGlyph(int32_t(Glyph), SpriteBatch);
}

namespace {

// Byte positions are 32-bit: a longer text is read up to that limit.
int32_t TextLength(const std::string& Text) {
  return int32_t(std::min<size_t>(Text.size(), size_t(std::numeric_limits<int32_t>::max())));
}

}  // namespace

void TFontTTF::CacheString(const std::string& Text, TSpriteBatch* SpriteBatch) {
  const int32_t Length = TextLength(Text);
  // Positions are 1-based byte positions into Text.
  int32_t Position = 1;
  while (Position <= Length) CacheChar(UTF8CodePointAt(Text, Position), SpriteBatch);
}

// Caching runs first, so any batch flush happens before the walk starts placing quads.
template <class TPlace>
void TFontTTF::PlaceGlyphs(TSpriteBatch* SpriteBatch, float X, float Y, const std::string& Text, float ScaleX,
                           float ScaleY, TPlace&& Place) {
  CacheString(Text, SpriteBatch);
  // CacheGlyph applies the style only when it rasterises, so the scale factor below needs it
  // applied again.
  ApplyStyleToFont();
  const double Scale = Font->GetScaleFactor();
  const int32_t StyleBits = GetStyleBits();

  // Pen in font units; 64 bits so that a long text cannot overflow it.
  int64_t PenX = 0, PenY = 0;
  int32_t Previous = -1;
  const int32_t Length = TextLength(Text);
  int32_t Position = 1;
  while (Position <= Length) {
    const uint32_t CodePoint = UTF8CodePointAt(Text, Position);
    const uint32_t GlyphNumber = Font->GetGlyphIndex(CodePoint, 0);
    const int32_t Glyph = int32_t(GlyphNumber);
    // Previous keeps the unmapped number, so no kerning pair is formed with it.
    if (GlyphNumber >= uint32_t(GlyphCount)) {
      Previous = Glyph;
      continue;
    }
    if (Previous >= 0 && Previous < GlyphCount) {
      PenX += Font->GetKerning(uint32_t(Previous), GlyphNumber, true);
      PenY += Font->GetKerning(uint32_t(Previous), GlyphNumber, false);
    }
    // For the first glyph the pen is moved back by its side bearings, so its ink starts at (X, Y)
    // rather than at the origin plus bearing.
    if (Previous < 0) {
      PenX -= Font->GetGlyphLeftSideBearing(Glyph);
      PenY -= Font->GetGlyphTopSideBearing(Glyph);
    }
    const TFontTTFGlyph* Record = Lookup(Glyph, StyleBits);
    if (Record && Record->Page) {
      float DX, DY;
      // Snapping rounds the scaled pen to whole pixels before the offset and scale are applied, so
      // at scale 1 every quad starts on a whole pixel; otherwise the position is computed in
      // double and rounded only once.
      if (PixelSnapping) {
        DX = float((std::nearbyint(double(PenX) * Scale) + Record->OffsetX) * ScaleX + X);
        DY = float((std::nearbyint(double(PenY) * Scale) + Record->OffsetY) * ScaleY + Y);
      } else {
        DX = float(double(X) + double(ScaleX) * (double(Record->OffsetX) + double(PenX) * Scale));
        DY = float(double(Y) + double(ScaleY) * (double(Record->OffsetY) + double(PenY) * Scale));
      }
      // The quad is the texel box stretched by the scale, so a scale of 2 draws every texel as 2 x
      // 2 canvas units.
      Place(*Record, SpriteBatchRect(DX, DY, DX + (Record->U1 - Record->U0) * ScaleX,
                                     DY + (Record->V1 - Record->V0) * ScaleY));
    }
    // Only the horizontal advance is added; PenY moves only by kerning and the first glyph's top
    // bearing.
    PenX += Font->GetGlyphAdvanceWidth(Glyph);
    Previous = Glyph;
  }
}

void TFontTTF::DrawText(TSpriteBatch* SpriteBatch, float X, float Y, const std::string& Text, float ScaleX,
                        float ScaleY) {
  // With a null batch the text is still cached and walked, but nothing is drawn.
  PlaceGlyphs(SpriteBatch, X, Y, Text, ScaleX, ScaleY, [&](const TFontTTFGlyph& Record, const TSpriteBatchRect& Quad) {
    if (!SpriteBatch) return;
    TFontTTFPage& Page = *Record.Page;
    // The page texture must hold newly cached pixels before a quad samples it.
    if (Page.Dirty) {
      Page.Texture->Reload();
      Page.Dirty = false;
    }
    SpriteBatch->DrawTexturedQuad(Page.Texture.get(), SpriteBatchRect(Record.U0, Record.V0, Record.U1, Record.V1), Quad,
                                  Color);
  });
}

bool TFontTTF::TextInk(const std::string& Text, TSpriteBatchRect& Ink, TSpriteBatch* SpriteBatch) {
  bool Found = false;
  PlaceGlyphs(SpriteBatch, 0.0f, 0.0f, Text, 1.0f, 1.0f, [&](const TFontTTFGlyph&, const TSpriteBatchRect& Quad) {
    // Without the transparent margin every glyph box carries.
    const float M = float(BoxMargin);
    // For example, a box at -1 and 11 texels wide gives ink from -1 + 2 = 1 to -1 + 11 - 2 = 8,
    // the outline 1.3..7.6 rounded out.
    const TSpriteBatchRect Box = SpriteBatchRect(Quad.Left + M, Quad.Top + M, Quad.Right - M, Quad.Bottom - M);
    if (!Found) {
      Ink = Box;
      Found = true;
      return;
    }
    Ink.Left = std::min(Ink.Left, Box.Left);
    Ink.Top = std::min(Ink.Top, Box.Top);
    Ink.Right = std::max(Ink.Right, Box.Right);
    Ink.Bottom = std::max(Ink.Bottom, Box.Bottom);
  });
  // An empty or ink-free text yields the zero rectangle at (0, 0), as promised.
  if (!Found) Ink = SpriteBatchRect(0.0f, 0.0f, 0.0f, 0.0f);
  return Found;
}

float TFontTTF::TextWidth(const std::string& Text, TSpriteBatch* SpriteBatch) {
  CacheString(Text, SpriteBatch);
  ApplyStyleToFont();
  // The scaled width is divided by 64 to give the pixels the header promises; TextHeight does the
  // same.
  return float(Font->Scale(Font->TextWidthInUnits(Text)) * (1.0 / 64.0));
}

float TFontTTF::TextHeight(const std::string& Text, TSpriteBatch* SpriteBatch) {
  CacheString(Text, SpriteBatch);
  ApplyStyleToFont();
  return float(Font->Scale(Font->TextHeightInUnits(Text)) * (1.0 / 64.0));
}
