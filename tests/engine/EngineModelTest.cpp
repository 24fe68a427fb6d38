// Models without GL: files written by the content tools' model writer read
// back field for field, malformed files are refused with the loader's
// errors, the cache loads each name once, and instances interpolate their
// transforms and colours and follow the model's lifetime.
#include "engine/EngineModel.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineChunkStream.h"
#include "engine/EngineCore.h"
#include "engine/EngineMaterial.h"
#include "tests/engine/EngineTestSupport.h"
#include "tools/ModelWriter.h"

namespace {

TModelVertex Vertex(float x, float y, float z, uint8_t Tag) {
  TModelVertex v{};
  v.Position[0] = x, v.Position[1] = y, v.Position[2] = z;
  v.TangentSpace[0] = 127, v.TangentSpace[1] = 255, v.TangentSpace[2] = 127, v.TangentSpace[3] = Tag;
  v.Color[0] = Tag, v.Color[1] = 2, v.Color[2] = 3, v.Color[3] = 255;
  v.TexCoord[0] = x * 0.5f, v.TexCoord[1] = z * 0.25f;
  v.LightMapTexCoord[0] = uint16_t(Tag * 100), v.LightMapTexCoord[1] = 65535;
  return v;
}

TModelVertexBuffer Buffer(int Triangles, float Offset) {
  TModelVertexBuffer b;
  for (int t = 0; t < Triangles; ++t)
    for (int k = 0; k < 3; ++k) {
      b.Vertices.push_back(Vertex(Offset + float(t), float(k), -float(t + k), uint8_t(t * 3 + k)));
      // Triangles may list their corners in any order within the buffer.
      b.Triangles.push_back(t * 3 + (k + t) % 3);
    }
  return b;
}

// A small model with every chunk filled: two buffers, two materials (one
// whose texture name has no name part), two objects, a sphere tree and a hull.
TModelFile SampleModel() {
  TModelFile m;
  m.Sphere = {{0.5f, 0.25f, -1}, 3.5f};
  m.Box = {{-1, -0.5f, -4}, {2, 1, 2}};
  m.Buffers = {Buffer(4, 0), Buffer(2, 10)};
  m.Materials = {{"hull", "paint/ship.png", {{0, 0, 1}, {0, 1, 3}, {1, 0, 2}}}, {"glass", ".png", {{1, 1, 1}}}};
  m.Objects = {{"body", {{0, 0, 0}, 2}, {{-1, -1, -1}, {1, 1, 1}}, {{0, {{0, 0, 1}, 1}, {{-1, -1, 0}, {1, 1, 2}}}}},
               {"pods", {{3, 0, 0}, 1}, {{2, -1, -1}, {4, 1, 1}}, {{1, {}, {}}, {2, {{3, 1, 1}, 0.5f}, {}}}}};
  m.SphereTreeNodes = {{{{0, 0, 0}, 3}, 1, 2}, {{{-1, 0, 0}, 1}, -1, 0}, {{{1, 0, 0}, 1}, -1, 2}};
  m.SphereTreeIndices = {1, 0, 2, 4, 5};
  m.Hull = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 0.25f}, {{2, 2, 2}, {3, 2, 2}, {2, 3, 2}, {0, 0, 1}, -2}};
  return m;
}

// A memory stream that reports when it is freed.
class TTrackedStream : public TMemoryStream {
public:
  TTrackedStream(std::vector<uint8_t> Data, bool& Freed) : TMemoryStream(std::move(Data)), Freed(Freed) {}
  ~TTrackedStream() override { Freed = true; }
  bool& Freed;
};

class EngineModel : public ::testing::Test {
protected:
  // Loads Bytes into a new model of the cache and returns it.
  TEngineModel* Load(const std::vector<uint8_t>& Bytes) {
    auto* Model = new TEngineModel(nullptr, &Cache);
    TMemoryStream Stream(Bytes);
    Model->LoadFromStream(&Stream, false);
    return Model;
  }
  // The exception class and message of a failing load.
  std::string LoadError(const std::vector<uint8_t>& Bytes) {
    auto* Model = new TEngineModel(nullptr, &Cache);
    TMemoryStream Stream(Bytes);
    try {
      Model->LoadFromStream(&Stream, false);
    } catch (const EEngineModelLoad& Error) {
      return std::string("EEngineModelLoad: ") + Error.what();
    } catch (const EEngineChunkStream& Error) {
      return std::string("EEngineChunkStream: ") + Error.what();
    }
    return "loaded";
  }

