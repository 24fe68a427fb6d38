#pragma once
// Shared set-up of the engine tests: a graphics service in the global
// Graphics for resources to register with (tests without a GL context), and
// asset services in the global Assets: files from memory, or the build's own
// assets folder with the game's material library and shaders.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/BrixStream.h"
#include "engine/EngineCore.h"
#include "engine/EngineTrackMap.h"
#include "tests/TestSupport.h"

// Installs a fresh graphics service for the life of the object. Declare it
// before the objects under test: the service frees whatever is still
// registered when it goes.
class TTestGraphicsService {
public:
  TTestGraphicsService() : Saved(Graphics) { Graphics = &Service; }
  ~TTestGraphicsService() {
    // Resources still registered unregister from this service as they go.
    while (Service.First) delete Service.First;
    Graphics = Saved;
  }
  TTestGraphicsService(const TTestGraphicsService&) = delete;
  TTestGraphicsService& operator=(const TTestGraphicsService&) = delete;

  // The registered resources in registration order.
  std::vector<TGraphicsResource*> Resources() {
    std::vector<TGraphicsResource*> List;
    for (TGraphicsResource* Resource = Service.First; Resource; Resource = Resource->Next) List.push_back(Resource);
    return List;
  }

  TGraphics Service;

private:
  TGraphics* Saved;
};

// Files served from memory; every name asked for is recorded.
class TTestAssets : public TAssets {
public:
  bool AssetExists(const std::string& Name) override { return Files.count(Name) != 0; }
  int64_t GetAssetSize(const std::string& Name) override {
    auto It = Files.find(Name);
    return It == Files.end() ? 0 : int64_t(It->second.size());
  }
  std::unique_ptr<TStream> GetAssetStream(const std::string& Name) override {
    Opened.push_back(Name);
    auto It = Files.find(Name);
    if (It == Files.end()) return nullptr;
    return std::make_unique<TMemoryStream>(It->second);
  }
  void Add(const std::string& Name, const std::string& Text) { Files[Name] = std::vector<uint8_t>(Text.begin(), Text.end()); }

  std::map<std::string, std::vector<uint8_t>> Files;
  std::vector<std::string> Opened;
};

// Installs an asset service in the global Assets for the life of the object.
template <class TService>
class TInstalledAssets {
public:
  template <class... TArguments>
  explicit TInstalledAssets(TArguments&&... Arguments)
      : Service(std::forward<TArguments>(Arguments)...), Saved(Assets) {
    Assets = &Service;
  }
  ~TInstalledAssets() { Assets = Saved; }
  TInstalledAssets(const TInstalledAssets&) = delete;
  TInstalledAssets& operator=(const TInstalledAssets&) = delete;

  TService Service;

private:
  TAssets* Saved;
};

// The smallest library an engine can be built with.
inline const char* const MinimalMaterialLibrary = "material \"default\" { }";

// The memory assets with only the minimal library.
class TMinimalEngineAssets : public TInstalledAssets<TTestAssets> {
public:
  TMinimalEngineAssets() { Service.Add("materials.mtl", MinimalMaterialLibrary); }
};

// The build's assets folder, where the content tools put the game's files.
class TBuiltAssets : public TInstalledAssets<TSDLAssets> {
public:
  TBuiltAssets() : TInstalledAssets<TSDLAssets>((TestBinaryDir() / "assets").string()) {}
};

// An engine with the game's built track loaded, with a test graphics service
// and the build's assets installed while it lives: a suite's shared track.
struct TLoadedMoonTrack {
  TTestGraphicsService Service;
  TBuiltAssets Files;
  std::unique_ptr<TEngine> Engine;
  TLoadedMoonTrack() {
    Engine = std::make_unique<TEngine>();
    std::unique_ptr<TStream> Stream = Assets->GetAssetStream("moon_track.trk");
    if (!Stream) throw std::runtime_error("moon_track.trk is not in the build's assets");
    Engine->LoadTrackMap(Stream.release(), true);
  }
};
