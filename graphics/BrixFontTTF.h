#pragma once
// The glyph-cache font: draws UTF-8 text through a sprite batch, one textured
// quad per glyph, from glyphs rasterised once per size and style and kept in
// 1024 x 1024 RGBA page textures for the life of the font (nothing is ever
// evicted).
//
// Construction only parses the font (it may run on the loading thread);
// caching, drawing, Upload and Unload make GL calls and run on the main thread
// with the GL context current. No lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "graphics/BrixSpriteBatch.h"
#include "graphics/BrixTexture.h"
#include "graphics/BrixTrueTypeFont.h"

// A node of a page's space-partition packer; a node has no child or two.
struct TFontTTFPackerNode {
  TFontTTFPackerNode* First = nullptr;
  TFontTTFPackerNode* Second = nullptr;
  int32_t X = 0, Y = 0;
  int32_t Width = 0, Height = 0;
  // Width x Height at creation, less the areas placed in this subtree.
  int32_t FreeArea = 0;
  // Size of the rectangle placed at this node (0 when it holds none).
  int32_t UsedWidth = 0, UsedHeight = 0;
};

// Places a W x H rectangle (Area = W x H) in the subtree of Node and returns
// the node that holds it, or nullptr when it does not fit. A free leaf takes
// the rectangle at its corner and splits the rest into two children along the
// shorter leftover; First is always tried before Second. New nodes come from
// NewNode, which returns a zeroed node that the caller owns.
template <class TNewNode>
TFontTTFPackerNode* FontTTFPackerInsert(TFontTTFPackerNode* Node, int32_t W, int32_t H, int64_t Area,
                                        TNewNode&& NewNode);

// One page of the glyph cache.
struct TFontTTFPage {
  static constexpr int32_t PageSize = 1024;

  TFontTTFPage();
  ~TFontTTFPage();
  TFontTTFPage(const TFontTTFPage&) = delete;
  TFontTTFPage& operator=(const TFontTTFPage&) = delete;

  TFontTTFPackerNode* NewNode();
  TFontTTFPackerNode* Insert(int32_t W, int32_t H) {
    return FontTTFPackerInsert(PackerRoot, W, H, int64_t(W) * int64_t(H), [this] { return NewNode(); });
  }

  // Width x Height RGBA8 pixels; the texture reads them but does not own them.
  std::vector<uint8_t> Pixels;
  std::unique_ptr<TTexture2D> Texture;
  int32_t Width = PageSize;
  int32_t Height = PageSize;
  // Pixels changed and not yet sent to the texture.
  bool Dirty = true;
  TFontTTFPackerNode* PackerRoot = nullptr;
  // Every packer node of the page (stable addresses, freed with the page).
  std::vector<std::unique_ptr<TFontTTFPackerNode[]>> NodeBlocks;
  int32_t NodesInLastBlock = 0;
};

// One cached glyph: where its box lies in its page and where the box sits
// relative to the pen.
struct TFontTTFGlyph {
  int32_t GlyphIndex = 0;
  int32_t Size = 0;
  int32_t StyleBits = 0;
  double OutlineWidth = 0.0;
  TFontTTFGlyph* NextInBucket = nullptr;
  // Null for a glyph without pixels (empty outline, or a box larger than a
  // page).
  TFontTTFPage* Page = nullptr;
  TFontTTFPackerNode* PackerNode = nullptr;
  // The box in the page, in texels (left, top, right, bottom).
  float U0 = 0.0f, V0 = 0.0f, U1 = 0.0f, V1 = 0.0f;
  // The box's top-left corner relative to the pen, in pixels.
  float OffsetX = 0.0f, OffsetY = 0.0f;
};

// The mixing function of the glyph hash.
uint32_t HashInt32(uint32_t Value);

class TFontTTF : public TGraphicsResource {
public:
  static constexpr int32_t BucketCount = 16384;

  // Reads the font (a TrueType file or one face of a collection) from Stream,
  // which is freed when FreeStream is set, also when reading fails. Gamma is
  // the exponent of the coverage ramp (1.0 linear); Resolution the dots per
  // inch of positive sizes; PreferRequestedMap, PlatformID and EncodingID
  // choose the character map and LanguageID the names. Raises ETrueTypeFont
  // for a font that cannot be read.
  TFontTTF(TStream* Stream, bool FreeStream, double Gamma = 1.0, int32_t Resolution = 96,
           bool PreferRequestedMap = false, uint16_t PlatformID = 3, uint16_t EncodingID = 1,
           uint16_t LanguageID = 0x409, int32_t CollectionIndex = 0);
  ~TFontTTF() override;

  // Sends every page whose texture is not on the GPU (clearing its Dirty
  // flag); pages already uploaded keep theirs.
  void Upload() override;
  // Deletes the page textures; pixels and glyph records stay, so a later
  // Upload restores every page without rasterising again.
  void Unload() override;
  bool IsUploaded() override { return Uploaded; }

  // Makes sure the glyph is cached at the current Size and style. A batch, when
  // given, is flushed before a new glyph is rasterised.
  void CacheGlyph(int32_t GlyphIndex, TSpriteBatch* SpriteBatch);
  void CacheChar(uint32_t CodePoint, TSpriteBatch* SpriteBatch);
  void CacheString(const std::string& Text, TSpriteBatch* SpriteBatch);

