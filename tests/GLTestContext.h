#pragma once
// A GL test program's context: SDL video, the OpenGL binding, one hidden
// window with a (compatibility) OpenGL context made current, the version
// loader for 3.0, and a plain graphics service in the global Graphics for
// resources to register with. Include it in one *GLTest.cpp and call
// InstallGLTestContext() from a namespace-scope initialiser.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "framework/Brix.h"
#include "framework/OpenGLBinding.h"

class TGLTestEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    OpenGLBindingStartup();
    Window = SDL_CreateWindow("GL test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(nullptr, Window) << SDL_GetError();
    Context = SDL_GL_CreateContext(Window);
    ASSERT_NE(nullptr, Context) << SDL_GetError();
    ASSERT_TRUE(LoadGLVersionForConfiguration(0x300)) << "needs OpenGL 3.0";
    Service = std::make_unique<TGraphics>();
    Graphics = Service.get();
  }
  void TearDown() override {
    // Resources left registered are freed with the service, while the
    // context still exists.
    Service.reset();
    Graphics = nullptr;
    if (Context) SDL_GL_DeleteContext(Context);
    if (Window) SDL_DestroyWindow(Window);
    // SDL and the GL library stay loaded until the process ends: the leak
    // checker can attribute the driver's own allocations (and apply its
    // suppressions) only to a library that is still loaded.
  }

private:
  SDL_Window* Window = nullptr;
  SDL_GLContext Context = nullptr;
  std::unique_ptr<TGraphics> Service;
};

inline bool InstallGLTestContext() {
  ::testing::AddGlobalTestEnvironment(new TGLTestEnvironment);
  return true;
}
