#pragma once
// Test-side readers and measures for the game's sound files, independent of
// the content tools and of the mixer: a strict RIFF WAVE parser (PCM data and
// the "smpl" loops), an Ogg page walker that reads the Vorbis identification
// header and the last granule position, a decoder through libvorbisidec, and
// level measures (peak, DC, RMS, BS.1770 integrated loudness) on 16-bit
// samples.
#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace SoundFileProbe {

inline uint32_t U16(const std::vector<uint8_t>& b, size_t p) { return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8; }
inline uint32_t U32(const std::vector<uint8_t>& b, size_t p) { return U16(b, p) | U16(b, p + 2) << 16; }
inline uint64_t U64(const std::vector<uint8_t>& b, size_t p) { return uint64_t(U32(b, p)) | uint64_t(U32(b, p + 4)) << 32; }

struct TLoop {
  uint32_t Type = 0, Start = 0, End = 0;
};

struct TWave {
  std::string Error;  // empty when the file parsed
  uint32_t FormatTag = 0, Channels = 0, SampleRate = 0, ByteRate = 0, BlockAlign = 0, Bits = 0;
  std::vector<int16_t> Samples;  // interleaved, 16-bit files only
  bool HasSampler = false;
  std::vector<TLoop> Loops;
  size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

// Walks every chunk and checks each size against the bytes really there
// (chunks padded to even sizes as RIFF asks).
inline TWave ReadWave(const std::filesystem::path& Path) {
  TWave w;
  const std::vector<uint8_t> b = ReadTestFile(Path);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    w.Error = "not a RIFF WAVE file";
    return w;
  }
  if (uint64_t(U32(b, 4)) + 8 != b.size()) {
    w.Error = "RIFF size does not match the file";
    return w;
  }
  bool HaveFormat = false, HaveData = false;
  size_t p = 12;
  while (p < b.size()) {
    if (p + 8 > b.size()) return w.Error = "truncated chunk header", w;
    const std::string Id(reinterpret_cast<const char*>(b.data() + p), 4);
    const uint64_t Size = U32(b, p + 4), Body = p + 8;
    if (Body + Size > b.size()) return w.Error = "chunk " + Id + " runs past the end", w;
    if (Id == "fmt ") {
      if (Size < 16) return w.Error = "short fmt chunk", w;
      w.FormatTag = U16(b, Body);
      w.Channels = U16(b, Body + 2);
      w.SampleRate = U32(b, Body + 4);
      w.ByteRate = U32(b, Body + 8);
      w.BlockAlign = U16(b, Body + 12);
      w.Bits = U16(b, Body + 14);
      HaveFormat = true;
    } else if (Id == "data") {
      if (!HaveFormat) return w.Error = "data before fmt", w;
      if (w.Bits == 16)
        for (uint64_t i = 0; i + 1 < Size; i += 2) w.Samples.push_back(int16_t(U16(b, size_t(Body + i))));
      HaveData = true;
    } else if (Id == "smpl") {
      if (Size < 36) return w.Error = "short smpl chunk", w;
      w.HasSampler = true;
      const uint32_t Count = U32(b, Body + 28);
      if (36 + uint64_t(Count) * 24 > Size) return w.Error = "smpl loops run past the chunk", w;
      for (uint32_t i = 0; i < Count; ++i) {
        const size_t r = size_t(Body + 36 + uint64_t(i) * 24);
        w.Loops.push_back({U32(b, r + 4), U32(b, r + 8), U32(b, r + 12)});
      }
    }
    p = size_t(Body + Size + (Size & 1));
  }
  if (!HaveFormat || !HaveData) w.Error = "missing fmt or data chunk";
  return w;
}

struct TOgg {
  std::string Error;
  // From the pages themselves.
  uint32_t HeaderChannels = 0, HeaderRate = 0;
  int32_t NominalBitrate = 0;
  uint64_t LastGranule = 0;
  bool FirstPageBegins = false, LastPageEnds = false;
  // From the decoder.
  int Channels = 0;
  long Rate = 0;
  int64_t PcmTotal = 0;
  std::vector<int16_t> Samples;  // interleaved
  size_t Frames() const { return Channels ? Samples.size() / size_t(Channels) : 0; }
};

