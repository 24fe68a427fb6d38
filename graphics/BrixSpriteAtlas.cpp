/*
 * Packs RGBA8 images into 2048-square atlas pages and records, for each one, a TSprite telling
 * where its pixels lie. AddSprite and the two stream loaders all end in Pack, which does four
 * things. It trims transparent margins, asks each page's packing tree (Insert, newest page first)
 * for room, opens a new page when none fits, and copies the pixels with a replicated border into
 * that page's buffer. Pages keep their pixels in main memory and own a texture over them, which
 * Upload and Unload push to and drop from the GPU. LoadFromXML instead creates sprites that refer
 * to an existing texture and packs nothing.
 */
#include "graphics/BrixSpriteAtlas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "framework/BrixStream.h"
#include "framework/BrixXML.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixImage.h"
#include "graphics/BrixTexture.h"

namespace {

// A zero-filled RGBA8 buffer of Width x Height pixels.
TImageBuffer AllocateClearPixels(int32_t Width, int32_t Height) {
  // calloc both zeroes the buffer and checks the element-count product, so a new page starts fully
  // transparent and its unused areas sample as nothing.
  void* Memory = std::calloc(size_t(Width) * size_t(Height), 4);
  if (!Memory) throw std::bad_alloc();
  return TImageBuffer(static_cast<uint8_t*>(Memory));
}

// Not cleared: it is used only where every byte is written before it is read (the trimmed copy,
// and the sheet cell that is memset first).
TImageBuffer AllocatePixels(int32_t Width, int32_t Height) {
  TImageBuffer Buffer = AllocateImageBuffer(size_t(Width) * size_t(Height) * 4);
  if (!Buffer) throw std::bad_alloc();
  return Buffer;
}

// Page textures: RGBA8 over the page's own buffer, box-filtered mipmaps,
// clamped at the edges, reference counting off.
std::unique_ptr<TTexture2D> NewPageTexture(uint8_t* Pixels, int32_t Width, int32_t Height) {
  return std::make_unique<TTexture2D>(Pixels, Width, Height, TextureFormatRGBA8, false, true, false,
                                      GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
}

// The whole stream as bytes: its size, back to the start, one read. False when
// the stream cannot deliver it or it is too large for the image readers.
bool ReadWholeStream(TStream& Stream, std::vector<uint8_t>& Data) {
  // The size is taken before rewinding, so the result is the whole stream whatever the current
  // position is.
  const int64_t Size = Stream.GetSize();
  // The limit matches the uint32_t length that LoadImage takes below; a negative size means the
  // stream cannot report one.
  if (Size < 0 || Size > int64_t(std::numeric_limits<uint32_t>::max())) return false;
  Data.resize(size_t(Size));
  Stream.SetPosition(0);
  return Stream.ReadExact(Data.data(), Size);
}

// Reads and decodes an image file; raises "Can't load image" when that fails.
TImageBuffer DecodeStream(TStream& Stream, int32_t& Width, int32_t& Height) {
  // A read failure and a decode failure raise the same message, so callers cannot tell them apart.
  std::vector<uint8_t> File;
  if (!ReadWholeStream(Stream, File)) throw Exception("Can't load image");
  TImageBuffer Pixels;
  // Both a decoder that reports failure and one that reports success without a buffer count as
  // failure.
  if (!LoadImage(File.data(), uint32_t(File.size()), Pixels, Width, Height, false, 0) || !Pixels)
    throw Exception("Can't load image");
  return Pixels;
}

// A decimal signed 32-bit number; any other text counts as 0.
int32_t AttributeNumber(const std::string& Text) {
  // Worked cases: "-2147483648" reaches 2147483648 in the loop, is negated and returned;
  // "2147483648" passes the loop but fails the final range check and gives 0; "+", "" and "12a"
  // give 0.
  size_t i = 0;
  bool Negative = false;
  if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) Negative = Text[i++] == '-';
  if (i == Text.size()) return 0;
  int64_t Value = 0;
  for (; i < Text.size(); ++i) {
    if (Text[i] < '0' || Text[i] > '9') return 0;
    Value = Value * 10 + (Text[i] - '0');
    // The bound lets exactly one value past INT32_MAX through, so the most negative int32 can
    // still be formed; any longer number stops early, so Value never overflows.
    if (Value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return 0;
  }
  if (Negative) Value = -Value;
  if (Value > std::numeric_limits<int32_t>::max()) return 0;
  return int32_t(Value);
}

// Alpha is byte 3 of each pixel; a column is scanned by stepping a whole row (Width * 4 bytes) at
// a time.
bool ColumnTransparent(const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Column) {
  for (int32_t y = 0; y < Height; ++y)
    if (Pixels[(size_t(y) * size_t(Width) + size_t(Column)) * 4 + 3] != 0) return false;
  return true;
}

bool RowTransparent(const uint8_t* Pixels, int32_t Width, int32_t Row) {
  const uint8_t* p = Pixels + size_t(Row) * size_t(Width) * 4;
  for (int32_t x = 0; x < Width; ++x)
    if (p[size_t(x) * 4 + 3] != 0) return false;
  return true;
}

} // namespace

// ---------------------------------------------------------------------------
// TSpriteAtlasPage

TSpriteAtlasPage::TSpriteAtlasPage(TImageBuffer PagePixels, int32_t PageWidth, int32_t PageHeight, bool WithTree)
    : Pixels(std::move(PagePixels)), Width(PageWidth), Height(PageHeight) {
  // The texture is created over the page's own buffer before any tree exists; an oversized-sprite
  // page passes WithTree false and keeps a null Root, so Pack skips it.
  Texture = NewPageTexture(Pixels.get(), Width, Height);
  if (WithTree) Root = NewNode(0, 0, Width, Height);
}

TSpriteAtlasPage::~TSpriteAtlasPage() {
  Root = nullptr;
  Nodes.clear();
  // The texture refers to the pixels: it goes first.
  Texture.reset();
  Pixels.reset();
}

// Nodes live in the Nodes vector as unique_ptrs, so the raw pointers linked into the tree stay
// valid while the vector grows. Each node starts with its whole area free.
TSpriteAtlasNode* TSpriteAtlasPage::NewNode(int32_t NodeX, int32_t NodeY, int32_t NodeWidth, int32_t NodeHeight) {
  auto Node = std::make_unique<TSpriteAtlasNode>();
  Node->X = NodeX;
  Node->Y = NodeY;
  Node->Width = NodeWidth;
  Node->Height = NodeHeight;
  Node->FreeArea = NodeWidth * NodeHeight;
  Nodes.push_back(std::move(Node));
  return Nodes.back().get();
}

// Area is computed in 64 bits so a large request cannot wrap before it is compared with FreeArea.
TSpriteAtlasNode* TSpriteAtlasPage::Insert(int32_t RectWidth, int32_t RectHeight) {
  if (!Root) return nullptr;
  const int64_t Area = int64_t(RectWidth) * RectHeight;
  // Depth first, left before right; a subtree without enough free area (or
  // too small a rectangle) is skipped without descending. Every step down
  // shrinks the node's width or height by at least the request's, so the
  // depth stays below the page's width plus height.
  struct TLocal {
    // On success the returned node is the former leaf itself, which now has two children: the
    // request occupies the node's top-left corner and the children cover the rest.
    static TSpriteAtlasNode* Into(TSpriteAtlasPage& Page, TSpriteAtlasNode* n, int32_t w, int32_t h, int64_t a) {
      // A node too narrow, too short or with too little unclaimed area is rejected at once, which
      // prunes whole subtrees.
      if (n->Width < w || n->Height < h || n->FreeArea < a) return nullptr;
      if (n->Left || n->Right) {
        TSpriteAtlasNode* Found = Into(Page, n->Left, w, h, a);
        if (!Found) Found = Into(Page, n->Right, w, h, a);
        // Only the nodes on the successful path lose the request's area; a failed search changes
        // nothing.
        if (Found) n->FreeArea -= int32_t(a);
        return Found;
      }
      // The leftover strips dw and dh decide the cut. For example, a 2048x2048 leaf asked for
      // 100x50 has dw 1948 and dh 1998, so Left becomes the 1948x50 strip beside the request and
      // Right the 2048x1998 area below it.
      const int32_t dw = n->Width - w;
      const int32_t dh = n->Height - h;
      if (dw <= dh) {
        n->Left = Page.NewNode(n->X + w, n->Y, dw, h);
        n->Right = Page.NewNode(n->X, n->Y + h, n->Width, dh);
      } else {
        // Wider leftover: Left is the request-wide strip below it and Right takes the full-height
        // remainder to its right.
        n->Left = Page.NewNode(n->X, n->Y + h, w, dh);
        n->Right = Page.NewNode(n->X + w, n->Y, dw, n->Height);
      }
      n->FreeArea -= int32_t(a);
      return n;
    }
  };
  return TLocal::Into(*this, Root, RectWidth, RectHeight, Area);
}

// ---------------------------------------------------------------------------
// TSpriteAtlas

TSpriteAtlas::TSpriteAtlas() = default;

// Unload runs first so each page texture is taken off the GPU while the pages still exist; the
// sprites, which point into the pages, go last.
TSpriteAtlas::~TSpriteAtlas() {
  TSpriteAtlas::Unload();
  Pages.clear();
  TSpriteAtlas::Clear();
}

// Textures already on the GPU are skipped. Once Uploaded is set, a second call does nothing, even
// for pages added since.
void TSpriteAtlas::Upload() {
  if (Uploaded) return;
  for (auto& Page : Pages)
    if (!Page->Texture->IsUploaded()) Page->Texture->Upload();
  Uploaded = true;
}

void TSpriteAtlas::Unload() {
  if (!Uploaded) return;
  for (auto& Page : Pages)
    if (Page->Texture->IsUploaded()) Page->Texture->Unload();
  Uploaded = false;
}

void TSpriteAtlas::Reload() {
  Unload();
  Upload();
}

void TSpriteAtlas::Clear() {
  SpriteNames.Clear();
  Sprites.clear();
}

// Every sprite stays owned by Sprites even when a later one with the same name replaces it in
// SpriteNames.
TSprite* TSpriteAtlas::NewSprite(const std::string& Name) {
  Sprites.push_back(std::make_unique<TSprite>());
  TSprite* Sprite = Sprites.back().get();
  Sprite->Name = Name;
  SpriteNames.AddObject(Name, Sprite);
  return Sprite;
}

// Pixels are read only, through Pack, which copies them; the caller's buffer can be reused or
// freed straight after.
TSprite* TSpriteAtlas::AddSprite(const std::string& Name, uint8_t* Pixels, int32_t Width, int32_t Height,
                                 bool FreePixels) {
  // Ownership is taken before the checks, so a buffer handed over is freed even when the checks
  // raise.
  TImageBuffer Owned(FreePixels ? Pixels : nullptr);
  // Beyond the readers' size limit no real buffer exists; refusing it keeps
  // every offset within size_t, also in a 32-bit build.
  if (!Pixels || Width <= 0 || Height <= 0 || !ImageSizeAllowed(Width, Height)) throw Exception("Can't load sprite");
  return Pack(Name, Pixels, Width, Height);
}

// Trim example: in a 10-pixel-wide image with 3 transparent columns on the left and 2 on the
// right, L is 3 - 1 = 2 and R is 10 - 2 + 1 = 9, so 7 columns are kept, one transparent column on
// each side.
TSprite* TSpriteAtlas::Pack(const std::string& Name, const uint8_t* Pixels, int32_t Width, int32_t Height) {
  // Trim: keep one fully transparent column or row of each cut margin, so the
  // edge filters into transparency rather than into the replicated border.
  int32_t Run = 0;
  while (Run < Width && ColumnTransparent(Pixels, Width, Height, Run)) ++Run;
  int32_t L = Run > 0 ? Run - 1 : 0;
  Run = 0;
  while (Run < Width && ColumnTransparent(Pixels, Width, Height, Width - 1 - Run)) ++Run;
  int32_t R = Run > 0 ? Width - Run + 1 : Width;
  Run = 0;
  while (Run < Height && RowTransparent(Pixels, Width, Run)) ++Run;
  int32_t T = Run > 0 ? Run - 1 : 0;
  Run = 0;
  while (Run < Height && RowTransparent(Pixels, Width, Height - 1 - Run)) ++Run;
  int32_t B = Run > 0 ? Height - Run + 1 : Height;
  // An image with no opaque pixel makes the bounds cross (for width 3, L 2 and R 1), and an image
  // with nothing to cut keeps them unchanged; in both cases the whole image is stored.
  if (!(L < R && T < B) || (L == 0 && T == 0 && R == Width && B == Height)) {
    L = 0;
    T = 0;
    R = Width;
    B = Height;
  }
  // tw and th are the stored size; the untrimmed size and the offset L, T are recorded so layout
  // can still use the full image.
  const int32_t tw = R - L;
  const int32_t th = B - T;
  TImageBuffer Trimmed = AllocatePixels(tw, th);
  for (int32_t y = 0; y < th; ++y)
    std::memcpy(Trimmed.get() + size_t(y) * size_t(tw) * 4,
                Pixels + (size_t(T + y) * size_t(Width) + size_t(L)) * 4, size_t(tw) * 4);

  // Room for the sprite with its border: the first page (newest first) whose
  // tree takes it, else a new page.
  const int64_t RoomWidth = int64_t(tw) + 2 * Border;
  // Done in 64 bits so that adding the border cannot overflow near the int32 limit; a 100x60
  // trimmed image needs a 104x64 room.
  const int64_t RoomHeight = int64_t(th) + 2 * Border;
  const bool CanFit = RoomWidth <= PageSize && RoomHeight <= PageSize;
  TSpriteAtlasPage* Page = nullptr;
  TSpriteAtlasNode* Node = nullptr;
  if (CanFit) {
    // Pages without a tree are skipped; the first page whose tree accepts the room wins.
    for (auto& Candidate : Pages) {
      if (!Candidate->Root) continue;
      Node = Candidate->Insert(int32_t(RoomWidth), int32_t(RoomHeight));
      if (Node) {
        Page = Candidate.get();
        break;
      }
    }
  }
  if (!Node) {
    // The new page goes to the front, so it is the first tried by the next Pack.
    Pages.insert(Pages.begin(),
                 std::make_unique<TSpriteAtlasPage>(AllocateClearPixels(PageSize, PageSize), PageSize, PageSize, true));
    Page = Pages.front().get();
    // Without CanFit no tree can take the room, so Node stays null and the sprite goes to a page
    // of its own below.
    if (CanFit) Node = Page->Insert(int32_t(RoomWidth), int32_t(RoomHeight));
  }

  if (!Node) {
    // Larger than a page: a page of its own over the trimmed buffer, without
    // border.
    Pages.insert(Pages.begin(), std::make_unique<TSpriteAtlasPage>(std::move(Trimmed), tw, th, false));
    // The trimmed buffer now belongs to the page, so the sprite's pixels start at texel (0, 0).
    Page = Pages.front().get();
    TSprite* Sprite = NewSprite(Name);
    Sprite->Texture = Page->Texture.get();
    Sprite->X = 0;
    Sprite->Y = 0;
    Sprite->Width = Width;
    Sprite->Height = Height;
    Sprite->OffsetX = L;
    Sprite->OffsetY = T;
    Sprite->TrimmedWidth = tw;
    Sprite->TrimmedHeight = th;
    return Sprite;
  }

  // The node's rectangle includes the border, so the stored pixels begin Border texels inside it
  // on each axis.
  const int32_t X = Node->X + Border;
  const int32_t Y = Node->Y + Border;
  uint8_t* PagePixels = Page->Pixels.get();
  const size_t Stride = size_t(Page->Width) * 4;
  // The page's top-left pixel address of (px, py), one row being Page->Width * 4 bytes.
  auto At = [&](int32_t px, int32_t py) { return PagePixels + size_t(py) * Stride + size_t(px) * 4; };
  for (int32_t y = 0; y < th; ++y) std::memcpy(At(X, Y + y), Trimmed.get() + size_t(y) * size_t(tw) * 4, size_t(tw) * 4);
  // Border: two rows above repeat the first row, two below the last; then two
  // columns each side repeat the edge pixels, over the rows Y - 1 .. Y + th.
  std::memcpy(At(X, Y - 1), At(X, Y), size_t(tw) * 4);
  // The rows must be copied before the column loop, which reads the edge pixels of rows Y - 1 and
  // Y + th to extend them sideways.
  std::memcpy(At(X, Y - 2), At(X, Y), size_t(tw) * 4);
  std::memcpy(At(X, Y + th), At(X, Y + th - 1), size_t(tw) * 4);
  std::memcpy(At(X, Y + th + 1), At(X, Y + th - 1), size_t(tw) * 4);
  // Each row copies its own first and last stored pixel two texels outward.
  for (int32_t y = Y - 1; y <= Y + th; ++y) {
    std::memcpy(At(X - 1, y), At(X, y), 4);
    std::memcpy(At(X - 2, y), At(X, y), 4);
    std::memcpy(At(X + tw, y), At(X + tw - 1, y), 4);
    std::memcpy(At(X + tw + 1, y), At(X + tw - 1, y), 4);
  }

  // X and Y point at the stored pixels inside the border, not at the node's corner.
  TSprite* Sprite = NewSprite(Name);
  Sprite->Texture = Page->Texture.get();
  Sprite->X = X;
  Sprite->Y = Y;
  Sprite->Width = Width;
  Sprite->Height = Height;
  Sprite->OffsetX = L;
  Sprite->OffsetY = T;
  Sprite->TrimmedWidth = tw;
  Sprite->TrimmedHeight = th;
  return Sprite;
}

// The null check comes before ownership is taken, so a null stream raises with nothing to free.
TSprite* TSpriteAtlas::LoadSpriteFromStream(const std::string& Name, TStream* Stream, bool FreeStream) {
  if (!Stream) throw Exception("Can't load sprite");
  // Ownership is taken before decoding, so a stream handed over is freed also when decoding
  // raises.
  std::unique_ptr<TStream> OwnedStream(FreeStream ? Stream : nullptr);
  int32_t Width = 0, Height = 0;
  TImageBuffer Pixels = DecodeStream(*Stream, Width, Height);
  // The decoded buffer stays owned by Pixels here, so AddSprite is told not to free it.
  return AddSprite(Name, Pixels.get(), Width, Height, false);
}

// Cell order is row by row. For example, a 100x70 image cut into 32x32 cells gives 4 columns and 3
// rows, so 12 sprites named prefix0 to prefix11.
TSprites TSpriteAtlas::LoadSpriteSheetFromStream(const std::string& NamePrefix, TStream* Stream, bool FreeStream,
                                                 int32_t CellWidth, int32_t CellHeight) {
  // A stream handed over is freed on every path, the refused cell sizes
  // included.
  std::unique_ptr<TStream> OwnedStream(FreeStream ? Stream : nullptr);
  // The stream has been taken over above, so these refusals still free it.
  if (!Stream || CellWidth <= 0 || CellHeight <= 0 || !ImageSizeAllowed(CellWidth, CellHeight))
    throw Exception("Can't load sprites");
  int32_t Width = 0, Height = 0;
  TImageBuffer Pixels = DecodeStream(*Stream, Width, Height);

  // Rounded up, so a partial cell at the right or bottom edge still becomes a sprite.
  const int32_t Columns = int32_t((int64_t(Width) + CellWidth - 1) / CellWidth);
  const int32_t Rows = int32_t((int64_t(Height) + CellHeight - 1) / CellHeight);
  TSprites Result;
  Result.reserve(size_t(Columns) * size_t(Rows));
  // One cell buffer is reused for every cell; this works because Pack copies the pixels it keeps.
  TImageBuffer Cell = AllocatePixels(CellWidth, CellHeight);
  const size_t CellStride = size_t(CellWidth) * 4;
  for (int32_t Row = 0; Row < Rows; ++Row) {
    for (int32_t Column = 0; Column < Columns; ++Column) {
      // Cleared per cell so the part of an edge cell outside the image is transparent and is
      // trimmed away.
      std::memset(Cell.get(), 0, CellStride * size_t(CellHeight));
      const int32_t Left = Column * CellWidth;
      const int32_t Top = Row * CellHeight;
      // For the last column of a 100-wide image with 32-wide cells, Left is 96, so only 4 columns
      // are copied.
      const int32_t CopyWidth = std::min(CellWidth, Width - Left);
      const int32_t CopyHeight = std::min(CellHeight, Height - Top);
      for (int32_t y = 0; y < CopyHeight; ++y)
        std::memcpy(Cell.get() + size_t(y) * CellStride,
                    Pixels.get() + (size_t(Top + y) * size_t(Width) + size_t(Left)) * 4, size_t(CopyWidth) * 4);
      const size_t Index = Result.size();
      // The index is the count of sprites made so far, so names follow the row-by-row order.
      Result.push_back(AddSprite(NamePrefix + std::to_string(Index), Cell.get(), CellWidth, CellHeight, false));
    }
  }
  return Result;
}

// Unlike the pack path, these sprites take position and sizes as written, including Rotated.
void TSpriteAtlas::LoadFromXML(TTexture* Texture, TStream* Stream, bool FreeStream) {
  if (!Stream) return;
  std::unique_ptr<TStream> OwnedStream(FreeStream ? Stream : nullptr);
  // The whole stream is read from its current position before parsing.
  const std::vector<uint8_t> Text = Stream->ReadAll();
  TXML Document;
  // Sprites come only from "sprite" children of top-level "TextureAtlas" tags; any other item is
  // ignored.
  if (!Document.Parse(Text.data(), Text.size())) return;
  const TXMLItemList& TopLevel = Document.Root->Items;
  for (int32_t i = 0; i < TopLevel.Count; ++i) {
    const auto* Atlas = dynamic_cast<const TXMLTag*>(TopLevel.GetItem(i));
    if (!Atlas || Atlas->Name != "TextureAtlas") continue;
    for (int32_t j = 0; j < Atlas->Items.Count; ++j) {
      const auto* Element = dynamic_cast<const TXMLTag*>(Atlas->Items.GetItem(j));
      if (!Element || Element->Name != "sprite") continue;
      const std::string Name = Element->GetParameter("n", "");
      // An element without a name is skipped before any sprite is created.
      if (Name.empty()) continue;
      const std::string WidthText = Element->GetParameter("w", "0");
      const std::string HeightText = Element->GetParameter("h", "0");
      TSprite* Sprite = NewSprite(Name);
      Sprite->Texture = Texture;
      Sprite->X = AttributeNumber(Element->GetParameter("x", "0"));
      Sprite->Y = AttributeNumber(Element->GetParameter("y", "0"));
      Sprite->TrimmedWidth = AttributeNumber(WidthText);
      Sprite->TrimmedHeight = AttributeNumber(HeightText);
      // Without oW or oH the untrimmed size equals the stored one; for w="30" and no oW, Width is
      // 30. Numbers that do not parse become 0.
      Sprite->Width = AttributeNumber(Element->GetParameter("oW", WidthText));
      Sprite->Height = AttributeNumber(Element->GetParameter("oH", HeightText));
      Sprite->OffsetX = AttributeNumber(Element->GetParameter("oX", "0"));
      Sprite->OffsetY = AttributeNumber(Element->GetParameter("oY", "0"));
      // Only the exact value "y" marks the sprite as rotated; a missing r counts as "n".
      Sprite->Rotated = Element->GetParameter("r", "n") == "y";
    }
  }
}