  TTestGraphicsService Service;
  TEngineModels Cache{nullptr};
};

// ---------------------------------------------------------------------------
// Round trip

TEST_F(EngineModel, EveryChunkReadsBackAsWritten) {
  const TModelFile File = SampleModel();
  TEngineModel* Model = Load(BuildModelFile(File));

  EXPECT_EQ(0.5f, Model->BoundingSphere.Center.X);
  EXPECT_EQ(-1.0f, Model->BoundingSphere.Center.Z);
  EXPECT_EQ(3.5f, Model->BoundingSphere.Radius);
  EXPECT_EQ(-4.0f, Model->BoundingBox.Min.Z);
  EXPECT_EQ(1.0f, Model->BoundingBox.Max.Y);

  // Parts are stored in triangles and kept in indices.
  ASSERT_EQ(2, Model->MaterialCount);
  ASSERT_EQ(2u, Model->Materials.size());
  EXPECT_EQ("hull", Model->Materials[0].Name);
  EXPECT_EQ("paint/ship.png", Model->Materials[0].TextureFileName);
  EXPECT_EQ(".png", Model->Materials[1].TextureFileName);
  const std::vector<std::array<int32_t, 3>> Expected = {{0, 0, 3}, {0, 3, 9}, {1, 0, 6}};
  ASSERT_EQ(3, Model->Materials[0].PartCount);
  for (size_t i = 0; i < Expected.size(); ++i) {
    const TEngineVertexBufferObjectPart& Part = Model->Materials[0].Parts[i];
    EXPECT_EQ(Expected[i], (std::array<int32_t, 3>{Part.VertexBufferIndex, Part.FirstIndex, Part.IndexCount}));
  }
  EXPECT_EQ(3, Model->Materials[1].Parts[0].FirstIndex);

  // Buffers: every stored vertex in order with an index of its own, the
  // triangle records with -1 in their fourth field, trimmed to size.
  ASSERT_EQ(2, Model->VertexBufferObjectCount);
  for (size_t b = 0; b < 2; ++b) {
    const TEngineVertexBufferObject& Buffer = *Model->VertexBufferObjects[b];
    const TModelVertexBuffer& Written = File.Buffers[b];
    const int32_t Triangles = int32_t(Written.Triangles.size() / 3);
    EXPECT_EQ(Triangles, Buffer.TriangleCount);
    ASSERT_EQ(3 * Triangles, Buffer.VertexCount);
    ASSERT_EQ(3 * Triangles, Buffer.IndexCount);
    EXPECT_EQ(size_t(Buffer.VertexCount), Buffer.Vertices.size());
    EXPECT_EQ(0, std::memcmp(Buffer.Vertices.data(), Written.Vertices.data(), Written.Vertices.size() * 32));
    for (int32_t i = 0; i < Buffer.IndexCount; ++i) EXPECT_EQ(i, Buffer.Indices[size_t(i)]);
    ASSERT_EQ(size_t(Triangles), Buffer.Triangles.size());
    for (int32_t t = 0; t < Triangles; ++t) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(Written.Triangles[size_t(t) * 3 + size_t(k)], Buffer.Triangles[size_t(t)].Indices[k]);
      EXPECT_EQ(-1, Buffer.Triangles[size_t(t)].Tag);
    }
    EXPECT_FALSE(Buffer.Uploaded);
  }

  ASSERT_EQ(2, Model->ObjectCount);
  EXPECT_EQ("pods", Model->Objects[1].Name);
  EXPECT_EQ(3.0f, Model->Objects[1].BoundingSphere.Center.X);
  EXPECT_EQ(4.0f, Model->Objects[1].BoundingBox.Max.X);
  ASSERT_EQ(2, Model->Objects[1].MeshCount);
  EXPECT_EQ(2, Model->Objects[1].Meshes[1].Index);
  EXPECT_EQ(0.5f, Model->Objects[1].Meshes[1].BoundingSphere.Radius);
  EXPECT_EQ(2.0f, Model->Objects[0].Meshes[0].BoundingBox.Max.Z);

  ASSERT_EQ(3, Model->CollisionSphereTreeNodeCount);
  EXPECT_EQ(2, Model->CollisionSphereTreeNodes[0].Value1);
  EXPECT_EQ(-1.0f, Model->CollisionSphereTreeNodes[1].Sphere.Center.X);
  ASSERT_EQ(5, Model->CollisionSphereTreeIndexCount);
  EXPECT_EQ(std::vector<int32_t>({1, 0, 2, 4, 5}), Model->CollisionSphereTreeIndices);

  ASSERT_EQ(2, Model->ConvexHullTriangleCount);
  EXPECT_EQ(3.0f, Model->ConvexHullTriangles[1].V1.X);
  EXPECT_EQ(3.0f, Model->ConvexHullTriangles[1].V2.Y);
  EXPECT_EQ(-1.0f, Model->ConvexHullTriangles[0].Plane.Normal.Z);
  EXPECT_EQ(-2.0f, Model->ConvexHullTriangles[1].Plane.Distance);

  // Without an engine no material library exists to derive materials from.
  EXPECT_EQ(nullptr, Model->Materials[0].Material);
}