namespace Detail {
struct TMemory {
  const std::vector<uint8_t>* Bytes;
  size_t Position;
};
inline size_t Read(void* Out, size_t Size, size_t Count, void* Source) {
  TMemory& m = *static_cast<TMemory*>(Source);
  const size_t n = std::min(Size * Count, m.Bytes->size() - m.Position);
  std::memcpy(Out, m.Bytes->data() + m.Position, n);
  m.Position += n;
  return Size ? n / Size : 0;
}
inline int Seek(void* Source, ogg_int64_t Offset, int Whence) {
  TMemory& m = *static_cast<TMemory*>(Source);
  const int64_t Base = Whence == SEEK_SET ? 0 : Whence == SEEK_CUR ? int64_t(m.Position) : int64_t(m.Bytes->size());
  const int64_t Target = Base + Offset;
  if (Target < 0 || Target > int64_t(m.Bytes->size())) return -1;
  m.Position = size_t(Target);
  return 0;
}
inline long Tell(void* Source) { return long(static_cast<TMemory*>(Source)->Position); }
inline int Close(void*) { return 0; }
}  // namespace Detail

inline TOgg ReadOgg(const std::filesystem::path& Path) {
  TOgg o;
  const std::vector<uint8_t> b = ReadTestFile(Path);
  // Page walk: capture pattern, header type flags, granule, segment table.
  size_t p = 0;
  bool First = true;
  while (p < b.size()) {
    if (p + 27 > b.size() || std::memcmp(b.data() + p, "OggS", 4) != 0) return o.Error = "bad Ogg page", o;
    const uint8_t Flags = b[p + 5];
    const uint64_t Granule = U64(b, p + 6);
    const size_t Segments = b[p + 26];
    if (p + 27 + Segments > b.size()) return o.Error = "truncated segment table", o;
    size_t Body = 0;
    for (size_t s = 0; s < Segments; ++s) Body += b[p + 27 + s];
    const size_t Data = p + 27 + Segments;
    if (Data + Body > b.size()) return o.Error = "truncated page", o;
    if (First) {
      o.FirstPageBegins = (Flags & 2) != 0;
      // Identification header: type 1, "vorbis", version, channels, rate,
      // maximum, nominal and minimum bit rates.
      if (Body < 30 || b[Data] != 1 || std::memcmp(b.data() + Data + 1, "vorbis", 6) != 0)
        return o.Error = "no Vorbis identification header", o;
      o.HeaderChannels = b[Data + 11];
      o.HeaderRate = U32(b, Data + 12);
      o.NominalBitrate = int32_t(U32(b, Data + 20));
      First = false;
    }
    if (Granule != ~uint64_t(0)) o.LastGranule = Granule;
    o.LastPageEnds = (Flags & 4) != 0;
    p = Data + Body;
  }

  Detail::TMemory Memory{&b, 0};
  OggVorbis_File File;
  const ov_callbacks Callbacks = {Detail::Read, Detail::Seek, Detail::Close, Detail::Tell};
  if (ov_open_callbacks(&Memory, &File, nullptr, 0, Callbacks) != 0) return o.Error = "the decoder refuses it", o;
  const vorbis_info* Info = ov_info(&File, -1);
  o.Channels = Info->channels;
  o.Rate = Info->rate;
  o.PcmTotal = ov_pcm_total(&File, -1);
  std::vector<char> Buffer(16384);
  for (;;) {
    int Section = 0;
    const long n = ov_read(&File, Buffer.data(), int(Buffer.size()), &Section);
    if (n == OV_HOLE) continue;
    if (n < 0) {
      o.Error = "decode error";
      break;
    }
    if (n == 0) break;
    for (long i = 0; i + 1 < n; i += 2)
      o.Samples.push_back(int16_t(uint16_t(uint8_t(Buffer[size_t(i)])) | uint16_t(uint8_t(Buffer[size_t(i + 1)])) << 8));
  }
  ov_clear(&File);
  return o;
}

