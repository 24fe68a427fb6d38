/*
 * Renders each camera named by the scene, built on the given assets folder, at the golden size.
 * Each frame is reduced GoldenScale times and written as "<camera>.png" in Folder, and each path
 * is printed.
 */
#include "tools/frame/FrameGolden.h"

#include <cstdio>
#include <filesystem>

#include "framework/Exception.h"
#include "tools/frame/FrameScene.h"

void WriteGoldenFrames(const std::string& AssetsFolder, const std::string& Folder) {
  std::filesystem::create_directories(Folder);
  TFrameScene Scene(GoldenWidth, GoldenHeight, AssetsFolder);
  for (const std::string& Name : TFrameScene::CameraNames()) {
    TFrameCamera Camera;
    // A camera that can't be placed throws, so no images are written for it or for the cameras
    // after it.
    if (!Scene.NamedCamera(Name, Camera)) throw Exception("no camera " + Name);
    Scene.Render(Camera);
    const std::string Path = (std::filesystem::path(Folder) / (Name + ".png")).string();
    // 640 x 360 reduced 4 times gives 160 x 90 images.
    WriteFramePNG(Path, DownscaleFrame(Scene.ReadFrame(), GoldenScale));
    std::printf("%s\n", Path.c_str());
  }
}
