#pragma once
// Helpers of the GL tests that compare what the GPU drew with a CPU
// composite: an RGBA8 image, an off-screen canvas that reads back top row
// first, frame comparison, texture read-back and entry-point replacement.
#include "framework/OpenGLBinding.h"
#include "graphics/BrixFrameBuffer.h"
#include "graphics/BrixTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct TImage {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  TImage() = default;
  TImage(int32_t W, int32_t H) : Width(W), Height(H), Pixels(size_t(W) * size_t(H) * 4, 0) {}
  uint8_t* At(int32_t x, int32_t y) { return Pixels.data() + (size_t(y) * size_t(Width) + size_t(x)) * 4; }
  const uint8_t* At(int32_t x, int32_t y) const {
    return Pixels.data() + (size_t(y) * size_t(Width) + size_t(x)) * 4;
  }
};

inline TImage FilledImage(int32_t Width, int32_t Height, const uint8_t (&Color)[4]) {
  TImage Frame(Width, Height);
  for (size_t i = 0; i < Frame.Pixels.size(); i += 4) std::memcpy(&Frame.Pixels[i], Color, 4);
  return Frame;
}

// An off-screen RGBA8 target with the viewport set to it, cleared to a
// background colour that is exact in 8 bits.
class TCanvas {
public:
  TCanvas(int32_t Width, int32_t Height, const uint8_t (&Background)[4])
      : Width(Width), Height(Height), Background(Background),
        Target(Width, Height, 1, false, false, false, false, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
               GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, false) {
    Target.Upload();
  }
  ~TCanvas() { Target.Unbind(); }
  void Begin() {
    Target.Bind();
    glViewport(0, 0, Width, Height);
    glClearColor(Background[0] / 255.0f, Background[1] / 255.0f, Background[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The frame with canvas row 0 (the top) first.
  TImage Read() {
    TImage Frame(Width, Height);
    std::vector<uint8_t> Rows(Frame.Pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, Rows.data());
    const size_t Stride = size_t(Width) * 4;
    for (int32_t y = 0; y < Height; ++y)
      std::memcpy(Frame.At(0, y), Rows.data() + size_t(Height - 1 - y) * Stride, Stride);
    return Frame;
  }

private:
  int32_t Width, Height;
  const uint8_t (&Background)[4];
  TFrameBufferObject Target;
};

// Largest channel difference over the frame; reports the first pixel beyond
// the tolerance.
inline int CompareFrames(const TImage& Actual, const TImage& Expected, int Tolerance, const std::string& What) {
  int Largest = 0;
  bool Reported = false;
  for (int32_t y = 0; y < Actual.Height; ++y)
    for (int32_t x = 0; x < Actual.Width; ++x)
      for (int c = 0; c < 4; ++c) {
        const int Difference = std::abs(int(Actual.At(x, y)[c]) - int(Expected.At(x, y)[c]));
        Largest = std::max(Largest, Difference);
        if (Difference > Tolerance && !Reported) {
          ADD_FAILURE() << What << ": pixel (" << x << ", " << y << ") channel " << c << " is "
                        << int(Actual.At(x, y)[c]) << ", expected " << int(Expected.At(x, y)[c]);
          Reported = true;
        }
      }
  return Largest;
}

inline std::vector<uint8_t> ReadTexture(const TTexture& Texture) {
  std::vector<uint8_t> Pixels(size_t(Texture.Width) * size_t(Texture.Height) * 4);
  glBindTexture(GL_TEXTURE_2D, Texture.Handle);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return Pixels;
}

// Replaces one GL entry point for the life of the guard.
template <class TEntry>
class TEntryGuard {
public:
  TEntryGuard(TEntry& Entry, TEntry Replacement) : Slot(Entry), Saved(Entry) { Entry = Replacement; }
  ~TEntryGuard() { Slot = Saved; }
  TEntryGuard(const TEntryGuard&) = delete;
  TEntryGuard& operator=(const TEntryGuard&) = delete;

private:
  TEntry& Slot;
  TEntry Saved;
};