  // Draws Text with its top-left reference point at (X, Y) in the batch's
  // canvas units, glyph quads and pen steps stretched by ScaleX and ScaleY.
  // The batch must be between BeginDraw and EndDraw. The baseline lies at
  // Y + ScaleY x the font's maximum height in pixels.
  void DrawText(TSpriteBatch* SpriteBatch, float X, float Y, const std::string& Text, float ScaleX = 1.0f,
                float ScaleY = 1.0f);
  // The text's extent in pixels at the current Size and style, unscaled: pen
  // advance with kerning from the first glyph's ink, or the ink if wider; the
  // font's bounding box for a text without advance.
  float TextWidth(const std::string& Text, TSpriteBatch* SpriteBatch = nullptr);
  float TextHeight(const std::string& Text, TSpriteBatch* SpriteBatch = nullptr);
  // The rectangle DrawText inks for Text drawn at (0, 0) with scale 1, at the
  // current Size and style: the glyphs' boxes without their transparent
  // margins (each holds its glyph's outline rounded out to whole pixels).
  // False, and an empty rectangle at (0, 0), for a text without ink.
  bool TextInk(const std::string& Text, TSpriteBatchRect& Ink, TSpriteBatch* SpriteBatch = nullptr);

  // The style key of the current fields: synthetic style x 4 + hinting x 2 +
  // outline, 0..23.
  int32_t GetStyleBits() const;
  // The cached record of a glyph at the current Size and style, or nullptr.
  TFontTTFGlyph* FindGlyph(int32_t GlyphIndex) const;

  // Pages, oldest first (the newest is searched first).
  std::vector<std::unique_ptr<TFontTTFPage>> Pages;
  std::unique_ptr<TTrueTypeFont> Font;
  std::unique_ptr<TTrueTypeFontPolygonRasterizer> PolygonRasterizer;
  std::unique_ptr<TTrueTypeFontStrokeRasterizer> StrokeRasterizer;
  TTrueTypeFontGlyphBuffer GlyphBuffer;
  TTrueTypeFontPolygonBuffer PolygonBuffer;
  bool Uploaded = false;
  TFontTTFGlyph* Buckets[BucketCount] = {};
  // Every glyph record ever created, in creation order.
  std::vector<std::unique_ptr<TFontTTFGlyph>> Glyphs;
  int32_t GlyphCount = 0;
  // Glyphs rasterised into a page so far; each (glyph, size, style, outline
  // width) is rasterised once.
  int64_t RasterizedGlyphs = 0;

  // Style fields, read when text is cached, drawn or measured. Positive sizes
  // are points at the font's resolution, negative ones pixels per em.
  int32_t Size = 12;
  bool Bold = false;
  bool Heavy = false;
  bool Italic = false;
  bool Hinting = false;
  bool PixelSnapping = false;
  bool Outline = false;
  double OutlineWidth = 1.0;
  TSpriteBatchColor Color{1.0f, 1.0f, 1.0f, 1.0f};

  std::vector<uint8_t> CoverageBuffer;
  std::vector<uint32_t> UploadBuffer;

private:
  // Caches Text, then walks its glyphs as DrawText places them at (X, Y):
  // Place receives each glyph with pixels and its quad on the canvas.
  template <class TPlace>
  void PlaceGlyphs(TSpriteBatch* SpriteBatch, float X, float Y, const std::string& Text, float ScaleX, float ScaleY,
                   TPlace&& Place);
  void ApplyStyleToFont();
  uint32_t Bucket(int32_t GlyphIndex, int32_t StyleBits) const;
  TFontTTFGlyph* Lookup(int32_t GlyphIndex, int32_t StyleBits) const;
  void SendRectangle(TFontTTFPage& Page, int32_t PX, int32_t PY, int32_t BoxWidth, int32_t BoxHeight);
};

template <class TNewNode>
TFontTTFPackerNode* FontTTFPackerInsert(TFontTTFPackerNode* Node, int32_t W, int32_t H, int64_t Area,
                                        TNewNode&& NewNode) {
  if (Node == nullptr || Node->Width < W || Node->Height < H || Node->FreeArea < Area) return nullptr;
  if (Node->First || Node->Second) {
    TFontTTFPackerNode* Result = nullptr;
    if (Node->First) Result = FontTTFPackerInsert(Node->First, W, H, Area, NewNode);
    if (!Result) {
      if (!Node->Second) return nullptr;
      Result = FontTTFPackerInsert(Node->Second, W, H, Area, NewNode);
      if (!Result) return nullptr;
    }
    Node->FreeArea -= int32_t(Area);
    return Result;
  }
  const int32_t dw = Node->Width - W;
  const int32_t dh = Node->Height - H;
  TFontTTFPackerNode* First = NewNode();
  TFontTTFPackerNode* Second = NewNode();
  if (dw <= dh) {
    *First = TFontTTFPackerNode{nullptr, nullptr, Node->X + W, Node->Y, dw, H, dw * H, 0, 0};
    *Second = TFontTTFPackerNode{nullptr, nullptr, Node->X, Node->Y + H, Node->Width, dh, Node->Width * dh, 0, 0};
  } else {
    *First = TFontTTFPackerNode{nullptr, nullptr, Node->X, Node->Y + H, W, dh, W * dh, 0, 0};
    *Second = TFontTTFPackerNode{nullptr, nullptr, Node->X + W, Node->Y, dw, Node->Height, dw * Node->Height, 0, 0};
  }
  Node->First = First;
  Node->Second = Second;
  Node->UsedWidth = W;
  Node->UsedHeight = H;
  Node->FreeArea -= int32_t(Area);
  return Node;
}