TEST_F(EngineModel, LoadingAgainReplacesEverythingAndClearEmptiesIt) {
  TEngineModel* Model = Load(BuildModelFile(SampleModel()));
  TModelFile Smaller = SampleModel();
  Smaller.Materials.resize(1);
  Smaller.Materials[0].Parts.resize(1);
  Smaller.Buffers.resize(1);
  Smaller.Objects.clear();
  TMemoryStream Stream(BuildModelFile(Smaller));
  Model->LoadFromStream(&Stream, false);
  EXPECT_EQ(1, Model->MaterialCount);
  EXPECT_EQ(1, Model->Materials[0].PartCount);
  EXPECT_EQ(1, Model->VertexBufferObjectCount);
  EXPECT_EQ(0, Model->ObjectCount);
  EXPECT_TRUE(Model->Objects.empty());

  // A null stream only clears.
  Model->LoadFromStream(nullptr, true);
  EXPECT_EQ(0, Model->MaterialCount + Model->VertexBufferObjectCount + Model->ObjectCount +
                   Model->CollisionSphereTreeNodeCount + Model->CollisionSphereTreeIndexCount +
                   Model->ConvexHullTriangleCount);
  EXPECT_TRUE(Model->Materials.empty() && Model->VertexBufferObjects.empty() && Model->ConvexHullTriangles.empty());
  EXPECT_EQ(0.0f, Model->BoundingSphere.Radius);
  EXPECT_EQ(0.0f, Model->BoundingBox.Max.X);
  EXPECT_TRUE(Service.Resources().empty());
}

// The chunk bodies of a model file, by name, and a file assembled from them
// in the writer's order (a body missing from the map leaves its chunk out).
using TChunkBodies = std::map<std::string, std::vector<uint8_t>>;
const char* const ChunkOrder[] = {"BOVO", "MATE", "VBOS", "OBJS", "COST", "HULL"};

TChunkBodies Bodies(const TModelFile& File) {
  TMemoryStream Source(BuildModelFile(File));
  const TEngineChunkContainerKind Kind{"mdl", "signature", "version", "chunks",
                                       &RaiseEngineChunkContainerError<Exception>};
  TEngineChunkContainer Container(&Source, false, Kind);
  TChunkBodies Result;
  for (const char* Name : ChunkOrder) Result[Name] = Container.OpenChunk(Name, true)->ReadAll();
  return Result;
}

std::vector<uint8_t> Assemble(const TChunkBodies& Chunks) {
  TContainerWriter Writer;
  for (const char* Name : ChunkOrder)
    if (Chunks.count(Name)) Writer.AddChunk(Name, Chunks.at(Name));
  return Writer.Build("mdl");
}

void PutInt32(std::vector<uint8_t>& Body, size_t At, int32_t Value) { std::memcpy(&Body.at(At + 3) - 3, &Value, 4); }