// ---------------------------------------------------------------------------
// Measures on interleaved 16-bit samples, in units of full scale (32768)
// ---------------------------------------------------------------------------

inline double ToDecibels(double Level) { return 20.0 * std::log10(std::max(Level, 1e-12)); }

inline double Peak(const std::vector<int16_t>& s, size_t First = 0, size_t Count = SIZE_MAX) {
  const size_t Last = Count >= s.size() ? s.size() : std::min(s.size(), First + Count);
  int Max = 0;
  for (size_t i = First; i < Last; ++i) Max = std::max(Max, std::abs(int(s[i])));
  return Max / 32768.0;
}

inline double Rms(const std::vector<int16_t>& s, size_t First, size_t Count) {
  double Sum = 0;
  const size_t Last = std::min(s.size(), First + Count);
  for (size_t i = First; i < Last; ++i) Sum += double(s[i]) * s[i];
  return Last > First ? std::sqrt(Sum / double(Last - First)) / 32768.0 : 0.0;
}

// Mean of each channel, the larger magnitude.
inline double DcOffset(const std::vector<int16_t>& s, int Channels) {
  double Worst = 0;
  for (int c = 0; c < Channels; ++c) {
    double Sum = 0;
    size_t n = 0;
    for (size_t i = size_t(c); i < s.size(); i += size_t(Channels), ++n) Sum += s[i];
    Worst = std::max(Worst, std::fabs(Sum / double(std::max<size_t>(n, 1))) / 32768.0);
  }
  return Worst;
}

// Samples at the rails of the 16-bit range: the sign of clipping.
inline size_t RailSamples(const std::vector<int16_t>& s) {
  return size_t(std::count_if(s.begin(), s.end(), [](int16_t v) { return v == 32767 || v == -32768; }));
}

// Integrated loudness (ITU-R BS.1770-4) in LUFS: K-weighting (the standard's
// shelf and high-pass, designed for the rate by the bilinear transform),
// 400 ms blocks every 100 ms, absolute gate -70 LUFS, relative gate -10 LU.
// A sound shorter than one block has no block and reads as silence.
inline double IntegratedLoudness(const std::vector<int16_t>& s, int Channels, double Rate) {
  struct TSection {
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    double Run(double x) {
      const double y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      return y;
    }
  };
  auto Shelf = [&] {
    const double f0 = 1681.974450955533, G = 3.999843853973347, Q = 0.7071752369554196;
    const double K = std::tan(std::numbers::pi * f0 / Rate), Vh = std::pow(10.0, G / 20.0), Vb = std::pow(Vh, 0.4996667741545416);
    const double a0 = 1.0 + K / Q + K * K;
    return TSection{(Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0,
                    2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0};
  };
  auto HighPass = [&] {
    const double f0 = 38.13547087602444, Q = 0.5003270373238773;
    const double K = std::tan(std::numbers::pi * f0 / Rate), a0 = 1.0 + K / Q + K * K;
    return TSection{1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0};
  };
  const size_t Frames = s.size() / size_t(Channels);
  std::vector<double> Energy(Frames, 0.0);
  for (int c = 0; c < Channels; ++c) {
    TSection a = Shelf(), h = HighPass();
    for (size_t i = 0; i < Frames; ++i) {
      const double y = h.Run(a.Run(s[i * size_t(Channels) + size_t(c)] / 32768.0));
      Energy[i] += y * y;
    }
  }
  const size_t Block = size_t(0.4 * Rate), Hop = size_t(0.1 * Rate);
  std::vector<double> Blocks;
  for (size_t First = 0; First + Block <= Frames; First += Hop) {
    double Sum = 0;
    for (size_t i = First; i < First + Block; ++i) Sum += Energy[i];
    Blocks.push_back(Sum / double(Block));
  }
  auto Lufs = [](double z) { return -0.691 + 10.0 * std::log10(std::max(z, 1e-30)); };
  auto Mean = [&](double Gate) {
    double Sum = 0;
    size_t n = 0;
    for (double z : Blocks)
      if (Lufs(z) > Gate) Sum += z, ++n;
    return n ? Sum / double(n) : 0.0;
  };
  return Lufs(Mean(Lufs(Mean(-70.0)) - 10.0));
}

// Continuity of a loop at its seam: the largest second difference of the
// channel-averaged signal over the frames around the join (last two frames of
// the loop, first two after it), and the largest one elsewhere within Window
// frames on either side. A click or step at the join shows as a seam value
// far above the neighbourhood's.
struct TSeam {
  double AtJoin = 0, Around = 0;
};

inline TSeam SeamContinuity(const std::vector<double>& Before, const std::vector<double>& After) {
  std::vector<double> x = Before;
  x.insert(x.end(), After.begin(), After.end());
  TSeam Seam;
  const size_t Join = Before.size();  // first frame after the seam
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    const double d2 = std::fabs(x[i - 1] - 2 * x[i] + x[i + 1]);
    if (i + 2 >= Join && i <= Join + 1) Seam.AtJoin = std::max(Seam.AtJoin, d2);
    else Seam.Around = std::max(Seam.Around, d2);
  }
  return Seam;
}

