#pragma once
// Sprite atlases: many small images packed into a few large textures. Each
// image added is trimmed of its fully transparent margins and packed with a
// 2-pixel replicated border into a 2048 x 2048 RGBA8 page; a TSprite tells the
// sprite batch where its pixels lie. An atlas can also cut one image into
// equal cells, and describe sprites that already lie in a texture from an XML
// atlas description.
//
// Loading and packing touch only main memory (they may run on the loading
// thread); Upload, Unload, Reload and destruction of an uploaded atlas run on
// the main thread with the GL context current. No lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStringHashMap.h"
#include "graphics/BrixImageBuffer.h"

class TStream;
class TTexture;
class TTexture2D;

// One packed image.
class TSprite {
public:
  // Page texture that holds the pixels (not owned).
  TTexture* Texture = nullptr;
  std::string Name;
  // Top-left corner of the stored pixels in the texture, in texels.
  int32_t X = 0;
  int32_t Y = 0;
  // Untrimmed size: what screens lay out with.
  int32_t Width = 0;
  int32_t Height = 0;
  // Position of the stored pixels inside the untrimmed image.
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
  // Extent of the stored pixels in the texture (for a rotated sprite
  // TrimmedWidth runs along the sprite's height).
  int32_t TrimmedWidth = 0;
  int32_t TrimmedHeight = 0;
  // The stored pixels are the image turned a quarter turn clockwise.
  bool Rotated = false;
};

using TSprites = std::vector<TSprite*>;

// A node of a page's packing tree. Both children are null for a free leaf.
struct TSpriteAtlasNode {
  TSpriteAtlasNode* Left = nullptr;
  TSpriteAtlasNode* Right = nullptr;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  // Area in the node's rectangle not yet handed out.
  int32_t FreeArea = 0;
};

// One page: its pixels, the texture over them and the packing tree.
class TSpriteAtlasPage {
public:
  TSpriteAtlasPage(TImageBuffer Pixels, int32_t Width, int32_t Height, bool WithTree);
  ~TSpriteAtlasPage();
  TSpriteAtlasPage(const TSpriteAtlasPage&) = delete;
  TSpriteAtlasPage& operator=(const TSpriteAtlasPage&) = delete;

  // The node whose top-left corner receives a Width x Height rectangle, or
  // null when the tree has no room (or the page has no tree).
  TSpriteAtlasNode* Insert(int32_t RectWidth, int32_t RectHeight);

  // Owned; refers to Pixels without owning them.
  std::unique_ptr<TTexture2D> Texture;
  // RGBA8, Width x Height pixels.
  TImageBuffer Pixels;
  int32_t Width = 0;
  int32_t Height = 0;
  // Root of the packing tree; null for a page that holds one oversized sprite.
  TSpriteAtlasNode* Root = nullptr;

private:
  TSpriteAtlasNode* NewNode(int32_t NodeX, int32_t NodeY, int32_t NodeWidth, int32_t NodeHeight);
  // Owns every node of the tree (freeing them needs no recursion).
  std::vector<std::unique_ptr<TSpriteAtlasNode>> Nodes;
};

class TSpriteAtlas : public TGraphicsResource {
public:
  static constexpr int32_t PageSize = 2048;
  // Replicated pixels around every packed sprite.
  static constexpr int32_t Border = 2;

  TSpriteAtlas();
  ~TSpriteAtlas() override;

  // Uploads every page texture not uploaded yet. Pages added after an upload
  // stay off the GPU until Reload.
  void Upload() override;
  void Unload() override;
  bool IsUploaded() override { return Uploaded; }
  virtual void Reload();

  // Forgets every sprite. The pages keep their pixels and packing trees, so
  // the space those sprites used is not reused.
  virtual void Clear();

  // Adds one sprite per "sprite" element of the XML atlas description,
  // referring to the given texture (which the atlas neither uploads nor
  // frees). A null stream does nothing; a document that does not parse adds
  // nothing and raises nothing. With FreeStream the stream is freed.
  virtual void LoadFromXML(TTexture* Texture, TStream* Stream, bool FreeStream);

  // Trims and packs an RGBA8 image, returning its new sprite. With
  // FreePixels the buffer (from malloc) is freed afterwards, also when the
  // call raises. Raises Exception("Can't load sprite") for a null buffer or a
  // size that is not positive.
  virtual TSprite* AddSprite(const std::string& Name, uint8_t* Pixels, int32_t Width, int32_t Height,
                             bool FreePixels);

  // Decodes an image file from the stream and adds it as one sprite. Raises
  // Exception("Can't load sprite") for a null stream (nothing is freed then)
  // and Exception("Can't load image") when no reader accepts the data. With
  // FreeStream the stream is freed afterwards, also when the call raises.
  virtual TSprite* LoadSpriteFromStream(const std::string& Name, TStream* Stream, bool FreeStream);

  // Decodes an image file and cuts it into CellWidth x CellHeight cells, row
  // by row from the top; cell i becomes the sprite NamePrefix + i. Raises
  // Exception("Can't load sprites") for a null stream or a cell size that is
  // not positive (or too large for a pixel buffer), Exception("Can't load
  // image") when no reader accepts the data.
  virtual TSprites LoadSpriteSheetFromStream(const std::string& NamePrefix, TStream* Stream, bool FreeStream,
                                             int32_t CellWidth, int32_t CellHeight);

  // The sprite last added under that name, or null.
  TSprite* FindSprite(const std::string& Name) const { return SpriteNames.GetObject<TSprite>(Name); }

  // Newest page first.
  std::vector<std::unique_ptr<TSpriteAtlasPage>> Pages;
  // Owned, in order of creation.
  std::vector<std::unique_ptr<TSprite>> Sprites;
  // Name to sprite; a later sprite of the same name takes over the name.
  TStringHashMap SpriteNames;
  bool Uploaded = false;

private:
  TSprite* Pack(const std::string& Name, const uint8_t* Pixels, int32_t Width, int32_t Height);
  TSprite* NewSprite(const std::string& Name);
};
