#pragma once
// Small image files made in memory for the texture tests.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"

// Deterministic bytes (a 32-bit LCG), so failures reproduce.
inline std::vector<uint8_t> TestBytes(size_t Count, uint32_t Seed) {
  std::vector<uint8_t> Result(Count);
  for (uint8_t& Byte : Result) {
    Seed = Seed * 1664525u + 1013904223u;
    Byte = uint8_t(Seed >> 24);
  }
  return Result;
}

// RGBA8 pixels with every alpha 255.
inline std::vector<uint8_t> OpaqueTestPixels(int32_t Width, int32_t Height, uint32_t Seed) {
  std::vector<uint8_t> Pixels = TestBytes(size_t(Width) * size_t(Height) * 4, Seed);
  for (size_t i = 3; i < Pixels.size(); i += 4) Pixels[i] = 255;
  return Pixels;
}

// An uncompressed 32-bit true-colour TGA, rows stored from the top.
inline std::vector<uint8_t> MakeTGA(int32_t Width, int32_t Height, const std::vector<uint8_t>& RGBA) {
  std::vector<uint8_t> File = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               uint8_t(Width), uint8_t(Width >> 8), uint8_t(Height), uint8_t(Height >> 8),
                               32, 0x28};
  for (size_t i = 0; i + 3 < RGBA.size(); i += 4) {
    File.push_back(RGBA[i + 2]);
    File.push_back(RGBA[i + 1]);
    File.push_back(RGBA[i]);
    File.push_back(RGBA[i + 3]);
  }
  return File;
}

// An RGBA PNG written by libpng.
inline std::vector<uint8_t> MakePNG(int32_t Width, int32_t Height, const std::vector<uint8_t>& RGBA) {
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.version = PNG_IMAGE_VERSION;
  Image.width = uint32_t(Width);
  Image.height = uint32_t(Height);
  Image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t Size = 0;
  if (!png_image_write_to_memory(&Image, nullptr, &Size, 0, RGBA.data(), 0, nullptr)) return {};
  std::vector<uint8_t> File(Size);
  if (!png_image_write_to_memory(&Image, File.data(), &Size, 0, RGBA.data(), 0, nullptr)) return {};
  File.resize(Size);
  return File;
}

// A PNG whose signature and header are sound but whose image data is not a
// zlib stream: it passes a header check and fails to decode.
inline std::vector<uint8_t> MakeCorruptPNG(int32_t Width, int32_t Height) {
  std::vector<uint8_t> File = MakePNG(Width, Height, std::vector<uint8_t>(size_t(Width) * size_t(Height) * 4, 7));
  File.resize(33);  // signature and IHDR
  auto Chunk = [&File](const char* Type, const std::vector<uint8_t>& Data) {
    const uint32_t Length = uint32_t(Data.size());
    for (int Shift = 24; Shift >= 0; Shift -= 8) File.push_back(uint8_t(Length >> Shift));
    std::vector<uint8_t> Body(Type, Type + 4);
    Body.insert(Body.end(), Data.begin(), Data.end());
    File.insert(File.end(), Body.begin(), Body.end());
    const uint32_t Crc = uint32_t(crc32(0, Body.data(), uInt(Body.size())));
    for (int Shift = 24; Shift >= 0; Shift -= 8) File.push_back(uint8_t(Crc >> Shift));
  };
  Chunk("IDAT", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  Chunk("IEND", {});
  return File;
}

// A memory stream that reports its destruction.
class TTrackedStream : public TMemoryStream {
public:
  TTrackedStream(std::vector<uint8_t> Data, bool* Destroyed) : TMemoryStream(std::move(Data)), Flag(Destroyed) {
    *Flag = false;
  }
  ~TTrackedStream() override { *Flag = true; }

private:
  bool* Flag;
};

// The assets service as the game sees it, serving files from memory.
class TMemoryAssets : public TAssets {
public:
  bool AssetExists(const std::string& Name) override { return Files.count(Name) != 0; }
  int64_t GetAssetSize(const std::string& Name) override {
    auto It = Files.find(Name);
    return It == Files.end() ? 0 : int64_t(It->second.size());
  }
  std::unique_ptr<TStream> GetAssetStream(const std::string& Name) override {
    auto It = Files.find(Name);
    if (It == Files.end()) return nullptr;
    return std::make_unique<TMemoryStream>(It->second);
  }
  std::map<std::string, std::vector<uint8_t>> Files;
};

// An application that keeps what is logged as errors ("Tag: Message").
class TRecordingApplication : public TApplication {
public:
  TRecordingApplication() : TApplication(nullptr) {}
  void LogError(const std::string& Tag, const std::string& Message) override { Errors.push_back(Tag + ": " + Message); }
  std::vector<std::string> Errors;
};
