// Inflate, CRC-32 and Adler-32 against zlib, and hand-made broken streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/BrixImagePNG.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Test data of different character: what compresses well and what does not,
// long and short matches, image-like rows.
Bytes MakeData(int Kind, size_t Size, uint32_t Seed) {
  std::mt19937 rng(Seed);
  Bytes d(Size);
  switch (Kind) {
  case 0: // random bytes: stored or nearly incompressible
    for (auto& b : d) b = uint8_t(rng());
    break;
  case 1: { // words from a small vocabulary: long literal runs and matches
    static const char* words[] = {"hover ", "race ", "track ", "boost ", "shield ", "lap ", "\n", "checkpoint ", "grid "};
    size_t i = 0;
    while (i < Size) {
      const char* w = words[rng() % 9];
      for (size_t k = 0; w[k] && i < Size; ++k) d[i++] = uint8_t(w[k]);
    }
    break;
  }
  case 2: // short-period patterns: matches at distances 1 to 7
    for (size_t i = 0; i < Size; ++i) d[i] = uint8_t((i % (1 + (i / 5000) % 7)) * 37 + (i / 9000));
    break;
  case 3: // RGBA gradient rows with noise, like filtered image data
    for (size_t i = 0; i < Size; ++i) d[i] = uint8_t((i / 4) % 251 + ((i & 3) == 3 ? 255 : 0) + (rng() % 4 == 0 ? rng() % 3 : 0));
    break;
  default: // zeros
    break;
  }
  return d;
}

Bytes ZlibDeflate(const Bytes& In, int Level, int Strategy, int WindowBits, size_t FlushEvery = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Level, Z_DEFLATED, WindowBits, 8, Strategy), Z_OK);
  Bytes out(deflateBound(&z, uLong(In.size())) + 64 + (FlushEvery ? In.size() / FlushEvery * 16 : 0));
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  size_t pos = 0;
  do {
    size_t n = FlushEvery ? std::min(FlushEvery, In.size() - pos) : In.size() - pos;
    z.next_in = const_cast<Bytef*>(In.data() + pos);
    z.avail_in = uInt(n);
    pos += n;
    int flush = pos == In.size() ? Z_FINISH : Z_FULL_FLUSH;
    int rc = deflate(&z, flush);
    EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
  } while (pos < In.size());
  if (In.empty()) deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool Inflate(const Bytes& In, bool Wrapped, Bytes& Out, uint32_t Max = UINT32_MAX) {
  TImageBuffer buffer;
  uint32_t length = 12345;
  bool ok = DoInflate(In.data(), uint32_t(In.size()), buffer, length, Wrapped, Max);
  if (!ok) {
    EXPECT_EQ(buffer, nullptr) << "a failed inflate left a buffer behind";
    return false;
  }
  EXPECT_EQ(buffer == nullptr, length == 0);
  Out.assign(buffer.get(), buffer.get() + length);
  return true;
}

TEST(BrixChecksums, MatchZlibOnEveryLengthAndAlignment) {
  Bytes data = MakeData(0, 70000, 7);
  for (size_t offset : {0, 1, 3}) {
    for (size_t length : {0, 1, 2, 7, 8, 9, 15, 16, 100, 5551, 5552, 5553, 11104, 65521, 69990}) {
      const uint8_t* p = data.data() + offset;
      EXPECT_EQ(CRC32(p, uint32_t(length)), crc32(0, p, uInt(length))) << offset << "+" << length;
      EXPECT_EQ(Adler32(p, uint32_t(length)), adler32(1, p, uInt(length))) << offset << "+" << length;
    }
  }
  // All 0xFF bytes drive both Adler sums to their largest values.
  Bytes ff(100000, 0xFF);
  EXPECT_EQ(Adler32(ff.data(), uint32_t(ff.size())), adler32(1, ff.data(), uInt(ff.size())));
  EXPECT_EQ(CRC32("IEND", 4), 0xAE426082u);
  EXPECT_EQ(CRC32(nullptr, 0), 0u);
}

