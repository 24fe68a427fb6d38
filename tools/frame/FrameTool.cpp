// racegame_frame: renders frames of the built track with ships through the
// game's whole pipeline into PNG files, without a player (run it under Xvfb
// or on any display).
//
//   racegame_frame [options] OUTPUT.png     one frame
//   racegame_frame [options] --all FOLDER   every named camera as FOLDER/<name>.png
//   racegame_frame --golden FOLDER          the renderer tests' golden images
//
// Options: --assets FOLDER (default: "assets" beside the tool's build tree),
// --size WxH (default 1280x720), --camera grid|midlap|tunnel (default grid),
// --eye X,Y,Z --target X,Y,Z [--fov DEGREES] for a camera of one's own,
// --scale N to reduce the image N times.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "tools/frame/FrameGolden.h"
#include "tools/frame/FrameScene.h"

namespace {

bool ParseVector(const char* Text, TVector3& Out) {
  return std::sscanf(Text, "%f,%f,%f", &Out.X, &Out.Y, &Out.Z) == 3;
}

int Usage() {
  std::fprintf(stderr,
               "usage: racegame_frame [--assets DIR] [--size WxH] [--camera NAME | --eye X,Y,Z --target X,Y,Z "
               "[--fov DEG]] [--scale N] (OUTPUT.png | --all DIR)\n       racegame_frame [--assets DIR] --golden DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string AssetsFolder =
      (std::filesystem::path(argv[0]).parent_path().parent_path() / "assets").string();
  int Width = 1280, Height = 720, Scale = 1;
  std::string CameraName = "grid", Output, AllFolder, GoldenFolder;
  TFrameCamera Custom;
  bool HasEye = false, HasTarget = false;
  for (int i = 1; i < argc; ++i) {
    const std::string Argument = argv[i];
    const bool HasValue = i + 1 < argc;
    if (Argument == "--assets" && HasValue) {
      AssetsFolder = argv[++i];
    } else if (Argument == "--size" && HasValue) {
      if (std::sscanf(argv[++i], "%dx%d", &Width, &Height) != 2 || Width < 16 || Height < 16) return Usage();
    } else if (Argument == "--camera" && HasValue) {
      CameraName = argv[++i];
    } else if (Argument == "--eye" && HasValue) {
      HasEye = ParseVector(argv[++i], Custom.Eye);
    } else if (Argument == "--target" && HasValue) {
      HasTarget = ParseVector(argv[++i], Custom.Target);
    } else if (Argument == "--fov" && HasValue) {
      Custom.FieldOfView = float(std::atof(argv[++i]));
    } else if (Argument == "--scale" && HasValue) {
      Scale = std::max(1, std::atoi(argv[++i]));
    } else if (Argument == "--all" && HasValue) {
      AllFolder = argv[++i];
    } else if (Argument == "--golden" && HasValue) {
      GoldenFolder = argv[++i];
    } else if (!Argument.empty() && Argument[0] != '-' && Output.empty()) {
      Output = Argument;
    } else {
      return Usage();
    }
  }
  if (Output.empty() && AllFolder.empty() && GoldenFolder.empty()) return Usage();
  if (HasEye != HasTarget) return Usage();
  try {
    if (!GoldenFolder.empty()) {
      WriteGoldenFrames(AssetsFolder, GoldenFolder);
      return 0;
    }
    TFrameScene Scene(Width, Height, AssetsFolder);
    const auto Draw = [&](const TFrameCamera& Camera, const std::string& Path) {
      Scene.Render(Camera);
      TFrameImage Image = Scene.ReadFrame();
      if (Scale > 1) Image = DownscaleFrame(Image, Scale);
      WriteFramePNG(Path, Image);
      std::printf("%s: eye (%.1f, %.1f, %.1f) target (%.1f, %.1f, %.1f)\n", Path.c_str(), Camera.Eye.X, Camera.Eye.Y,
                  Camera.Eye.Z, Camera.Target.X, Camera.Target.Y, Camera.Target.Z);
    };
    if (!AllFolder.empty()) {
      std::filesystem::create_directories(AllFolder);
      for (const std::string& Name : TFrameScene::CameraNames()) {
        TFrameCamera Camera;
        if (Scene.NamedCamera(Name, Camera)) Draw(Camera, (std::filesystem::path(AllFolder) / (Name + ".png")).string());
      }
      return 0;
    }
    TFrameCamera Camera = Custom;
    if (!HasEye && !Scene.NamedCamera(CameraName, Camera)) {
      std::fprintf(stderr, "racegame_frame: no camera \"%s\" on this track\n", CameraName.c_str());
      return 1;
    }
    Draw(Camera, Output);
    return 0;
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "racegame_frame: %s\n", Error.what());
    return 1;
  }
}