TEST_F(EngineModel, BuffersUpToTheSixteenBitLimitLoadAndLargerOnesAreRefused) {
  TModelFile File = SampleModel();
  File.Buffers[1] = Buffer(ModelMaxTrianglesPerBuffer, 0);
  TEngineModel* Model = Load(BuildModelFile(File));
  EXPECT_EQ(65535, Model->VertexBufferObjects[1]->VertexCount);
  EXPECT_EQ(65534, Model->VertexBufferObjects[1]->Indices.back());

  // One triangle more would wrap the 16-bit indices. The writer refuses such
  // a buffer, so its chunk is written by hand here, with all its bytes.
  const TModelVertexBuffer Big = Buffer(ModelMaxTrianglesPerBuffer + 1, 0);
  TByteWriter Buffers;
  Buffers.Int32(1);
  Buffers.Int32(ModelMaxTrianglesPerBuffer + 1);
  Buffers.Raw(Big.Vertices.data(), Big.Vertices.size() * 32);
  for (int32_t i : Big.Triangles) Buffers.Int32(i);
  File = SampleModel();
  File.Materials = {{"hull", "ship.png", {{0, 0, 1}}}};
  TChunkBodies Chunks = Bodies(File);
  Chunks["VBOS"] = Buffers.Bytes;
  EXPECT_EQ("EEngineModelLoad: Vertex buffer with more than 65536 vertices", LoadError(Assemble(Chunks)));
}

// ---------------------------------------------------------------------------
// Malformed files

TEST_F(EngineModel, HeaderAndMissingChunksFailWithTheirMessages) {
  const std::vector<uint8_t> Good = BuildModelFile(SampleModel());
  struct TCase {
    const char* What;
    std::function<std::vector<uint8_t>()> Make;
    std::string Error;
  };
  std::vector<TCase> Cases = {
      {"signature trk", [&] { auto b = Good; b[0] = 't', b[1] = 'r', b[2] = 'k'; return b; },
       "EEngineModelLoad: Invalid model file signature"},
      {"signature without its zero byte", [&] { auto b = Good; b[3] = 'x'; return b; },
       "EEngineModelLoad: Invalid model file signature"},
      {"version 1", [&] { auto b = Good; b[4] = 1; return b; }, "EEngineModelLoad: Invalid model file version"},
      {"no chunks", [&] { auto b = Good; PutInt32(b, 8, 0); return b; }, "EEngineModelLoad: Model file without chunks"},
      {"negative chunk count", [&] { auto b = Good; PutInt32(b, 8, -3); return b; },
       "EEngineModelLoad: Model file without chunks"},
      {"short header", [&] { return std::vector<uint8_t>(Good.begin(), Good.begin() + 10); },
       "EEngineModelLoad: Stream read error"},
  };
  for (const char* Name : ChunkOrder) {
    Cases.push_back({Name, [Name] {
                       TChunkBodies Chunks = Bodies(SampleModel());
                       Chunks.erase(Name);
                       return Assemble(Chunks);
                     },
                     std::string("EEngineModelLoad: Missing \"") + Name + "\" chunk"});
    // A chunk that is present but empty counts as missing.
    Cases.push_back({Name, [Name] {
                       TChunkBodies Chunks = Bodies(SampleModel());
                       Chunks[Name].clear();
                       return Assemble(Chunks);
                     },
                     std::string("EEngineModelLoad: Missing \"") + Name + "\" chunk"});
  }
  for (const TCase& Case : Cases) EXPECT_EQ(Case.Error, LoadError(Case.Make())) << Case.What;
}

