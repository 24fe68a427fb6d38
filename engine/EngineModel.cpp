#include "engine/EngineModel.h"

#include <algorithm>
#include <memory>

#include "engine/EngineChunkStream.h"
#include "engine/EngineCore.h"
#include "engine/EngineMaterial.h"
#include "framework/Brix.h"

namespace {

const TEngineChunkContainerKind ModelFileKind{"mdl", "Invalid model file signature", "Invalid model file version",
                                              "Model file without chunks",
                                              &RaiseEngineChunkContainerError<EEngineModelLoad>};

// Name with its extension (the text from the last '.' of the last path
// element) replaced by Extension.
std::string ChangeFileExtension(const std::string& Name, const std::string& Extension) {
  const size_t Dot = Name.find_last_of("./\\:");
  if (Dot == std::string::npos || Name[Dot] != '.') return Name + Extension;
  return Name.substr(0, Dot) + Extension;
}

// Bytes still unread in a chunk.
int64_t Remaining(TStream& Stream) { return Stream.GetSize() - Stream.GetPosition(); }

// Count records stored exactly as the array's elements lie in memory; the
// caller has checked that they fit the chunk.
template <class T>
std::vector<T> ReadRecords(TStream& Stream, int32_t Count) {
  std::vector<T> Records(static_cast<size_t>(Count));
  if (Count > 0) ReadStreamBuffer(Stream, Records.data(), uint32_t(int64_t(Count) * int64_t(sizeof(T))));
  return Records;
}

TSphere ReadSphere(TStream& Stream) {
  TSphere Sphere;
  Sphere.Center = ReadStreamVector3(Stream);
  Sphere.Radius = ReadStreamFloat(Stream);
  return Sphere;
}

TAABB ReadBox(TStream& Stream) {
  TAABB Box;
  Box.Min = ReadStreamVector3(Stream);
  Box.Max = ReadStreamVector3(Stream);
  return Box;
}

// The engine's material library; none without an engine.
TEngineMaterials* MaterialsOf(TEngine* Engine) { return Engine ? Engine->Materials.get() : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// TEngineModels

TEngineModels::TEngineModels(TEngine* Engine) : Engine(Engine) {}

TEngineModels::~TEngineModels() {
  while (!Items.empty()) delete Items.front();
  NameMap.Clear();
}

TEngineModel* TEngineModels::Load(const std::string& Name) {
  if (TEngineModel* Cached = NameMap.GetObject<TEngineModel>(Name)) return Cached;
  if (!Assets) return nullptr;
  std::unique_ptr<TStream> Stream = Assets->GetAssetStream(ChangeFileExtension(Name, ".mdl"));
  if (!Stream) return nullptr;
  // The model joins the list at once (the list owns it, also when the load
  // fails); only a model that loaded is entered under its name.
  auto* Model = new TEngineModel(Engine, this);
  Model->Name = Name;
  Model->LoadFromStream(Stream.get(), false);
  NameMap.AddObject(Name, Model);
  return Model;
}

void TEngineModels::Upload() {
  for (TEngineModel* Model : Items) Model->Upload();
}

void TEngineModels::Unload() {
  for (TEngineModel* Model : Items) Model->Unload();
}

// ---------------------------------------------------------------------------
// TEngineModel

TEngineModel::TEngineModel(TEngine* Engine, TEngineModels* Models) : Engine(Engine), Models(Models) {
  Models->Items.push_back(this);
}

TEngineModel::~TEngineModel() {
  Clear();
  if (Models->NameMap.GetObject<TEngineModel>(Name) == this) Models->NameMap.Delete(Name);
  auto& Items = Models->Items;
  Items.erase(std::remove(Items.begin(), Items.end(), this), Items.end());
}

void TEngineModel::Clear() {
  // Each instance removes itself from the list as it is freed.
  while (!Instances.empty()) delete Instances.front();
  BoundingSphere = TSphere{};
  BoundingBox = TAABB{};
  for (TEngineModelMaterial& Material : Materials)
    if (Material.Material) {
      Material.Material->DecUseCount();
      Material.Material = nullptr;
    }
  Materials.clear();
  MaterialCount = 0;
  Objects.clear();
  ObjectCount = 0;
  CollisionSphereTreeNodes.clear();
  CollisionSphereTreeNodeCount = 0;
  CollisionSphereTreeIndices.clear();
  CollisionSphereTreeIndexCount = 0;
  ConvexHullTriangles.clear();
  ConvexHullTriangleCount = 0;
  VertexBufferObjects.clear();
  VertexBufferObjectCount = 0;
}

void TEngineModel::LoadFromStream(TStream* Stream, bool FreeStream) {
  Clear();
  if (!Stream) return;
  // The container empties its directory and frees the stream (when asked)
  // however the load ends; each chunk stream is freed before the next opens.
  TEngineChunkContainer Container(Stream, FreeStream, ModelFileKind);
  // The bounds are one small read; the other chunks are decoded in many small
  // reads and are copied into memory first.
  ReadBounds(*Container.OpenChunk("BOVO", false));
  ReadMaterials(*Container.OpenChunk("MATE", true));
  ReadVertexBuffers(*Container.OpenChunk("VBOS", true));
  // Parts name their buffers, which are known only now.
  for (const TEngineModelMaterial& Material : Materials)
    for (const TEngineVertexBufferObjectPart& Part : Material.Parts) {
      if (Part.VertexBufferIndex < 0 || Part.VertexBufferIndex >= VertexBufferObjectCount)
        throw EEngineModelLoad("Model part of a missing vertex buffer");
      if (int64_t(Part.FirstIndex) + Part.IndexCount > VertexBufferObjects[size_t(Part.VertexBufferIndex)]->IndexCount)
        throw EEngineModelLoad("Model part past the end of its vertex buffer");
    }
  ReadObjects(*Container.OpenChunk("OBJS", true));
  ReadSphereTree(*Container.OpenChunk("COST", true));
  ReadHull(*Container.OpenChunk("HULL", true));
  for (const TEngineModelMaterial& Material : Materials)
    if (Material.Material) Material.Material->Prepare();
}

void TEngineModel::ReadBounds(TStream& Chunk) {
  BoundingSphere = ReadSphere(Chunk);
  BoundingBox = ReadBox(Chunk);
}

void TEngineModel::ReadMaterials(TStream& Chunk) {
  TEngineMaterials* Library = MaterialsOf(Engine);
  TEngineMaterial* Base = Library ? Library->FindBase("model_default") : nullptr;
  // A material is at least its two string lengths and its part count.
  const int32_t Count = ReadStreamCount(Chunk, 12);
  Materials.reserve(size_t(Count));
  for (int32_t i = 0; i < Count; ++i) {
    TEngineModelMaterial Material;
    Material.Name = ReadStreamString(Chunk);
    Material.TextureFileName = ReadStreamString(Chunk);
    const int32_t PartCount = ReadStreamCount(Chunk, 12);
    Material.Parts.reserve(size_t(PartCount));
    for (int32_t p = 0; p < PartCount; ++p) {
      const int32_t Buffer = ReadStreamInt32(Chunk);
      const int64_t FirstTriangle = ReadStreamInt32(Chunk);
      const int64_t TriangleCount = ReadStreamInt32(Chunk);
      // Runs are stored in triangles; anything that cannot be a run of a
      // buffer (negative, or beyond the largest buffer) is refused before
      // it is multiplied out.
      if (FirstTriangle < 0 || TriangleCount < 0 || FirstTriangle + TriangleCount > EngineVertexBufferMaxTriangles)
        throw EEngineModelLoad("Model part past the end of its vertex buffer");
      Material.Parts.push_back({Buffer, int32_t(FirstTriangle * 3), int32_t(TriangleCount * 3)});
    }
    Material.PartCount = PartCount;
    // The material is the texture's own, derived from "model_default" and
    // named after the texture file without its extension; a file name that
    // is only an extension gives none (the parts are then not drawn).
    const std::string TextureName = ChangeFileExtension(Material.TextureFileName, "");
    if (!TextureName.empty() && Library) {
      Material.Material = Library->GetTextureMaterial(TextureName, Material.TextureFileName, Base, "uTexDiffuse");
      if (Material.Material) Material.Material->IncUseCount();
    }
    Materials.push_back(std::move(Material));
    MaterialCount = int32_t(Materials.size());
  }
}

void TEngineModel::ReadVertexBuffers(TStream& Chunk) {
  // A buffer is at least its triangle count; a triangle is three vertices
  // and three indices.
  const int32_t Count = ReadStreamCount(Chunk, 4);
  VertexBufferObjects.reserve(size_t(Count));
  for (int32_t b = 0; b < Count; ++b) {
    const int32_t Triangles = ReadStreamCount(Chunk, 3 * int64_t(sizeof(TEngineVertex)) + 3 * 4);
    const int32_t Vertices = 3 * Triangles;  // at most the chunk's size / 36
    const std::string Capacity = EngineVertexBufferCapacityError(Vertices, Triangles);
    if (!Capacity.empty()) throw EEngineModelLoad(Capacity);
    auto Buffer = std::make_unique<TEngineVertexBufferObject>(Engine, false, false, Vertices, Vertices);
    Buffer->TriangleCount = Triangles;
    // Every triangle has vertices of its own: vertex i gets index i.
    std::vector<TEngineVertex> Stored(static_cast<size_t>(Vertices));
    if (Vertices > 0) ReadStreamBuffer(Chunk, Stored.data(), uint32_t(Stored.size() * sizeof(TEngineVertex)));
    for (const TEngineVertex& Vertex : Stored) Buffer->AddIndex(Buffer->AddVertex(Vertex));
    std::vector<int32_t> Indices(static_cast<size_t>(Vertices));
    if (Vertices > 0) ReadStreamBuffer(Chunk, Indices.data(), uint32_t(Indices.size() * 4));
    Buffer->Triangles.resize(size_t(Triangles));
    for (int32_t t = 0; t < Triangles; ++t) {
      TEngineVertexBufferObjectTriangle& Triangle = Buffer->Triangles[size_t(t)];
      for (int k = 0; k < 3; ++k) {
        const int32_t Index = Indices[size_t(t) * 3 + size_t(k)];
        if (Index < 0 || Index >= Vertices) throw EEngineModelLoad("Model triangle with a vertex outside its buffer");
        Triangle.Indices[k] = Index;
      }
      Triangle.Tag = -1;
    }
    Buffer->Finish();
    VertexBufferObjects.push_back(std::move(Buffer));
    VertexBufferObjectCount = int32_t(VertexBufferObjects.size());
  }
}

void TEngineModel::ReadObjects(TStream& Chunk) {
  // An object is at least its name length, sphere, box and mesh count.
  const int32_t Count = ReadStreamCount(Chunk, 4 + 16 + 24 + 4);
  Objects.reserve(size_t(Count));
  for (int32_t i = 0; i < Count; ++i) {
    TEngineModelObject Object;
    Object.Name = ReadStreamString(Chunk);
    Object.BoundingSphere = ReadSphere(Chunk);
    Object.BoundingBox = ReadBox(Chunk);
    const int32_t MeshCount = ReadStreamCount(Chunk, 44);
    Object.Meshes.resize(size_t(MeshCount));
    for (TEngineModelObjectMesh& Mesh : Object.Meshes) {
      Mesh.Index = ReadStreamInt32(Chunk);
      Mesh.BoundingSphere = ReadSphere(Chunk);
      Mesh.BoundingBox = ReadBox(Chunk);
    }
    Object.MeshCount = MeshCount;
    Objects.push_back(std::move(Object));
    ObjectCount = int32_t(Objects.size());
  }
}

void TEngineModel::ReadSphereTree(TStream& Chunk) {
  const int64_t NodeCount = ReadStreamInt32(Chunk);
  const int64_t IndexCount = ReadStreamInt32(Chunk);
  // Both lists follow the two counts; together they must fit the chunk.
  if (NodeCount < 0 || IndexCount < 0 ||
      NodeCount * int64_t(sizeof(TEngineModelCollisionSphereTreeNode)) + IndexCount * 4 > Remaining(Chunk))
    throw EEngineChunkStream("Stream read error");
  CollisionSphereTreeNodes = ReadRecords<TEngineModelCollisionSphereTreeNode>(Chunk, int32_t(NodeCount));
  CollisionSphereTreeNodeCount = int32_t(NodeCount);
  CollisionSphereTreeIndices = ReadRecords<int32_t>(Chunk, int32_t(IndexCount));
  CollisionSphereTreeIndexCount = int32_t(IndexCount);
}

void TEngineModel::ReadHull(TStream& Chunk) {
  const int32_t Count = ReadStreamCount(Chunk, int64_t(sizeof(TEngineModelConvexHullTriangle)));
  ConvexHullTriangles = ReadRecords<TEngineModelConvexHullTriangle>(Chunk, Count);
  ConvexHullTriangleCount = Count;
}

void TEngineModel::Upload() {
  for (const auto& Buffer : VertexBufferObjects) Buffer->Upload();
}

void TEngineModel::Unload() {
  for (const auto& Buffer : VertexBufferObjects) Buffer->Unload();
}

TEngineModelInstance* TEngineModel::CreateInstance() { return new TEngineModelInstance(Engine, this); }

// ---------------------------------------------------------------------------
// TEngineModelInstance

TEngineModelInstance::TEngineModelInstance(TEngine* Engine, TEngineModel* Model)
    : Engine(Engine),
      Model(Model),
      PreviousTransform(Matrix4x4Identity),
      Transform(Matrix4x4Identity),
      InterpolatedTransform(Matrix4x4Identity) {
  Model->Instances.push_back(this);
}

TEngineModelInstance::~TEngineModelInstance() {
  auto& Instances = Model->Instances;
  Instances.erase(std::remove(Instances.begin(), Instances.end(), this), Instances.end());
}

void TEngineModelInstance::StorePreviousState() {
  PreviousTransform = Transform;
  PreviousColor = Color;
}

void TEngineModelInstance::Interpolate(double Alpha) {
  const float t = static_cast<float>(Alpha);
  InterpolatedTransform = Matrix4x4Slerp(PreviousTransform, Transform, t);
  InterpolatedColor = Vector4Lerp(PreviousColor, Color, t);
  UpdateBounds();
}

void TEngineModelInstance::UpdateBounds() {
  BoundingBox = AABBTransform(Model->BoundingBox, InterpolatedTransform);
  BoundingSphere = SphereTransform(Model->BoundingSphere, InterpolatedTransform);
}