// A sharper look at a join for dense, noisy signals, where the largest
// second difference nearby says little: a linear predictor of Order taps,
// fitted to the whole sequence (autocorrelation method, Levinson-Durbin),
// whitens tones and coloured noise alike, so that a click, a skipped or
// repeated frame or a jump in level stands out of its residual. Returns the
// largest residual over the Order frames from the join on, divided by the
// largest residual elsewhere: at most about 1 for a seamless join.
inline double SeamPredictionOutlier(const std::vector<double>& Before, const std::vector<double>& After, int Order) {
  std::vector<double> x = Before;
  x.insert(x.end(), After.begin(), After.end());
  const size_t Join = Before.size(), n = x.size(), p = size_t(Order);
  std::vector<double> r(p + 1, 0.0);
  for (size_t Lag = 0; Lag <= p; ++Lag)
    for (size_t i = Lag; i < n; ++i) r[Lag] += x[i] * x[i - Lag];
  r[0] *= 1.0 + 1e-9;  // a whisper of white noise keeps the recursion stable
  std::vector<double> a(p + 1, 0.0), Previous(p + 1, 0.0);
  a[0] = 1.0;
  double Error = r[0];
  for (size_t m = 1; m <= p && Error > 0; ++m) {
    double Acc = r[m];
    for (size_t k = 1; k < m; ++k) Acc += a[k] * r[m - k];
    const double Reflection = -Acc / Error;
    Previous = a;
    for (size_t k = 1; k < m; ++k) a[k] = Previous[k] + Reflection * Previous[m - k];
    a[m] = Reflection;
    Error *= 1.0 - Reflection * Reflection;
  }
  double AtJoin = 0, Elsewhere = 0;
  for (size_t i = p; i < n; ++i) {
    double e = x[i];
    for (size_t k = 1; k <= p; ++k) e += a[k] * x[i - k];
    if (i >= Join && i < Join + p) AtJoin = std::max(AtJoin, std::fabs(e));
    else Elsewhere = std::max(Elsewhere, std::fabs(e));
  }
  return Elsewhere > 0 ? AtJoin / Elsewhere : 0.0;
}

// Channel-averaged frames [First, First + Count) of interleaved samples.
inline std::vector<double> MonoFrames(const std::vector<int16_t>& s, int Channels, size_t First, size_t Count) {
  std::vector<double> Out(Count);
  for (size_t i = 0; i < Count; ++i) {
    double Sum = 0;
    for (int c = 0; c < Channels; ++c) Sum += s[(First + i) * size_t(Channels) + size_t(c)];
    Out[i] = Sum / Channels / 32768.0;
  }
  return Out;
}

}  // namespace SoundFileProbe