// Counts, indices and sizes from the file are checked before use. Each case
// patches one int32 of one chunk of the sample.
TEST_F(EngineModel, BadCountsIndicesAndRunsAreRefused) {
  const TChunkBodies Sample = Bodies(SampleModel());
  // Offsets in the sample's chunks: MATE: count 0, "hull" name 4..11,
  // texture 12..29, part count 30, parts at 34 (buffer, first, count) x 3.
  // VBOS: buffer count 0, first buffer's triangle count 4, vertices at 8
  // (4 x 96 bytes), its triangle indices at 392.
  struct TCase {
    const char* What;
    const char* Chunk;
    size_t At;
    int32_t Value;
    std::string Error;
  };
  const std::string ReadError = "EEngineChunkStream: Stream read error";
  const std::string PartError = "EEngineModelLoad: Model part past the end of its vertex buffer";
  const TCase Cases[] = {
      {"material count beyond the chunk", "MATE", 0, 1000, ReadError},
      {"negative material count", "MATE", 0, -1, ReadError},
      {"name longer than the chunk", "MATE", 4, 0x7FFFFFFF, ReadError},
      {"part count beyond the chunk", "MATE", 30, 100, ReadError},
      {"part of a buffer that does not exist", "MATE", 34, 2, "EEngineModelLoad: Model part of a missing vertex buffer"},
      {"part of a negative buffer", "MATE", 34, -1, "EEngineModelLoad: Model part of a missing vertex buffer"},
      {"part starting before the buffer", "MATE", 38, -1, PartError},
      {"negative part length", "MATE", 42, -2, PartError},
      {"part running past its buffer", "MATE", 42, 5, PartError},
      {"part far past any buffer", "MATE", 38, 0x7FFFFFF0, PartError},
      {"buffer count beyond the chunk", "VBOS", 0, 3, ReadError},
      {"triangle count beyond the chunk", "VBOS", 4, 50, ReadError},
      {"negative triangle count", "VBOS", 4, -4, ReadError},
      {"triangle corner past its buffer", "VBOS", 392 + 4, 12,
       "EEngineModelLoad: Model triangle with a vertex outside its buffer"},
      {"negative triangle corner", "VBOS", 392, -1, "EEngineModelLoad: Model triangle with a vertex outside its buffer"},
      {"object count beyond the chunk", "OBJS", 0, 40, ReadError},
      {"mesh count beyond the chunk", "OBJS", 4 + 4 + 4 + 16 + 24, 90, ReadError},
      {"sphere-tree nodes beyond the chunk", "COST", 0, 4, ReadError},
      {"sphere-tree indices beyond the chunk", "COST", 4, 6, ReadError},
      {"negative sphere-tree index count", "COST", 4, -1, ReadError},
      {"sphere-tree lists together beyond the chunk", "COST", 0, 0x7FFFFFFF, ReadError},
      {"hull count beyond the chunk", "HULL", 0, 3, ReadError},
  };
  for (const TCase& Case : Cases) {
    TChunkBodies Chunks = Sample;
    PutInt32(Chunks[Case.Chunk], Case.At, Case.Value);
    EXPECT_EQ(Case.Error, LoadError(Assemble(Chunks))) << Case.What;
  }
  // The unpatched sample loads, so each case fails for its own reason.
  EXPECT_EQ("loaded", LoadError(Assemble(Sample)));
}

TEST_F(EngineModel, EveryTruncationFailsCleanlyAndKeepsWhatWasRead) {
  const std::vector<uint8_t> Good = BuildModelFile(SampleModel());
  // The writer puts the directory last: a file cut anywhere loses it.
  for (size_t Length = 0; Length < Good.size(); ++Length) {
    const std::string Error = LoadError(std::vector<uint8_t>(Good.begin(), Good.begin() + std::ptrdiff_t(Length)));
    EXPECT_NE("loaded", Error) << Length;
  }
  // A hull chunk cut short: every earlier chunk stays loaded.
  TChunkBodies Chunks = Bodies(SampleModel());
  Chunks["HULL"].resize(Chunks["HULL"].size() - 1);
  auto* Model = new TEngineModel(nullptr, &Cache);
  TMemoryStream Stream(Assemble(Chunks));
  EXPECT_THROW(Model->LoadFromStream(&Stream, false), EEngineChunkStream);
  EXPECT_EQ(2, Model->VertexBufferObjectCount);
  EXPECT_EQ(2, Model->ObjectCount);
  EXPECT_EQ(3, Model->CollisionSphereTreeNodeCount);
  EXPECT_EQ(0, Model->ConvexHullTriangleCount);
}

TEST_F(EngineModel, TheStreamIsFreedWhenAskedAlsoOnFailure) {
  for (bool Valid : {true, false}) {
    std::vector<uint8_t> Bytes = BuildModelFile(SampleModel());
    if (!Valid) Bytes[4] = 9;
    for (bool FreeStream : {true, false}) {
      bool Freed = false;
      auto* Stream = new TTrackedStream(Bytes, Freed);
      TEngineModel Model(nullptr, &Cache);
      if (Valid)
        Model.LoadFromStream(Stream, FreeStream);
      else
        EXPECT_THROW(Model.LoadFromStream(Stream, FreeStream), EEngineModelLoad);
      EXPECT_EQ(FreeStream, Freed);
      if (!FreeStream) delete Stream;
    }
  }
}

