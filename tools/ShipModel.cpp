// Build-time content tool: the player's racer.
//
//   shipmodel ASSETS_FOLDER
//
// Writes "ship2.mdl" (one material "ship2" drawing "ship2.png", one part per
// named object), its albedo atlas "ship2.png" and "ship2_glow.png", the
// emissive companion the material library picks up for the glow pass. The
// output depends on nothing but this program, so every build writes the same
// bytes.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "tools/ModelWriter.h"
#include "tools/ShipDesign.h"

namespace {

TModelVec3 F(const ship::TVec3& v) { return {float(v.X), float(v.Y), float(v.Z)}; }

TModelVertex Vertex(const ship::TCorner& c) {
  TModelVertex v{};
  const TModelVec3 p = F(c.Position), n = F(c.Normal), t = F(c.Tangent);
  v.Position[0] = p.X, v.Position[1] = p.Y, v.Position[2] = p.Z;
  v.TangentSpace[0] = EncodeNormalComponent(n.X);
  v.TangentSpace[1] = EncodeNormalComponent(n.Y);
  v.TangentSpace[2] = EncodeNormalComponent(n.Z);
  v.TangentSpace[3] = EncodeTangentAngle(n, t);
  std::memset(v.Color, 255, 4);
  v.TexCoord[0] = float(c.U);
  v.TexCoord[1] = float(c.V);
  return v;
}

TModelFile ShipFile(const ship::TShipMesh& Mesh) {
  TModelFile File;
  TModelMaterial Material{"ship2", "ship2.png", {}};
  std::vector<TModelVec3> AllPoints;
  // Triangles arrive grouped by object; each object becomes one part (and one
  // mesh of its object), split further only at the buffer limit.
  size_t i = 0;
  while (i < Mesh.Triangles.size()) {
    const std::string& Name = Mesh.Charts[size_t(Mesh.Triangles[i].Chart)].Object;
    TModelObject Object;
    Object.Name = Name;
    std::vector<TModelVec3> Points;
    while (i < Mesh.Triangles.size() && Mesh.Charts[size_t(Mesh.Triangles[i].Chart)].Object == Name) {
      if (File.Buffers.empty() || File.Buffers.back().Vertices.size() / 3 >= size_t(ModelMaxTrianglesPerBuffer))
        File.Buffers.emplace_back();
      TModelVertexBuffer& Buffer = File.Buffers.back();
      const int32_t BufferIndex = int32_t(File.Buffers.size() - 1);
      const int32_t Triangle = int32_t(Buffer.Vertices.size() / 3);
      if (Material.Parts.empty() || Material.Parts.back().VertexBuffer != BufferIndex ||
          Object.Meshes.empty() || Object.Meshes.back().Index != int32_t(Material.Parts.size() - 1)) {
        Object.Meshes.push_back({int32_t(Material.Parts.size()), {}, {}});
        Material.Parts.push_back({BufferIndex, Triangle, 0});
      }
      for (const ship::TCorner& c : Mesh.Triangles[i].Corner) {
        Buffer.Triangles.push_back(int32_t(Buffer.Vertices.size()));
        Buffer.Vertices.push_back(Vertex(c));
        Points.push_back(F(c.Position));
      }
      Material.Parts.back().TriangleCount++;
      ++i;
    }
    Object.Box = BoxOfPoints(Points);
    Object.Sphere = SphereOfPoints(Points);
    for (TModelObjectMesh& ObjectMesh : Object.Meshes) {
      ObjectMesh.Box = Object.Box;
      ObjectMesh.Sphere = Object.Sphere;
    }
    File.Objects.push_back(std::move(Object));
    AllPoints.insert(AllPoints.end(), Points.begin(), Points.end());
  }
  File.Materials.push_back(std::move(Material));
  File.Box = BoxOfPoints(AllPoints);
  File.Sphere = SphereOfPoints(AllPoints);
  BuildSphereTree(AllPoints, 8, File.SphereTreeNodes, File.SphereTreeIndices);
  File.Hull = BuildConvexHull(AllPoints);
  return File;
}

// Writes an RGBA8 atlas as RGBA (the albedo, whose alpha is the glowing
// share) or as RGB (the glow image, opaque).
bool WritePNG(const std::filesystem::path& Path, int32_t Size, const std::vector<uint8_t>& Pixels, bool Alpha) {
  png_image Png;
  std::memset(&Png, 0, sizeof(Png));
  Png.version = PNG_IMAGE_VERSION;
  Png.width = uint32_t(Size);
  Png.height = uint32_t(Size);
  Png.format = Alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const size_t Channels = Alpha ? 4 : 3;
  std::vector<uint8_t> Rgb(size_t(Size) * size_t(Size) * Channels);
  for (size_t i = 0; i < Rgb.size() / Channels; ++i) std::memcpy(&Rgb[i * Channels], &Pixels[i * 4], Channels);
  const std::string Temporary = Path.string() + ".tmp";
  if (!png_image_write_to_file(&Png, Temporary.c_str(), 0, Rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "shipmodel: cannot write %s: %s\n", Path.string().c_str(), Png.message);
    return false;
  }
  std::error_code Error;
  std::filesystem::rename(Temporary, Path, Error);
  return !Error;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount != 2) {
    std::fprintf(stderr, "usage: shipmodel ASSETS_FOLDER\n");
    return 2;
  }
  const std::filesystem::path Folder = Arguments[1];
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error) {
    std::fprintf(stderr, "shipmodel: cannot create %s\n", Folder.string().c_str());
    return 1;
  }
  const ship::TShipMesh Mesh = ship::BuildShipMesh(1024);
  const TModelFile File = ShipFile(Mesh);
  const ship::TShipImages Images = ship::PaintShip(Mesh);
  if (!WriteModelFile((Folder / "ship2.mdl").string(), File)) {
    std::fprintf(stderr, "shipmodel: cannot write %s\n", (Folder / "ship2.mdl").string().c_str());
    return 1;
  }
  if (!WritePNG(Folder / "ship2.png", Images.Size, Images.Albedo, true) ||
      !WritePNG(Folder / "ship2_glow.png", Images.Size, Images.Glow, false))
    return 1;
  return 0;
}
