// Inflate against zlib and PNG decoding against libpng, side by side. The PNG
// figures also report the peak heap use of one decode ("peak MiB": the most
// bytes held at once beyond what was held before it), measured by the
// allocation hook of tests/HeapPeakCounter.h, which counts every malloc,
// calloc, realloc and free of the process.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/BrixImagePNG.h"
#include "tests/HeapPeakCounter.h"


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

// The PNG files: 2048 x 2048, photo-like (smooth colour with noise) or flat
// (the sprite picture), as 8-bit RGBA or 16-bit RGB and RGBA, written by
// libpng with its default filters and compression.
struct TPNGKind {
  const char* Label;
  bool Photo;
  int ColourType;  // PNG_COLOR_TYPE_RGB or PNG_COLOR_TYPE_RGB_ALPHA
  int Depth;
};
const TPNGKind PNGKinds[] = {
    {"RGBA8 photo", true, PNG_COLOR_TYPE_RGB_ALPHA, 8},   {"RGBA8 flat", false, PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"RGB16 photo", true, PNG_COLOR_TYPE_RGB, 16},        {"RGB16 flat", false, PNG_COLOR_TYPE_RGB, 16},
    {"RGBA16 photo", true, PNG_COLOR_TYPE_RGB_ALPHA, 16},
};

Bytes EncodeKind(const TPNGKind& Kind, uint32_t W, uint32_t H) {
  const Bytes rgba = MakePicture(Kind.Photo, W, H);
  const int channels = Kind.ColourType == PNG_COLOR_TYPE_RGB ? 3 : 4;
  const int sampleBytes = Kind.Depth / 8;
  Bytes rows(size_t(W) * H * channels * sampleBytes);
  std::mt19937 rng(3);
  for (size_t i = 0, o = 0; i < size_t(W) * H; ++i) {
    for (int c = 0; c < channels; ++c) {
      const uint8_t v = rgba[i * 4 + c];
      if (sampleBytes == 1) {
        rows[o++] = v;
      } else {
        // The low byte: noise for photos, a copy of the high byte when flat.
        rows[o++] = v;
        rows[o++] = Kind.Photo ? uint8_t(rng()) : v;
      }
    }
  }
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, WriteToBytes, nullptr);
  png_set_IHDR(png, info, W, H, Kind.Depth, Kind.ColourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = size_t(W) * channels * sampleBytes;
  for (uint32_t y = 0; y < H; ++y) png_write_row(png, rows.data() + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

const Bytes& PNGFile(int Kind) {
  static Bytes files[std::size(PNGKinds)];
  if (files[Kind].empty()) files[Kind] = EncodeKind(PNGKinds[Kind], 2048, 2048);
  return files[Kind];
}

// Runs Decode once per iteration; reports the largest peak heap use seen.
template <typename TDecode>
void DecodeLoop(benchmark::State& State, TDecode Decode) {
  const int kind = int(State.range(0));
  const Bytes& file = PNGFile(kind);
  int64_t peak = 0;
  for (auto _ : State) {
    peak = std::max(peak, HeapPeakCounter::PeakDuring([&] { Decode(file); }));
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * 2048 * 2048 * 4);
  State.counters["peak MiB"] = double(peak) / (1024.0 * 1024.0);
  State.counters["file MiB"] = double(file.size()) / (1024.0 * 1024.0);
  State.SetLabel(PNGKinds[kind].Label);
}

void BM_PNGDecode_Brix(benchmark::State& State) {
  DecodeLoop(State, [&](const Bytes& File) {
    TImageBuffer pixels;
    int32_t w, h;
    if (!LoadPNGImage(File.data(), uint32_t(File.size()), pixels, w, h, false)) State.SkipWithError("failed");
    benchmark::DoNotOptimize(pixels.get());
  });
}

void BM_PNGDecode_Libpng(benchmark::State& State) {
  DecodeLoop(State, [&](const Bytes& File) {
    uint32_t w, h;
    uint8_t* pixels = LibpngDecode(File, w, h);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  });
}

void PNGKindArgs(benchmark::internal::Benchmark* B) {
  for (size_t k = 0; k < std::size(PNGKinds); ++k) B->Arg(int64_t(k));
}

BENCHMARK(BM_Inflate_Brix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGDecode_Brix)->Apply(PNGKindArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGDecode_Libpng)->Apply(PNGKindArgs)->Unit(benchmark::kMillisecond);

} // namespace