// ---------------------------------------------------------------------------
// The cache

// Model files by name, counting every stream handed out.
class TModelAssets : public TAssets {
public:
  bool AssetExists(const std::string& Name) override { return Files.count(Name) != 0; }
  std::unique_ptr<TStream> GetAssetStream(const std::string& Name) override {
    Opened.push_back(Name);
    auto Found = Files.find(Name);
    if (Found == Files.end()) return nullptr;
    return std::make_unique<TMemoryStream>(Found->second);
  }
  std::map<std::string, std::vector<uint8_t>> Files;
  std::vector<std::string> Opened;
};

class EngineModelCache : public EngineModel {
protected:
  void SetUp() override {
    Saved = Assets;
    Assets = &Files;
    Files.Files["ship2.mdl"] = BuildModelFile(SampleModel());
    std::vector<uint8_t> Broken = BuildModelFile(SampleModel());
    Broken.resize(Broken.size() / 2);
    Files.Files["broken.mdl"] = Broken;
  }
  void TearDown() override { Assets = Saved; }
  TModelAssets Files;
  TAssets* Saved = nullptr;
};

TEST_F(EngineModelCache, EachNameLoadsOnceUnderItsOwnKey) {
  TEngineModel* Ship = Cache.Load("ship2");
  ASSERT_NE(nullptr, Ship);
  EXPECT_EQ("ship2", Ship->Name);
  EXPECT_EQ(2, Ship->VertexBufferObjectCount);
  EXPECT_EQ(Ship, Cache.Load("ship2"));
  EXPECT_EQ(std::vector<std::string>({"ship2.mdl"}), Files.Opened);

  // Another name for the same file reads it again and is cached apart.
  TEngineModel* Other = Cache.Load("ship2.bin");
  ASSERT_NE(nullptr, Other);
  EXPECT_NE(Ship, Other);
  EXPECT_EQ("ship2.bin", Other->Name);
  EXPECT_EQ(Other, Cache.NameMap.GetObject<TEngineModel>("ship2.bin"));
  EXPECT_EQ(std::vector<std::string>({"ship2.mdl", "ship2.mdl"}), Files.Opened);
  EXPECT_EQ(2, Cache.Count());

  // A name without a file is no error.
  EXPECT_EQ(nullptr, Cache.Load("missing"));
  EXPECT_EQ(2, Cache.Count());
}

TEST_F(EngineModelCache, AFailedLoadReachesTheCallerAndIsNotCached) {
  EXPECT_THROW(Cache.Load("broken"), Exception);
  EXPECT_EQ(nullptr, Cache.NameMap.Get("broken"));
  EXPECT_THROW(Cache.Load("broken"), Exception);
  EXPECT_EQ(std::vector<std::string>({"broken.mdl", "broken.mdl"}), Files.Opened);
}

TEST_F(EngineModelCache, FreeingAModelTakesItOutOfTheCache) {
  TEngineModel* Ship = Cache.Load("ship2");
  delete Ship;
  EXPECT_EQ(0, Cache.Count());
  EXPECT_EQ(nullptr, Cache.NameMap.Get("ship2"));
  EXPECT_NE(nullptr, Cache.Load("ship2"));
}

// ---------------------------------------------------------------------------
// Instances

