#pragma once
// Shared set-up of the engine tests that need no GL context: a graphics
// service in the global Graphics for resources to register with, and a look
// at what is registered.
#include <cstdint>
#include <vector>

#include "framework/Brix.h"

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