TEST(BrixInflate, AgreesWithZlibForEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const size_t sizes[] = {0, 1, 258, 4095, 4096, 4097, 40000, 140000};
  for (int kind = 0; kind < 5; ++kind) {
    for (size_t size : sizes) {
      Bytes data = MakeData(kind, size, uint32_t(size + kind));
      for (int level = 0; level <= 9; ++level) {
        for (int strategy : strategies) {
          for (bool wrapped : {false, true}) {
            if (size >= 40000 && (strategy != Z_DEFAULT_STRATEGY || level % 3 != 0) && strategy != Z_FIXED &&
                strategy != Z_RLE)
              continue; // the big inputs go through a subset; the small ones through everything
            Bytes z = ZlibDeflate(data, level, strategy, wrapped ? 15 : -15);
            Bytes out;
            ASSERT_TRUE(Inflate(z, wrapped, out))
                << "kind " << kind << " size " << size << " level " << level << " strategy " << strategy;
            ASSERT_EQ(out, data) << "kind " << kind << " size " << size << " level " << level << " strategy " << strategy;
          }
        }
      }
    }
  }
}

TEST(BrixInflate, AgreesWithZlibOnSeveralMegabytes) {
  const struct {
    int Kind, Level;
  } cases[] = {{0, 6}, {1, 1}, {1, 9}, {3, 6}, {4, 9}};
  for (auto c : cases) {
    Bytes data = MakeData(c.Kind, 3u << 20, 99);
    for (bool wrapped : {false, true}) {
      Bytes z = ZlibDeflate(data, c.Level, Z_DEFAULT_STRATEGY, wrapped ? 15 : -15);
      Bytes out;
      ASSERT_TRUE(Inflate(z, wrapped, out)) << c.Kind << " " << c.Level;
      ASSERT_TRUE(out == data) << c.Kind << " " << c.Level;
    }
  }
}

TEST(BrixInflate, AgreesWithZlibForSmallWindowsAndFlushedBlocks) {
  Bytes data = MakeData(1, 200000, 3);
  for (int windowBits = 9; windowBits <= 15; ++windowBits) {
    Bytes z = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY, windowBits);
    Bytes out;
    ASSERT_TRUE(Inflate(z, true, out)) << windowBits;
    ASSERT_TRUE(out == data) << windowBits;
  }
  // Full flushes put empty stored blocks between the compressed ones.
  for (size_t every : {1, 7, 1000, 65536}) {
    Bytes z = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY, -15, every);
    Bytes out;
    ASSERT_TRUE(Inflate(z, false, out)) << every;
    ASSERT_TRUE(out == data) << every;
  }
}

// Writes DEFLATE bits least significant first; Huffman codes go most
// significant bit first.
struct TBitWriter {
  Bytes Data;
  unsigned Used = 0;
  void Put(uint32_t Value, unsigned Count) {
    for (unsigned i = 0; i < Count; ++i) {
      if (Used % 8 == 0) Data.push_back(0);
      if ((Value >> i) & 1) Data.back() |= uint8_t(1u << (Used % 8));
      ++Used;
    }
  }
  void Code(uint32_t Code, unsigned Length) {
    for (unsigned i = Length; i-- > 0;) Put((Code >> i) & 1, 1);
  }
  // A symbol of the fixed literal/length code.
  void Fixed(unsigned Symbol) {
    if (Symbol < 144) Code(0x30 + Symbol, 8);
    else if (Symbol < 256) Code(0x190 + Symbol - 144, 9);
    else if (Symbol < 280) Code(Symbol - 256, 7);
    else Code(0xC0 + Symbol - 280, 8);
  }
  void Bytes_(const Bytes& B) { Data.insert(Data.end(), B.begin(), B.end()), Used = unsigned(Data.size() * 8); }
};

