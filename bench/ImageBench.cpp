// Inflate against zlib and PNG decoding against libpng, side by side.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/BrixImagePNG.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An RGBA picture: "photo" is smooth colour with noise, "sprite" is flat
// shapes with transparent surroundings, as game art is.
Bytes MakePicture(bool Photo, uint32_t W, uint32_t H) {
  std::mt19937 rng(1);
  Bytes p(size_t(W) * H * 4);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* o = &p[(size_t(y) * W + x) * 4];
      if (Photo) {
        const double fx = x / double(W), fy = y / double(H);
        o[0] = uint8_t(127 + 120 * std::sin(fx * 9 + fy * 3) + rng() % 8);
        o[1] = uint8_t(127 + 120 * std::sin(fy * 7 - fx * 2) + rng() % 8);
        o[2] = uint8_t(127 + 120 * std::cos((fx + fy) * 5) + rng() % 8);
        o[3] = 255;
      } else {
        const uint32_t cell = ((x / 64) * 7 + (y / 64) * 3) % 5;
        const bool inside = (x % 64 - 32) * (x % 64 - 32) + (y % 64 - 32) * (y % 64 - 32) < 28 * 28;
        o[0] = uint8_t(cell * 50), o[1] = uint8_t(200 - cell * 30), o[2] = uint8_t(x / 16);
        o[3] = inside ? 255 : 0;
        if (!inside) o[0] = o[1] = o[2] = 0;
      }
    }
  }
  return p;
}

void WriteToBytes(png_structp Png, png_bytep Data, png_size_t Length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(Png));
  out->insert(out->end(), Data, Data + Length);
}

Bytes EncodePNG(const Bytes& Pixels, uint32_t W, uint32_t H) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, WriteToBytes, nullptr);
  png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < H; ++y) png_write_row(png, Pixels.data() + size_t(y) * W * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct TReadState {
  const Bytes* Data;
  size_t Pos;
};

void ReadFromBytes(png_structp Png, png_bytep Out, png_size_t Length) {
  TReadState* s = static_cast<TReadState*>(png_get_io_ptr(Png));
  std::memcpy(Out, s->Data->data() + s->Pos, Length);
  s->Pos += Length;
}

// libpng reading into a fresh RGBA8 buffer, with the expansions our reader does.
uint8_t* LibpngDecode(const Bytes& File, uint32_t& W, uint32_t& H) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  TReadState state{&File, 0};
  png_set_read_fn(png, &state, ReadFromBytes);
  png_read_info(png, info);
  W = png_get_image_width(png, info);
  H = png_get_image_height(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(W) * H * 4));
  std::vector<png_bytep> rows(H);
  for (uint32_t y = 0; y < H; ++y) rows[y] = pixels + size_t(y) * W * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels;
}

// Image rows with their filter bytes as the PNG encoder feeds zlib, and text.
const Bytes& InflateInput(int Kind) {
  static Bytes inputs[2];
  Bytes& in = inputs[Kind];
  if (in.empty()) {
    if (Kind == 0) {
      // The photo's rows under the Sub filter, as a PNG's zlib stream holds them.
      const Bytes p = MakePicture(true, 1024, 1024);
      for (uint32_t y = 0; y < 1024; ++y) {
        in.push_back(1);
        for (uint32_t i = 0; i < 1024 * 4; ++i) {
          const size_t at = size_t(y) * 4096 + i;
          in.push_back(uint8_t(p[at] - (i >= 4 ? p[at - 4] : 0)));
        }
      }
    } else {
      static const char* words[] = {"hover ", "race ", "track ", "boost ", "shield ", "lap ", "\n", "checkpoint "};
      std::mt19937 rng(2);
      while (in.size() < (4u << 20)) {
        const char* w = words[rng() % 8];
        in.insert(in.end(), w, w + std::strlen(w));
      }
    }
  }
  return in;
}

Bytes ZlibCompress(const Bytes& In) {
  Bytes out(compressBound(uLong(In.size())));
  uLongf length = uLongf(out.size());
  compress2(out.data(), &length, In.data(), uLong(In.size()), 6);
  out.resize(length);
  return out;
}

void BM_Inflate_Brix(benchmark::State& State) {
  const Bytes& raw = InflateInput(int(State.range(0)));
  const Bytes z = ZlibCompress(raw);
  for (auto _ : State) {
    TImageBuffer out;
    uint32_t length = 0;
    if (!DoInflate(z.data(), uint32_t(z.size()), out, length, true, uint32_t(raw.size()))) State.SkipWithError("failed");
    benchmark::DoNotOptimize(out.get());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(raw.size()));
  State.SetLabel(State.range(0) == 0 ? "filtered image rows" : "text");
}

void BM_Inflate_Zlib(benchmark::State& State) {
  const Bytes& raw = InflateInput(int(State.range(0)));
  const Bytes z = ZlibCompress(raw);
  for (auto _ : State) {
    uint8_t* out = static_cast<uint8_t*>(std::malloc(raw.size()));
    uLongf length = uLongf(raw.size());
    if (uncompress(out, &length, z.data(), uLong(z.size())) != Z_OK) State.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(raw.size()));
  State.SetLabel(State.range(0) == 0 ? "filtered image rows" : "text");
}

const Bytes& PNGFile(int Kind) {
  static Bytes files[2];
  if (files[Kind].empty()) files[Kind] = EncodePNG(MakePicture(Kind == 0, 2048, 2048), 2048, 2048);
  return files[Kind];
}

void BM_PNGDecode_Brix(benchmark::State& State) {
  const Bytes& file = PNGFile(int(State.range(0)));
  for (auto _ : State) {
    TImageBuffer pixels;
    int32_t w, h;
    if (!LoadPNGImage(file.data(), uint32_t(file.size()), pixels, w, h, false)) State.SkipWithError("failed");
    benchmark::DoNotOptimize(pixels.get());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * 2048 * 2048 * 4);
  State.SetLabel(State.range(0) == 0 ? "2048x2048 RGBA photo" : "2048x2048 RGBA sprites");
}

void BM_PNGDecode_Libpng(benchmark::State& State) {
  const Bytes& file = PNGFile(int(State.range(0)));
  for (auto _ : State) {
    uint32_t w, h;
    uint8_t* pixels = LibpngDecode(file, w, h);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * 2048 * 2048 * 4);
  State.SetLabel(State.range(0) == 0 ? "2048x2048 RGBA photo" : "2048x2048 RGBA sprites");
}

BENCHMARK(BM_Inflate_Brix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGDecode_Brix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGDecode_Libpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
