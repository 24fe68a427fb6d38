// trackbuilder OUTPUT_DIR [--seed N]: builds the moon track and writes
// "moon_track.trk" and every image it names into OUTPUT_DIR. The same seed
// always gives byte-identical files.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "tools/track/TrackCollision.h"
#include "tools/track/TrackFile.h"
#include "tools/track/TrackLighting.h"
#include "tools/track/TrackMesh.h"
#include "tools/track/TrackParallel.h"
#include "tools/track/TrackPath.h"
#include "tools/track/TrackRayTracer.h"
#include "tools/track/TrackRenderTree.h"
#include "tools/track/TrackTextures.h"

using namespace track;

namespace {

// Side in texels of each square light-map page; PackCharts, BakeLighting and BuildRenderTree all
// receive this one value, so the packed charts, the baked pages and the render tree's texture
// coordinates agree.
constexpr int LightMapPageSize = 1024;

// Wall seconds since Start, read from the monotonic clock so that clock changes do not affect it.
double Seconds(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trackbuilder OUTPUT_DIR [--seed N]\n");
    return 2;
  }
  const std::filesystem::path Output = argv[1];
  uint64_t Seed = 1;
  // A "--seed" counts only when a value follows it, and the last one wins; strtoull turns text
  // that is not a number into 0.
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seed") == 0) Seed = std::strtoull(argv[i + 1], nullptr, 10);
  try {
    const auto Start = std::chrono::steady_clock::now();
    std::filesystem::create_directories(Output);
    // Timings are printed only when the variable is set, whatever its value.
    const bool Verbose = std::getenv("TRACKBUILDER_TIMES") != nullptr;
    // Wall time and the processor time of all threads so far (the machine
    // may be shared: the second figure is the one to compare).
    auto Phase = [&](const char* Name) {
      if (Verbose)
        std::fprintf(stderr, "%6.2f s  %6.2f s cpu  %s\n", Seconds(Start), double(std::clock()) / CLOCKS_PER_SEC, Name);
    };
    // Each stage reads only the results of earlier stages, so this order must stay: the lighting
    // needs the packed mesh and its tracer, and the render tree and collision need the mesh.
    const TrackLayout Layout;
    Phase("layout");
    const TrackTerrain Terrain(Layout, Seed);
    Phase("terrain");
    TrackMesh Mesh = BuildTrackMesh(Layout, Terrain);
    Phase("mesh");
    // The page count returned here sizes the baked light and deluxe maps and the loops over them
    // below.
    const int Pages = PackCharts(Mesh, LightMapPageSize);
    // The lighting traces the track's own shadows against its surfaces.
    const TrackRayTracer Tracer(Mesh);
    Phase("ray tracer");
    const TTracedTrackLight Light(Layout, Tracer);
    const TrackLighting Lighting = BakeLighting(Mesh, Pages, LightMapPageSize, Layout, Terrain, Light);
    Phase("lighting");
    const TrackRenderTree Render = BuildRenderTree(Mesh, LightMapPageSize);
    Phase("render tree");
    const TrackCollision Collision = BuildCollision(Mesh);
    Phase("collision");
    const TrackPath Path = BuildPath(Layout);
    // Taken before textures and encoding, so the report can give geometry time apart from the
    // total.
    const double GeometryTime = Seconds(Start);

    // Images: encode everything in parallel, then write.
    std::vector<NamedImage> Images = BuildTrackTextures(Seed);
    Phase("textures");
    // Layout: every texture first, then a light map and a deluxe map for each page. With 5
    // textures, page 1 has its light map at 5 + 2 = 7 and its deluxe map at 8, which is exactly
    // how the loop below reads Encoded back.
    std::vector<const Image*> ToEncode;
    for (const NamedImage& i : Images) ToEncode.push_back(&i.Pixels);
    for (int p = 0; p < Pages; ++p) {
      ToEncode.push_back(&Lighting.LightMaps[size_t(p)]);
      ToEncode.push_back(&Lighting.DeluxeMaps[size_t(p)]);
    }
    std::vector<std::vector<uint8_t>> Encoded(ToEncode.size());
    // Encoded is sized up front and each task writes only its own slot, so the tasks share no
    // state.
    ParallelFor(int(ToEncode.size()), [&](int i) { Encoded[size_t(i)] = EncodePNG(*ToEncode[size_t(i)]); });
    Phase("encoding");

    // The contents hold pointers to the locals above, which stay alive until the track is encoded;
    // the two empty vectors are filled just below.
    TrackFileContents Contents{&Layout, &Mesh, &Render, &Lighting, &Collision, &Path, {}, {}};
    for (int p = 0; p < Pages; ++p) {
      Contents.LightMapFiles.push_back(Encoded[Images.size() + 2 * size_t(p)]);
      Contents.DeluxeMapFiles.push_back(Encoded[Images.size() + 2 * size_t(p) + 1]);
    }
    const std::vector<uint8_t> Track = EncodeTrackFile(Contents);
    WriteFileBytes((Output / "moon_track.trk").string(), Track);
    // Only the textures become files of their own; the encoded light and deluxe maps travel inside
    // the track file.
    for (size_t i = 0; i < Images.size(); ++i) WriteFileBytes((Output / Images[i].FileName).string(), Encoded[i]);

    size_t Drawn = 0;
    for (const RenderBuffer& b : Render.Buffers) Drawn += b.TriangleTags.size();
    std::printf("moon_track.trk: %.2f km, %zu bytes; %zu drawn triangles in %zu buffers, %d leaves; "
                "%zu collision triangles, %zu tree nodes; %d light-map pages; %zu probes, %zu cells; "
                "%zu path points, %zu spawn planes; geometry %.2f s, total %.2f s\n",
                Layout.Length() / 1000, Track.size(), Drawn, Render.Buffers.size(), Render.LeafCount,
                Collision.Triangles.size(), Collision.Tree.size(), Pages, Lighting.Probes.size(),
                Lighting.Cells.size(), Path.Points.size(), Path.Spawns.size(), GeometryTime, Seconds(Start));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trackbuilder: %s\n", e.what());
    // Any exception from any stage gives exit code 1, while a usage error gives 2.
    return 1;
  }
}