TEST(BrixInflate, HandMadeStreamsDecode) {
  // A raw stream of one empty final stored block: success, nothing produced.
  {
    Bytes out;
    EXPECT_TRUE(Inflate({0x01, 0x00, 0x00, 0xFF, 0xFF}, false, out));
    EXPECT_TRUE(out.empty());
  }
  // Distance 1, length 258: the previous byte repeated 258 times.
  {
    TBitWriter w;
    w.Put(1, 1), w.Put(1, 2);
    w.Fixed('x');
    w.Fixed(285), w.Code(0, 5);
    w.Fixed(256);
    Bytes out;
    ASSERT_TRUE(Inflate(w.Data, false, out));
    EXPECT_EQ(out, Bytes(259, 'x'));
  }
  // A non-final stored block is followed by the next header at the byte after
  // its data; bytes after the final block are ignored.
  {
    TBitWriter w;
    w.Put(0, 1), w.Put(0, 2);
    w.Bytes_({3, 0, 0xFC, 0xFF, 'a', 'b', 'c'});
    w.Put(1, 1), w.Put(1, 2);
    w.Fixed('d');
    w.Fixed(258), w.Code(3, 5); // length 4, distance 4: "abcd" again
    w.Fixed(256);
    w.Bytes_({0xDE, 0xAD});
    Bytes out;
    ASSERT_TRUE(Inflate(w.Data, false, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdabcd");
  }
  // Overlapping matches at every short distance repeat the last bytes.
  for (unsigned distance = 1; distance <= 9; ++distance) {
    TBitWriter w;
    w.Put(1, 1), w.Put(1, 2);
    Bytes expected;
    for (unsigned i = 0; i < distance; ++i) w.Fixed('a' + i), expected.push_back(uint8_t('a' + i));
    w.Fixed(284), w.Put(30, 5); // 227 + 30 = 257 bytes
    // Distance codes 0-3 are distances 1-4; 4-5 take one extra bit (5-8); 6 two (9-12).
    if (distance <= 4) w.Code(distance - 1, 5);
    else if (distance <= 8) w.Code(4 + (distance - 5) / 2, 5), w.Put((distance - 5) % 2, 1);
    else w.Code(6, 5), w.Put(distance - 9, 2);
    w.Fixed(256);
    for (unsigned i = 0; i < 257; ++i) expected.push_back(expected[expected.size() - distance]);
    Bytes out;
    ASSERT_TRUE(Inflate(w.Data, false, out)) << distance;
    EXPECT_EQ(out, expected) << distance;
  }
}

TEST(BrixInflate, BrokenStreamsFail) {
  const Bytes content = MakeData(1, 3000, 1);
  const Bytes good = ZlibDeflate(content, 6, Z_DEFAULT_STRATEGY, 15);
  auto patched = [&](size_t Index, uint8_t Value) {
    Bytes b = good;
    b[Index] = Value;
    return b;
  };
  auto fixedBlock = [](std::initializer_list<unsigned> Symbols, int DistanceCode) {
    TBitWriter w;
    w.Put(1, 1), w.Put(1, 2);
    for (unsigned s : Symbols) w.Fixed(s);
    if (DistanceCode >= 0) w.Code(unsigned(DistanceCode), 5);
    w.Fixed(256);
    return w.Data;
  };
  Bytes noEnd;
  {
    TBitWriter w;
    w.Put(1, 1), w.Put(1, 2);
    w.Fixed('a');
    noEnd = w.Data;
  }
  auto dynamicHeader = [](std::vector<std::pair<unsigned, unsigned>> CodeLengthSymbols) {
    // HLIT 257, HDIST 1, all 19 code-length codes of length 5 (an incomplete
    // but usable code), then the given code-length symbols and extra bits.
    TBitWriter w;
    w.Put(1, 1), w.Put(2, 2);
    w.Put(0, 5), w.Put(0, 5), w.Put(15, 4);
    for (int i = 0; i < 19; ++i) w.Put(5, 3);
    // With all lengths 5 the canonical code of symbol s (in symbol order) is s.
    for (auto [symbol, extra] : CodeLengthSymbols) {
      w.Code(symbol, 5);
      if (symbol == 16) w.Put(extra, 2);
      if (symbol == 17) w.Put(extra, 3);
      if (symbol == 18) w.Put(extra, 7);
    }
    return w.Data;
  };
  struct TCase {
    const char* Name;
    Bytes Stream;
    bool Wrapped;
  };
  const TCase cases[] = {
      // Each header passes the multiple-of-31 check and fails one other test.
      {"preset dictionary", {0x78, 0x20, 0x03, 0x00, 0, 0, 0, 1}, true},
      {"window above 32 KiB", {0x88, 0x1C, 0x03, 0x00, 0, 0, 0, 1}, true},
      {"method 7", {0x77, 0x09, 0x03, 0x00, 0, 0, 0, 1}, true},
      {"header check", patched(1, uint8_t(good[1] + 1)), true},
      {"Adler-32 mismatch", patched(good.size() - 1, uint8_t(good.back() ^ 1)), true},
      {"shorter than header and trailer", {0x78, 0x9C, 0x03, 0x00, 0x00}, true},
      {"empty raw input", {}, false},
      {"block type 3", {0x07}, false},
      {"stored NLEN not the complement", {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, false},
      {"stored data beyond the input", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b'}, false},
      {"distance beyond the output", fixedBlock({'a', 257}, 1), false},
      {"literal/length symbol 286", fixedBlock({'a', 286}, 0), false},
      {"literal/length symbol 287", fixedBlock({'a', 287}, 0), false},
      {"distance symbol 30", fixedBlock({'a', 'b', 'c', 257}, 30), false},
      {"no end-of-block", noEnd, false},
      {"repeat with no previous length", dynamicHeader({{16, 0}}), false},
      {"repeat beyond the code lengths", dynamicHeader({{18, 127}, {18, 127}, {18, 127}}), false},
  };
  for (const TCase& c : cases) {
    Bytes out;
    EXPECT_FALSE(Inflate(c.Stream, c.Wrapped, out)) << c.Name;
  }
  // Every truncation of a valid stream fails, wrapped or raw.
  const Bytes raw = ZlibDeflate(content, 9, Z_DEFAULT_STRATEGY, -15);
  for (size_t n = 0; n < raw.size(); ++n) {
    Bytes out;
    EXPECT_FALSE(Inflate(Bytes(raw.begin(), raw.begin() + n), false, out)) << "raw cut at " << n;
  }
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes out;
    EXPECT_FALSE(Inflate(Bytes(good.begin(), good.begin() + n), true, out)) << "zlib cut at " << n;
  }
}

TEST(BrixInflate, OverSubscribedCodeFails) {
  // Code-length code with three symbols of length 1.
  TBitWriter w;
  w.Put(1, 1), w.Put(2, 2);
  w.Put(0, 5), w.Put(0, 5), w.Put(0, 4);
  w.Put(1, 3), w.Put(1, 3), w.Put(1, 3), w.Put(0, 3);
  w.Put(0, 32);
  Bytes out;
  EXPECT_FALSE(Inflate(w.Data, false, out));
}

TEST(BrixInflate, OutputCapIsExact) {
  const Bytes data = MakeData(1, 100000, 5);
  for (bool wrapped : {false, true}) {
    for (int level : {0, 6}) {
      const Bytes z = ZlibDeflate(data, level, Z_DEFAULT_STRATEGY, wrapped ? 15 : -15);
      Bytes out;
      EXPECT_TRUE(Inflate(z, wrapped, out, uint32_t(data.size())));
      EXPECT_EQ(out, data);
      for (uint32_t cap : {0u, 1u, 4096u, uint32_t(data.size() - 1)})
        EXPECT_FALSE(Inflate(z, wrapped, out, cap)) << "cap " << cap << " level " << level;
    }
  }
  // A bomb: 64 MiB of zeros from a few kilobytes stops at the cap.
  const Bytes zeros(64u << 20, 0);
  const Bytes bomb = ZlibDeflate(zeros, 9, Z_DEFAULT_STRATEGY, -15);
  ASSERT_LT(bomb.size(), 100000u);
  Bytes out;
  EXPECT_FALSE(Inflate(bomb, false, out, 1u << 20));
}

} // namespace
