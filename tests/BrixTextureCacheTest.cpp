// The texture cache's sharing by name and options, its keys and reference
// counts, stream and face ownership, and image-texture construction: all
// without a GL context (nothing here uploads).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixTextureCache.h"
#include "tests/TextureTestImages.h"

namespace {

// A 1x1 RGBA8 texture with no pixel buffer that reports its own destruction through a caller-owned
// flag, so the tests can see whether the cache or a cube map deleted a face. The constructor
// clears the flag, so a reused flag starts out false.
class TTrackedTexture : public TTexture2D {
public:
  explicit TTrackedTexture(bool* Destroyed)
      : TTexture2D(nullptr, 1, 1, TextureFormatRGBA8, false, false, true, GL_NEAREST, GL_NEAREST, GL_REPEAT,
                   GL_REPEAT),
        Flag(Destroyed) {
    *Flag = false;
  }
  // Writes through the flag, so every flag must outlive the texture it was given to. That is why
  // the cube-map tests declare their flag arrays before the cache.
  ~TTrackedTexture() override { *Flag = true; }

private:
  bool* Flag;
};

// The options of one image request, passed to GetImage in the field order below. The defaults are
// a mipmapped, repeating road texture, and the sharing test changes one field at a time away from
// them.
struct TImageOptions {
  std::string Name = "track/road.tga";
  bool Reduce16Bit = false;
  bool Dither = false;
  bool GenerateMipmaps = true;
  bool PixelSourceOnly = false;
  int32_t MinFilter = GL_LINEAR_MIPMAP_LINEAR;
  int32_t MagFilter = GL_LINEAR;
  int32_t WrapS = GL_REPEAT;
  int32_t WrapT = GL_REPEAT;
};

class TextureCache : public ::testing::Test {
protected:
  // Points the global Graphics and Assets at this fixture's members for the length of one test.
  // Textures created in the test then register with Service, and asset streams come from the
  // in-memory Files.
  void SetUp() override {
    Graphics = &Service;
    Assets = &Files;
    // A 4x2 TGA under the default name, a 3x5 PNG, and eight bytes that no image reader accepts.
    Files.Files["track/road.tga"] = MakeTGA(4, 2, OpaqueTestPixels(4, 2, 1));
    Files.Files["sky.png"] = MakePNG(3, 5, TestBytes(3 * 5 * 4, 2));
    Files.Files["broken.bin"] = {1, 2, 3, 4, 5, 6, 7, 8};
  }
  void TearDown() override {
    // Cleared so that no later test reaches the members after this fixture is destroyed.
    Assets = nullptr;
    Graphics = nullptr;
  }
  // Opens the file through the assets service, as the material library does,
  // and hands the stream over.
  TTextureImage* Get(TTextureCache& Cache, const TImageOptions& O, const std::string& File = "track/road.tga") {
    // release() gives up the stream. With FreeStream passed as true, the cache becomes responsible
    // for deleting it, on a hit as well as a miss.
    return Cache.GetImage(O.Name, Assets->GetAssetStream(File).release(), true, O.Reduce16Bit, O.Dither,
                          O.GenerateMipmaps, O.PixelSourceOnly, O.MinFilter, O.MagFilter, O.WrapS, O.WrapT);
  }
  size_t RegisteredResources() {
    size_t Count = 0;
    // Walks the service's resource list from First along Next, so a texture that unregistered
    // itself is no longer counted.
    for (TGraphicsResource* R = Service.First; R; R = R->Next) ++Count;
    return Count;
  }
  TGraphics Service;
  TMemoryAssets Files;
};

TEST_F(TextureCache, SameNameAndOptionsShareOneTextureAndAnyDifferenceMakesAnother) {
  // Each entry changes exactly one option of Base. The "Name" change renames only the cache entry:
  // the file opened is still track/road.tga.
  const std::vector<std::pair<const char*, std::function<void(TImageOptions&)>>> Changes = {
      {"Name", [](TImageOptions& O) { O.Name = "track/road2.tga"; }},
      {"Reduce16Bit", [](TImageOptions& O) { O.Reduce16Bit = true; }},
      {"Dither", [](TImageOptions& O) { O.Dither = true; }},
      {"GenerateMipmaps", [](TImageOptions& O) { O.GenerateMipmaps = false; }},
      {"PixelSourceOnly", [](TImageOptions& O) { O.PixelSourceOnly = true; }},
      {"MinFilter", [](TImageOptions& O) { O.MinFilter = GL_LINEAR; }},
      {"MagFilter", [](TImageOptions& O) { O.MagFilter = GL_NEAREST; }},
      {"WrapS", [](TImageOptions& O) { O.WrapS = GL_CLAMP_TO_EDGE; }},
      {"WrapT", [](TImageOptions& O) { O.WrapT = GL_CLAMP_TO_EDGE; }},
  };
  TTextureCache Cache;
  const TImageOptions Base;
  TTextureImage* First = Get(Cache, Base);
  // A second request with identical options must return the same object.
  EXPECT_EQ(First, Get(Cache, Base));
  std::vector<TTextureImage*> Seen = {First};
  for (const auto& [What, Change] : Changes) {
    TImageOptions Options = Base;
    Change(Options);
    TTextureImage* Other = Get(Cache, Options);
    // Compared with every earlier texture, not only the first, so two different variants can never
    // share one.
    for (TTextureImage* Earlier : Seen) EXPECT_NE(Earlier, Other) << What;
    EXPECT_EQ(Other, Get(Cache, Options)) << What;
    Seen.push_back(Other);
  }
  // One texture per distinct key, kept in creation order: the base plus nine variants gives ten.
  ASSERT_EQ(Seen.size(), Cache.Textures.size());
  for (size_t i = 0; i < Seen.size(); ++i) EXPECT_EQ(Seen[i], Cache.Textures[i].get()) << "creation order";
}

TEST_F(TextureCache, AMissStartsAtCountZeroAndAHitFreesTheStreamAndKeepsTheCount) {
  TTextureCache Cache;
  bool Destroyed = false;
  // A heap stream that sets Destroyed when it is deleted. It has to be on the heap because
  // FreeStream hands it to the cache.
  auto* Stream = new TTrackedStream(Files.Files["sky.png"], &Destroyed);
  TTextureImage* Texture =
      Cache.GetImage("sky.png", Stream, true, false, false, false, false, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
  EXPECT_TRUE(Destroyed) << "a miss hands the stream to the texture, which frees it";
  // A new cache entry starts at count 0, which means only the cache holds it. A standalone texture
  // starts at -1 instead.
  EXPECT_EQ(0, Texture->ReferenceCount);
  Texture->AddReference();
  Texture->AddReference();

  Stream = new TTrackedStream(Files.Files["sky.png"], &Destroyed);
  EXPECT_EQ(Texture, Cache.GetImage("sky.png", Stream, true, false, false, false, false, GL_LINEAR, GL_LINEAR,
                                    GL_REPEAT, GL_REPEAT));
  EXPECT_TRUE(Destroyed);
  // The hit returned the existing texture without adding a reference of its own: the two
  // references taken above are all it has.
  EXPECT_EQ(2, Texture->ReferenceCount);

  // On the stack, because with FreeStream false the cache must leave this stream alone.
  TTrackedStream Kept(Files.Files["sky.png"], &Destroyed);
  EXPECT_EQ(Texture, Cache.GetImage("sky.png", &Kept, false, false, false, false, false, GL_LINEAR, GL_LINEAR,
                                    GL_REPEAT, GL_REPEAT));
  EXPECT_FALSE(Destroyed) << "without FreeStream the caller keeps its stream";
  EXPECT_EQ(2, Texture->ReferenceCount);
}

TEST_F(TextureCache, DataNoReaderAcceptsRaisesAndCachesNothing) {
  TTextureCache Cache;
  bool Destroyed = false;
  auto* Stream = new TTrackedStream(Files.Files["broken.bin"], &Destroyed);
  // try/catch rather than EXPECT_THROW, so the message text can be checked as well.
  try {
    Cache.GetImage("x", Stream, true, false, false, false, false, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_STREQ("Can't load image", E.what());
  }
  EXPECT_TRUE(Destroyed) << "the stream is freed also when the check fails";
  EXPECT_TRUE(Cache.Textures.empty());
  EXPECT_EQ(0u, RegisteredResources()) << "the failed texture unregistered itself";
  // The name is still free for a file that loads.
  TTextureImage* Good = Cache.GetImage("x", Assets->GetAssetStream("sky.png").release(), true, false, false, false,
                                       false, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
  EXPECT_EQ(3, Good->Width);
  EXPECT_EQ(1u, Cache.Textures.size());

  // A null stream also raises, and the cache still holds only the one good texture.
  EXPECT_THROW(Cache.GetImage("y", nullptr, true, false, false, false, false, GL_LINEAR, GL_LINEAR, GL_REPEAT,
                              GL_REPEAT),
               Exception);
  EXPECT_EQ(1u, Cache.Textures.size());
}

TEST_F(TextureCache, KeysNameEveryOptionBetweenNulCharacters) {
  using namespace std::string_literals;
  // Image key: the kind, then the name and every option, each followed by a NUL. Booleans are
  // spelled true/false and GL values are written in decimal. The arguments (true, false, true,
  // false) appear in that same order.
  EXPECT_EQ("IMAGE\0a.png\0true\0false\0true\0false\0"s + std::to_string(GL_LINEAR_MIPMAP_LINEAR) + "\0"s +
                std::to_string(GL_LINEAR) + "\0"s + std::to_string(GL_REPEAT) + "\0"s +
                std::to_string(GL_CLAMP_TO_EDGE) + "\0"s,
            TTextureCache::ImageKey("a.png", true, false, true, false, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT,
                                    GL_CLAMP_TO_EDGE));
  // Cube-map key: the same layout with its own options, and the integer argument is written with
  // its sign (-1).
  EXPECT_EQ("CUBEMAP\0sky\0false\0-1\0"s + std::to_string(GL_LINEAR) + "\0"s + std::to_string(GL_REPEAT) + "\0"s +
                std::to_string(GL_CLAMP_TO_EDGE) + "\0"s + std::to_string(GL_MIRRORED_REPEAT) + "\0"s,
            TTextureCache::CubeMapKey("sky", false, -1, GL_LINEAR, GL_REPEAT, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT));
  // A name that holds a NUL cannot pose as another name plus options.
  EXPECT_NE(TTextureCache::ImageKey("a\0true"s, false, false, false, false, 0, 0, 0, 0),
            TTextureCache::ImageKey("a", true, false, false, false, 0, 0, 0, 0));
}

TEST_F(TextureCache, CubeMapsShareByNameAndOptionsAndAHitDisposesOfOwnedFaces) {
  // The flags and held faces outlive the cache, which writes to them when it goes.
  bool FirstFaces[6], OwnedFaces[6], KeptFaces[6];
  // The holders free the faces if an assertion fails before ownership moves on. They are declared
  // before the cache, so the cache is destroyed first.
  std::vector<std::unique_ptr<TTrackedTexture>> A, B, C;
  auto Faces = [](bool (&Flags)[6], std::vector<std::unique_ptr<TTrackedTexture>>& Holder) {
    for (bool& Flag : Flags) Holder.push_back(std::make_unique<TTrackedTexture>(&Flag));
  };
  TTextureCache Cache;
  Faces(FirstFaces, A);
  TTextureCubeMap* Sky = Cache.GetCubeMap("sky", A[0].get(), A[1].get(), A[2].get(), A[3].get(), A[4].get(),
                                          A[5].get(), true, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                          GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  // The cube map owns the faces from here on, so the holders must let go of them to avoid a double
  // delete.
  for (auto& Face : A) (void)Face.release();  // now owned by the cube map
  EXPECT_EQ(0, Sky->ReferenceCount);

  Faces(OwnedFaces, B);
  // A hit with owned faces returns the existing cube map and deletes the six faces passed in. The
  // releases that follow only stop the holders from deleting them a second time.
  EXPECT_EQ(Sky, Cache.GetCubeMap("sky", B[0].get(), B[1].get(), B[2].get(), B[3].get(), B[4].get(), B[5].get(),
                                  true, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
                                  GL_CLAMP_TO_EDGE));
  for (auto& Face : B) (void)Face.release();
  for (bool Flag : OwnedFaces) EXPECT_TRUE(Flag) << "a hit destroys the faces it was given";

  Faces(KeptFaces, C);
  EXPECT_EQ(Sky, Cache.GetCubeMap("sky", C[0].get(), C[1].get(), C[2].get(), C[3].get(), C[4].get(), C[5].get(),
                                  false, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
                                  GL_CLAMP_TO_EDGE));
  for (bool Flag : KeptFaces) EXPECT_FALSE(Flag) << "without OwnsFaces the caller keeps them";

  // Differs from Sky only in the last wrap argument, so it is a miss and builds a new cube map
  // from C's faces. C still owns those faces.
  TTextureCubeMap* Other = Cache.GetCubeMap("sky", C[0].get(), C[1].get(), C[2].get(), C[3].get(), C[4].get(),
                                            C[5].get(), false, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                            GL_CLAMP_TO_EDGE, GL_REPEAT);
  EXPECT_NE(Sky, Other) << "WrapR is part of the key";
  EXPECT_EQ(C[2].get(), Other->Faces[2]);

  // Sky's own faces are still alive at this point: they go only when the cache is destroyed.
  for (bool Flag : FirstFaces) EXPECT_FALSE(Flag);
}

TEST_F(TextureCache, DestroyingTheCacheDestroysEveryTextureAndOwnedFaces) {
  bool FaceFlags[6];
  {
    TTextureCache Cache;
    TTexture* F[6];
    // Raw faces, because the cache takes them with OwnsFaces true.
    for (int i = 0; i < 6; ++i) F[i] = new TTrackedTexture(&FaceFlags[i]);
    Cache.GetCubeMap("sky", F[0], F[1], F[2], F[3], F[4], F[5], true, false, GL_LINEAR, GL_LINEAR, GL_REPEAT,
                     GL_REPEAT, GL_REPEAT);
    Get(Cache, TImageOptions());
    // Six faces, the cube map and the image texture come to eight, so each face registers with the
    // service on its own.
    EXPECT_EQ(8u, RegisteredResources());
  }
  // Destroying the cache deleted the cube map, the cube map deleted its owned faces, and every
  // texture left the service's list.
  for (bool Flag : FaceFlags) EXPECT_TRUE(Flag);
  EXPECT_EQ(0u, RegisteredResources());
  EXPECT_EQ(nullptr, Service.First);
  EXPECT_EQ(nullptr, Service.Last);
}

// Three states: 0 means held only by a cache, a positive value counts holders, and -1 means
// counting is off (permanent).
TEST_F(TextureCache, ReferenceCountsFollowTheirThreeStates) {
  TTextureCache Cache;
  TTextureImage* Texture = Get(Cache, TImageOptions());
  ASSERT_EQ(0, Texture->ReferenceCount);
  // Releasing at 0 clamps the count instead of going negative.
  Texture->ReleaseReference();
  EXPECT_EQ(0, Texture->ReferenceCount) << "never below 0";
  Texture->ReleaseAndUnload();
  EXPECT_EQ(0, Texture->ReferenceCount);
  Texture->AddReference();
  Texture->AddReference();
  EXPECT_EQ(2, Texture->ReferenceCount);
  Texture->ReleaseReference();
  EXPECT_EQ(1, Texture->ReferenceCount);
  // MakePermanent goes straight to -1 from any count, here from 1.
  Texture->MakePermanent();
  EXPECT_EQ(-1, Texture->ReferenceCount);
  // Member-function pointers, so each count operation is applied in turn to the permanent texture.
  for (auto Operation : {&TTexture::AddReference, &TTexture::ReleaseReference, &TTexture::AcquireAndUpload,
                         &TTexture::ReleaseAndUnload}) {
    (Texture->*Operation)();
    EXPECT_EQ(-1, Texture->ReferenceCount) << "counting off ignores every count operation";
  }
  EXPECT_FALSE(Texture->IsUploaded()) << "AcquireAndUpload with counting off uploads nothing";
  // ResetReferenceCount brings a permanent texture back to 0.
  Texture->ResetReferenceCount();
  EXPECT_EQ(0, Texture->ReferenceCount);
}

TEST_F(TextureCache, ImageTexturesKeepTheFileAndItsSizeButNoPixels) {
  const std::vector<uint8_t>& Png = Files.Files["sky.png"];
  // The stream may stand anywhere: the texture reads it from the start.
  TMemoryStream Stream(Png);
  // Left at the end: the texture must still read the whole file from the start.
  Stream.Seek(0, TSeekOrigin::End);
  // A standalone texture with FreeStream false, followed by Reduce16Bit and Dither true and
  // GenerateMipmaps and PixelSourceOnly false. It keeps the file bytes and reads only the size, so
  // Pixels stays null until upload.
  TTextureImage Texture(&Stream, false, true, true, false, false, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
  EXPECT_EQ(Png, Texture.FileData);
  EXPECT_EQ(int32_t(Png.size()), Texture.FileSize);
  EXPECT_EQ(3, Texture.Width);
  EXPECT_EQ(5, Texture.Height);
  EXPECT_EQ(nullptr, Texture.Pixels);
  EXPECT_EQ(TextureFormatRGBA8, Texture.Format);
  EXPECT_EQ(4, Texture.BytesPerPixel);
  EXPECT_TRUE(Texture.OwnsData);
  EXPECT_TRUE(Texture.Reduce16Bit);
  EXPECT_TRUE(Texture.Dither);
  // A 2D image texture still sets WrapR, to clamp to edge.
  EXPECT_EQ(GL_CLAMP_TO_EDGE, Texture.WrapR);
  // Built outside a cache, so counting starts off (-1).
  EXPECT_EQ(-1, Texture.ReferenceCount);
  EXPECT_FALSE(Texture.IsUploaded());

  // A PNG is checked by its header only, so corrupt image data passes here.
  TMemoryStream Corrupt(MakeCorruptPNG(6, 2));
  // Its width still comes from the header, even though the image data is corrupt.
  TTextureImage Late(&Corrupt, false, false, false, false, false, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT);
  EXPECT_EQ(6, Late.Width);
}

TEST_F(TextureCache, TexturesFreeTheirFacesOnlyWhenTheyOwnThem) {
  for (bool Owns : {false, true}) {
    bool Flags[6];
    std::vector<TTexture*> F;
    for (bool& Flag : Flags) F.push_back(new TTrackedTexture(&Flag));
    // Built and destroyed at once. Only an owning cube map deletes its faces.
    delete new TTextureCubeMap(F[0], F[1], F[2], F[3], F[4], F[5], Owns, false, GL_LINEAR, GL_LINEAR, GL_REPEAT,
                               GL_REPEAT, GL_REPEAT);
    for (bool Flag : Flags) EXPECT_EQ(Owns, Flag);
    // Faces that were not owned are freed here.
    if (!Owns)
      for (TTexture* Face : F) delete Face;
  }
  // An owned buffer goes with the texture (the leak checker would see it
  // otherwise); a lent one stays with its owner.
  std::vector<uint8_t> Lent(16, 9);
  // OwnsData false: destroying the texture leaves the lent buffer untouched.
  delete new TTexture2D(Lent.data(), 2, 2, TextureFormatRGBA8, false, false, false, GL_LINEAR, GL_LINEAR, GL_REPEAT,
                        GL_REPEAT);
  EXPECT_EQ(9, Lent[15]);
  // Allocated with malloc, like the other owned buffers in these tests. With OwnsData true the
  // texture takes it, and nothing here frees it.
  auto* Owned = static_cast<uint8_t*>(std::malloc(16));
  delete new TTexture2D(Owned, 2, 2, TextureFormatRGBA8, true, false, false, GL_LINEAR, GL_LINEAR, GL_REPEAT,
                        GL_REPEAT);
}

} // namespace
