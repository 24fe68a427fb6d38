// Drives the sprite atlas with arbitrary input. The first byte chooses:
// - even: the rest is an XML atlas description; every sprite it yields is
//   then drawn through a sprite batch (vertex emission only, no GL);
// - odd: the rest is cut into small images (a width and a height byte, then
//   pixels) that are packed; every stored sprite must hold its image's pixels
//   inside the page, and sprites on one page must not overlap.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"
#include "graphics/BrixTexture.h"

namespace {

TGraphics& Service() {
  static TGraphics Instance;
  Graphics = &Instance;
  return Instance;
}

void DescriptionAndDrawing(const uint8_t* Data, size_t Size) {
  TTexture2D Texture(nullptr, 64, 32, TextureFormatRGBA8, false, false, false, GL_LINEAR, GL_LINEAR,
                     GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  TSpriteAtlas Atlas;
  Atlas.LoadFromXML(&Texture, new TMemoryStream(std::vector<uint8_t>(Data, Data + Size)), true);
  TSpriteBatch Batch(1280, 720);
  // One texture and fewer quads than a batch holds: nothing is flushed.
  for (size_t i = 0; i < Atlas.Sprites.size() && i < 2000; ++i) {
    const TSprite* Sprite = Atlas.Sprites[i].get();
    if (Atlas.FindSprite(Sprite->Name) == nullptr) abort();
    Batch.DrawSprite(Sprite, 10, 20);
    Batch.DrawSpriteRect(Sprite, SpriteBatchRect(1, 2, 7, 5), SpriteBatchRect(0, 0, 30, 30),
                         TSpriteBatchColor{1, 1, 1, 0.5f});
    Batch.DrawSpriteRotated(Sprite, SpriteBatchRect(0, 0, float(Sprite->Width), float(Sprite->Height)),
                            SpriteBatchRect(5, 5, 50, 50), TVector2{3, 4}, 1.0f, TSpriteBatchColor{1, 1, 1, 1});
  }
  if (Batch.VertexCount > Batch.MaxVertices || Batch.IndexCount != Batch.VertexCount / 4 * 6) abort();
}

void Packing(const uint8_t* Data, size_t Size) {
  struct TSource {
    int32_t Width, Height;
    std::vector<uint8_t> Pixels;
  };
  std::vector<TSource> Sources;
  TSpriteAtlas Atlas;
  std::vector<TSprite*> Sprites;
  size_t At = 0;
  while (At + 2 <= Size && Sources.size() < 32) {
    // Up to 255 x 255, or a few pixels wider than a page.
    int32_t Width = 1 + Data[At], Height = 1 + Data[At + 1];
    if (Width == 256) Width = 2050;
    At += 2;
    TSource Source{Width, Height, std::vector<uint8_t>(size_t(Width) * size_t(Height) * 4, 0)};
    // Pixels from the input, byte by byte, while it lasts.
    const size_t Take = std::min(Source.Pixels.size(), Size - At);
    std::memcpy(Source.Pixels.data(), Data + At, Take);
    At += Take;
    Sprites.push_back(Atlas.AddSprite("f", Source.Pixels.data(), Width, Height, false));
    Sources.push_back(std::move(Source));
  }
  for (size_t i = 0; i < Sprites.size(); ++i) {
    const TSprite* s = Sprites[i];
    const TSource& Source = Sources[i];
    const TSpriteAtlasPage* Page = nullptr;
    for (const auto& Candidate : Atlas.Pages)
      if (Candidate->Texture.get() == s->Texture) Page = Candidate.get();
    if (!Page) abort();
    const int32_t Border = Page->Root ? 2 : 0;
    if (s->X - Border < 0 || s->Y - Border < 0 || s->X + s->TrimmedWidth + Border > Page->Width ||
        s->Y + s->TrimmedHeight + Border > Page->Height)
      abort();
    if (s->OffsetX < 0 || s->OffsetY < 0 || s->OffsetX + s->TrimmedWidth > Source.Width ||
        s->OffsetY + s->TrimmedHeight > Source.Height || s->Width != Source.Width || s->Height != Source.Height)
      abort();
    for (int32_t y = 0; y < s->TrimmedHeight; ++y)
      if (std::memcmp(Page->Pixels.get() + (size_t(s->Y + y) * size_t(Page->Width) + size_t(s->X)) * 4,
                      Source.Pixels.data() + (size_t(s->OffsetY + y) * size_t(Source.Width) + size_t(s->OffsetX)) * 4,
                      size_t(s->TrimmedWidth) * 4) != 0)
        abort();
    for (size_t j = 0; j < i; ++j) {
      const TSprite* o = Sprites[j];
      if (o->Texture != s->Texture) continue;
      const bool Apart = s->X + s->TrimmedWidth + 2 <= o->X - 2 || o->X + o->TrimmedWidth + 2 <= s->X - 2 ||
                         s->Y + s->TrimmedHeight + 2 <= o->Y - 2 || o->Y + o->TrimmedHeight + 2 <= s->Y - 2;
      if (!Apart) abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Service();
  if (Size == 0) return 0;
  if (Data[0] % 2 == 0)
    DescriptionAndDrawing(Data + 1, Size - 1);
  else
    Packing(Data + 1, Size - 1);
  return 0;
}