TMatrix4x4 Translation(float x, float y, float z) {
  TMatrix4x4 m = Matrix4x4Identity;
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

TMatrix4x4 RotationY(float Angle, float x, float y, float z) {
  TMatrix4x4 m = Translation(x, y, z);
  m[0] = std::cos(Angle), m[2] = -std::sin(Angle);
  m[8] = std::sin(Angle), m[10] = std::cos(Angle);
  return m;
}

bool SameMatrix(const TMatrix4x4& a, const TMatrix4x4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(EngineModel, InstancesStartAtRestAndInterpolateBetweenSteps) {
  TEngineModel* Model = Load(BuildModelFile(SampleModel()));
  std::unique_ptr<TEngineModelInstance> Instance(Model->CreateInstance());
  EXPECT_EQ(Model, Instance->Model);
  EXPECT_TRUE(SameMatrix(Matrix4x4Identity, Instance->PreviousTransform));
  EXPECT_TRUE(SameMatrix(Matrix4x4Identity, Instance->Transform));
  EXPECT_TRUE(SameMatrix(Matrix4x4Identity, Instance->InterpolatedTransform));
  EXPECT_EQ(1.0f, Instance->InterpolatedColor.W);
  EXPECT_EQ(-1, Instance->LightProbeTetrahedron);
  EXPECT_EQ(-1, Instance->RenderFlags);

  const TMatrix4x4 Before = RotationY(0.3f, 1, 2, 3), After = RotationY(0.9f, 5, 2, -1);
  Instance->Transform = Before;
  Instance->Color = {1, 0.5f, 0.25f, 1};
  Instance->StorePreviousState();
  Instance->Transform = After;
  Instance->Color = {0, 1, 1, 0.5f};

  // The ends are exact, and values past them are held at the ends.
  for (double Alpha : {0.0, -0.5}) {
    Instance->Interpolate(Alpha);
    EXPECT_TRUE(SameMatrix(Before, Instance->InterpolatedTransform)) << Alpha;
    EXPECT_EQ(0.5f, Instance->InterpolatedColor.Y);
  }
  for (double Alpha : {1.0, 2.0}) {
    Instance->Interpolate(Alpha);
    EXPECT_TRUE(SameMatrix(After, Instance->InterpolatedTransform)) << Alpha;
    EXPECT_EQ(0.5f, Instance->InterpolatedColor.W);
  }
  // Halfway: the translation halfway and the rotation halfway (0.6 rad).
  Instance->Interpolate(0.5);
  EXPECT_NEAR(3.0f, Instance->InterpolatedTransform[12], 1e-5);
  EXPECT_NEAR(1.0f, Instance->InterpolatedTransform[14], 1e-5);
  EXPECT_NEAR(std::cos(0.6f), Instance->InterpolatedTransform[0], 1e-5);
  EXPECT_NEAR(std::sin(0.6f), Instance->InterpolatedTransform[8], 1e-5);
  EXPECT_NEAR(0.5f, Instance->InterpolatedColor.X, 1e-6);
  EXPECT_NEAR(0.75f, Instance->InterpolatedColor.W, 1e-6);
}

TEST_F(EngineModel, InstanceBoundsFollowTheInterpolatedTransform) {
  TEngineModel* Model = Load(BuildModelFile(SampleModel()));
  std::unique_ptr<TEngineModelInstance> Instance(Model->CreateInstance());
  // A quarter turn about Y and a move: model box (-1, -0.5, -4)..(2, 1, 2)
  // spans x -4..2 (from z), z -2..1 (from -x), then the move.
  Instance->Transform = RotationY(float(M_PI / 2), 10, 0, -5);
  Instance->StorePreviousState();
  Instance->Interpolate(1);
  EXPECT_NEAR(6.0f, Instance->BoundingBox.Min.X, 1e-5);
  EXPECT_NEAR(12.0f, Instance->BoundingBox.Max.X, 1e-5);
  EXPECT_NEAR(-0.5f, Instance->BoundingBox.Min.Y, 1e-5);
  EXPECT_NEAR(-7.0f, Instance->BoundingBox.Min.Z, 1e-5);
  EXPECT_NEAR(-4.0f, Instance->BoundingBox.Max.Z, 1e-5);
  // Sphere centre (0.5, 0.25, -1) turns to (-1, 0.25, -0.5), then moves.
  EXPECT_NEAR(9.0f, Instance->BoundingSphere.Center.X, 1e-5);
  EXPECT_NEAR(-5.5f, Instance->BoundingSphere.Center.Z, 1e-5);
  EXPECT_NEAR(3.5f, Instance->BoundingSphere.Radius, 1e-5);
}

TEST_F(EngineModel, InstancesLeaveTheirModelAndTheModelFreesThoseLeft) {
  TEngineModel* Model = Load(BuildModelFile(SampleModel()));
  TEngineModelInstance* First = Model->CreateInstance();
  TEngineModelInstance* Second = Model->CreateInstance();
  TEngineModelInstance* Third = Model->CreateInstance();
  ASSERT_EQ(3u, Model->Instances.size());
  delete Second;
  EXPECT_EQ(std::vector<TEngineModelInstance*>({First, Third}), Model->Instances);
  // Clearing frees the two left (the sanitizer build sees any double free).
  Model->Clear();
  EXPECT_TRUE(Model->Instances.empty());
  Model->CreateInstance();
  // And so does freeing the cache with the model.
}

// ---------------------------------------------------------------------------
// Materials

// A 1 x 1 PNG image.
std::vector<uint8_t> TinyPNG() {
  png_image Png;
  std::memset(&Png, 0, sizeof Png);
  Png.version = PNG_IMAGE_VERSION;
  Png.width = Png.height = 1;
  Png.format = PNG_FORMAT_RGBA;
  const uint8_t Pixel[4] = {10, 20, 30, 255};
  std::vector<uint8_t> Bytes(256);
  png_alloc_size_t Size = Bytes.size();
  EXPECT_TRUE(png_image_write_to_memory(&Png, Bytes.data(), &Size, 0, Pixel, 0, nullptr));
  Bytes.resize(Size);
  return Bytes;
}

// An engine over a small material library in memory: "model_default" with a
// diffuse sampler and a glow material; no shader or image files exist, which
// only leaves the passes without shaders and textures.
class EngineModelMaterials : public EngineModelCache {
protected:
  void SetUp() override {
    EngineModelCache::SetUp();
    const std::string Library = R"(
      material "model_glow" { pass [0] = "glow.shader" { sampler2D uTexDiffuse { } } }
      material "model_default" { glowMaterial = "model_glow";
        pass [0] = "model.shader" { sampler2D uTexDiffuse { } } }
    )";
    Files.Files["materials.mtl"] = std::vector<uint8_t>(Library.begin(), Library.end());
    Files.Files["paint/ship_glow.png"] = TinyPNG();
    Engine = std::make_unique<TEngine>();
  }
  void TearDown() override {
    Engine.reset();
    EngineModelCache::TearDown();
  }
  std::unique_ptr<TEngine> Engine;
};

TEST_F(EngineModelMaterials, EachTextureGetsAMaterialFromModelDefaultHeldWhileTheModelLives) {
  TEngineModel* Ship = Engine->Models->Load("ship2");
  ASSERT_NE(nullptr, Ship);
  // "paint/ship.png" draws with the material "paint/ship" derived from
  // "model_default", its sampler showing the file; ".png" names no texture.
  TEngineMaterial* Paint = Ship->Materials[0].Material;
  ASSERT_NE(nullptr, Paint);
  EXPECT_EQ("paint/ship", Paint->Name);
  EXPECT_EQ(Engine->Materials->Find("model_default"), Paint->BaseMaterial);
  EXPECT_EQ(std::vector<std::string>({"paint/ship.png"}), Paint->FindPass(0)->Samplers.Find("uTexDiffuse")->Sources);
  EXPECT_EQ(nullptr, Ship->Materials[1].Material);
  EXPECT_EQ(1, Ship->Materials[1].PartCount);
  // The glow image beside the texture gives it a glow companion, counted with it.
  ASSERT_NE(nullptr, Paint->GlowMaterial);
  EXPECT_EQ("paint/ship_glow", Paint->GlowMaterial->Name);
  EXPECT_EQ(std::vector<std::string>({"paint/ship_glow.png"}),
            Paint->GlowMaterial->FindPass(0)->Samplers.Find("uTexDiffuse")->Sources);
  EXPECT_EQ(1, Paint->UseCount);
  EXPECT_EQ(1, Paint->GlowMaterial->UseCount);

  // A second model of the same texture shares the material and counts it too.
  TEngineModel* Other = Engine->Models->Load("ship2.bin");
  EXPECT_EQ(Paint, Other->Materials[0].Material);
  EXPECT_EQ(2, Paint->UseCount);
  delete Other;
  EXPECT_EQ(1, Paint->UseCount);
  // Clearing gives the count back (the material itself stays in the library).
  Ship->Clear();
  EXPECT_EQ(0, Paint->UseCount);
  EXPECT_EQ(0, Paint->GlowMaterial->UseCount);
  EXPECT_EQ(Paint, Engine->Materials->Find("paint/ship"));
}

}  // namespace
