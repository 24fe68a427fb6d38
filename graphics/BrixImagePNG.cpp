#include "graphics/BrixImagePNG.h"

#include <algorithm>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// Checksums

namespace {

// CRC-32 remainders of the 4-bit values 0 to 15 for the reflected polynomial
// 0xEDB88320: two table steps per byte.
constexpr uint32_t CRCTable[16] = {0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4,
                                   0x4DB26158, 0x5005713C, 0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C,
                                   0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C};

} // namespace

uint32_t CRC32(const void* Data, uint32_t Count) {
  if (Count == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < Count; ++i) {
    crc ^= p[i];
    crc = (crc >> 4) ^ CRCTable[crc & 15];
    crc = (crc >> 4) ^ CRCTable[crc & 15];
  }
  return ~crc;
}

uint32_t Adler32(const void* Data, uint32_t Count) {
  // 5552 is the largest run for which the second sum cannot overflow 32 bits
  // before it is reduced modulo 65521.
  constexpr uint32_t Base = 65521, Run = 5552;
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  uint32_t a = 1, b = 0;
  while (Count > 0) {
    uint32_t n = std::min(Count, Run);
    Count -= n;
    while (n >= 8) {
      a += p[0]; b += a; a += p[1]; b += a; a += p[2]; b += a; a += p[3]; b += a;
      a += p[4]; b += a; a += p[5]; b += a; a += p[6]; b += a; a += p[7]; b += a;
      p += 8;
      n -= 8;
    }
    while (n-- > 0) {
      a += *p++;
      b += a;
    }
    a %= Base;
    b %= Base;
  }
  return (b << 16) | a;
}

// ---------------------------------------------------------------------------
// Inflate
//
// Table-driven decoder: a 64-bit bit buffer refilled eight bytes at a time,
// Huffman codes looked up through a root table indexed by the next bits of the
// stream with second-level tables for the longer codes. Every table entry says
// how many bits it consumes and what the code means.

namespace {

constexpr unsigned LitLenRootBits = 10;
constexpr unsigned DistRootBits = 8;
constexpr unsigned CodeLenRootBits = 7;
constexpr unsigned MaxCodeLength = 15;
constexpr unsigned LitLenSymbols = 288;
constexpr unsigned DistSymbols = 32;

// A second-level table has 2^(longest length - root bits) entries and there is
// at most one per symbol longer than the root.
constexpr size_t LitLenTableSize = (size_t(1) << LitLenRootBits) + LitLenSymbols * (size_t(1) << (MaxCodeLength - LitLenRootBits));
constexpr size_t DistTableSize = (size_t(1) << DistRootBits) + DistSymbols * (size_t(1) << (MaxCodeLength - DistRootBits));
constexpr size_t CodeLenTableSize = size_t(1) << CodeLenRootBits;

// Entry layout: bits 0-3 the bits to consume, bits 4-7 the extra bits of a
// length or distance (or the index bits of a second-level table), bits 16-30
// the value (literal byte, base, or second-level table offset), and flags.
constexpr uint32_t EntryLiteral = 0x80000000u;
constexpr uint32_t EntrySubtable = 0x100;
constexpr uint32_t EntryEndOfBlock = 0x200;
constexpr uint32_t EntryInvalid = 0x400;

constexpr uint32_t MakeEntry(uint32_t Value, uint32_t Extra) { return (Value << 16) | (Extra << 4); }

struct TInflateTables {
  uint32_t LitLenMeaning[LitLenSymbols];
  uint32_t DistMeaning[DistSymbols];
  uint32_t CodeLenMeaning[19];
  uint32_t LitLen[LitLenTableSize];
  uint32_t Dist[DistTableSize];
  uint32_t CodeLen[CodeLenTableSize];
};

// The meaning of every literal/length, distance and code-length symbol. The
// extra bits grow by one every 4 length codes after the first 4 and every 2
// distance codes after the first 2; the length bases start at 3, the distance
// bases at 1, each base being the previous one plus 2 to the previous
// extra-bit count; code 285 stands for 258.
void FillMeanings(TInflateTables& T) {
  for (uint32_t s = 0; s < 256; ++s) T.LitLenMeaning[s] = EntryLiteral | (s << 16);
  T.LitLenMeaning[256] = EntryEndOfBlock;
  uint32_t base = 3;
  for (uint32_t i = 0; i < 28; ++i) {
    uint32_t extra = i < 4 ? 0 : (i - 4) / 4;
    T.LitLenMeaning[257 + i] = MakeEntry(base, extra);
    base += 1u << extra;
  }
  T.LitLenMeaning[285] = MakeEntry(258, 0);
  T.LitLenMeaning[286] = T.LitLenMeaning[287] = EntryInvalid;
  base = 1;
  for (uint32_t i = 0; i < 30; ++i) {
    uint32_t extra = i < 2 ? 0 : (i - 2) / 2;
    T.DistMeaning[i] = MakeEntry(base, extra);
    base += 1u << extra;
  }
  T.DistMeaning[30] = T.DistMeaning[31] = EntryInvalid;
  for (uint32_t s = 0; s < 19; ++s) T.CodeLenMeaning[s] = s << 16;
}

uint32_t ReverseBits(uint32_t Code, unsigned Length) {
  uint32_t r = 0;
  for (unsigned i = 0; i < Length; ++i) {
    r = (r << 1) | (Code & 1);
    Code >>= 1;
  }
  return r;
}

// Builds the lookup table of the canonical code with the given code lengths.
// Fails on an over-subscribed code; codes an incomplete set leaves unused
// stay invalid and fail when the stream uses them.
bool BuildTable(const uint8_t* Lengths, unsigned Count, const uint32_t* Meaning, unsigned RootBits, uint32_t* Table) {
  uint16_t counts[MaxCodeLength + 1] = {};
  for (unsigned s = 0; s < Count; ++s) counts[Lengths[s]]++;
  counts[0] = 0;
  int32_t left = 1;
  unsigned maxLength = 0;
  for (unsigned len = 1; len <= MaxCodeLength; ++len) {
    left = left * 2 - counts[len];
    if (left < 0) return false;
    if (counts[len] != 0) maxLength = len;
  }
  uint16_t offsets[MaxCodeLength + 2] = {};
  for (unsigned len = 1; len <= MaxCodeLength; ++len) offsets[len + 1] = uint16_t(offsets[len] + counts[len]);
  uint16_t sorted[LitLenSymbols];
  for (unsigned s = 0; s < Count; ++s)
    if (Lengths[s] != 0) sorted[offsets[Lengths[s]]++] = uint16_t(s);
  unsigned total = offsets[MaxCodeLength + 1];

  const uint32_t rootSize = 1u << RootBits;
  std::fill(Table, Table + rootSize, EntryInvalid);
  const unsigned subBits = maxLength > RootBits ? maxLength - RootBits : 0;
  uint32_t next = rootSize;
  uint32_t code = 0;
  unsigned codeLength = total ? Lengths[sorted[0]] : 0;
  for (unsigned i = 0; i < total; ++i) {
    unsigned s = sorted[i];
    unsigned len = Lengths[s];
    code <<= len - codeLength;
    codeLength = len;
    uint32_t reversed = ReverseBits(code, len);
    if (len <= RootBits) {
      uint32_t entry = Meaning[s] | len;
      for (uint32_t k = reversed; k < rootSize; k += 1u << len) Table[k] = entry;
    } else {
      uint32_t prefix = reversed & (rootSize - 1);
      if (!(Table[prefix] & EntrySubtable)) {
        Table[prefix] = EntrySubtable | RootBits | (subBits << 4) | (next << 16);
        std::fill(Table + next, Table + next + (1u << subBits), EntryInvalid);
        next += 1u << subBits;
      }
      uint32_t base = Table[prefix] >> 16;
      uint32_t entry = Meaning[s] | (len - RootBits);
      for (uint32_t k = reversed >> RootBits; k < (1u << subBits); k += 1u << (len - RootBits)) Table[base + k] = entry;
    }
    ++code;
  }
  return true;
}

// Room after the logical capacity of the output: a symbol may write up to 258
// bytes plus 8 of a word-sized copy before the capacity is checked again.
constexpr size_t OutputSlack = 288;

class TInflater {
public:
  TInflater(const uint8_t* Source, size_t Length, size_t MaxLength) :
      In(Source), InEnd(Source + Length), Max(MaxLength) {}
  ~TInflater() { std::free(Buffer); }

  bool Run(size_t InitialCapacity);
  size_t Produced() const { return size_t(Out - Buffer); }
  uint8_t* Release() {
    uint8_t* b = Buffer;
    Buffer = nullptr;
    return b;
  }
  const uint8_t* Output() const { return Buffer; }

private:
  const uint8_t* In;
  const uint8_t* InEnd;
  uint64_t Bits = 0;
  unsigned BitCount = 0;
  // Zero bytes read past the end of the input; a valid stream consumes none.
  unsigned Overrun = 0;
  uint8_t* Buffer = nullptr;
  uint8_t* Out = nullptr;
  size_t Capacity = 0;
  size_t Max;
  std::unique_ptr<TInflateTables> Tables;
  bool FixedBuilt = false;

  bool Refill();
  bool Grow(size_t Needed);
  bool StoredBlock();
  bool ReadDynamicTables();
  bool HuffmanBlock();
  uint32_t Take(unsigned N) {
    uint32_t v = uint32_t(Bits & ((uint64_t(1) << N) - 1));
    Bits >>= N;
    BitCount -= N;
    return v;
  }
  // False once the stream has consumed bits beyond the end of the input.
  bool InsideInput() const { return BitCount >= 8 * Overrun; }
};

// Tops the bit buffer up to at least 56 bits. Past the end of the input zero
// bytes come in and are counted; more than the buffer could still hold means
// the stream has read beyond its end.
inline bool TInflater::Refill() {
  if (InEnd - In >= 8) {
    uint64_t word;
    std::memcpy(&word, In, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    Bits |= word << BitCount;
    In += (63 - BitCount) >> 3;
    BitCount |= 56;
    return true;
  }
  while (BitCount <= 56) {
    if (In < InEnd) {
      Bits |= uint64_t(*In++) << BitCount;
    } else {
      ++Overrun;
    }
    BitCount += 8;
  }
  return InsideInput();
}

bool TInflater::Grow(size_t Needed) {
  if (Needed > Max) return false;
  size_t capacity = std::max({Capacity > SIZE_MAX / 2 ? SIZE_MAX : Capacity * 2, size_t(4096), Needed});
  capacity = std::min(capacity, Max);
  if (capacity > SIZE_MAX - OutputSlack) return false;
  size_t produced = Produced();
  uint8_t* grown = static_cast<uint8_t*>(std::realloc(Buffer, capacity + OutputSlack));
  if (!grown) return false;
  Buffer = grown;
  Out = grown + produced;
  Capacity = capacity;
  return true;
}

bool TInflater::StoredBlock() {
  // Drop the rest of the current byte, then read LEN and NLEN from the bit
  // buffer and hand the bytes still held in it back to the input.
  Take(BitCount & 7);
  if (BitCount < 32 && !Refill()) return false;
  uint32_t len = Take(16);
  uint32_t nlen = Take(16);
  if (!InsideInput()) return false;
  unsigned held = BitCount / 8;
  In -= held - Overrun;
  Bits = 0;
  BitCount = 0;
  Overrun = 0;
  if (nlen != (len ^ 0xFFFF)) return false;
  if (size_t(InEnd - In) < len) return false;
  size_t produced = Produced();
  if (produced + len > Capacity && !Grow(produced + len)) return false;
  std::memcpy(Out, In, len);
  Out += len;
  In += len;
  return true;
}

bool TInflater::ReadDynamicTables() {
  static constexpr uint8_t Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  if (!Refill()) return false;
  unsigned hlit = Take(5) + 257;
  unsigned hdist = Take(5) + 1;
  unsigned hclen = Take(4) + 4;
  uint8_t lengths[LitLenSymbols + DistSymbols] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    if (BitCount < 3 && !Refill()) return false;
    lengths[Order[i]] = uint8_t(Take(3));
  }
  if (!BuildTable(lengths, 19, Tables->CodeLenMeaning, CodeLenRootBits, Tables->CodeLen)) return false;
  std::memset(lengths, 0, sizeof lengths);
  const unsigned total = hlit + hdist;
  unsigned n = 0;
  while (n < total) {
    if (BitCount < 16 && !Refill()) return false;
    uint32_t entry = Tables->CodeLen[Bits & (CodeLenTableSize - 1)];
    if (entry & EntryInvalid) return false;
    Take(entry & 15);
    unsigned symbol = entry >> 16;
    if (symbol < 16) {
      lengths[n++] = uint8_t(symbol);
      continue;
    }
    unsigned repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (n == 0) return false;
      value = lengths[n - 1];
      repeat = 3 + Take(2);
    } else if (symbol == 17) {
      repeat = 3 + Take(3);
    } else {
      repeat = 11 + Take(7);
    }
    if (repeat > total - n) return false;
    std::memset(lengths + n, value, repeat);
    n += repeat;
  }
  if (!InsideInput()) return false;
  return BuildTable(lengths, hlit, Tables->LitLenMeaning, LitLenRootBits, Tables->LitLen) &&
         BuildTable(lengths + hlit, hdist, Tables->DistMeaning, DistRootBits, Tables->Dist);
}

bool TInflater::HuffmanBlock() {
  const uint32_t* litlen = Tables->LitLen;
  const uint32_t* dist = Tables->Dist;
  constexpr uint64_t litMask = (uint64_t(1) << LitLenRootBits) - 1;
  constexpr uint64_t distMask = (uint64_t(1) << DistRootBits) - 1;
  uint8_t* out = Out;
  uint8_t* limit = Buffer + Capacity;
  // Bits and BitCount live in locals inside the loop.
  uint64_t bits = Bits;
  unsigned count = BitCount;
  bool ok = false;
  for (;;) {
    if (out >= limit) {
      // Past the capacity: grow, unless the output has reached its cap, in
      // which case only an end-of-block symbol may follow (anything else lands
      // in the slack and fails here on the next pass).
      Out = out;
      if (Produced() > Max) break;
      if (Capacity < Max) {
        if (!Grow(Produced() + 1)) break;
        out = Out;
        limit = Buffer + Capacity;
      }
    }
    if (count < 56) {
      if (InEnd - In >= 8) {
        uint64_t word;
        std::memcpy(&word, In, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        bits |= word << count;
        In += (63 - count) >> 3;
        count |= 56;
      } else {
        Bits = bits;
        BitCount = count;
        if (!Refill()) break;
        bits = Bits;
        count = BitCount;
      }
    }
    uint32_t entry = litlen[bits & litMask];
    if (entry & EntrySubtable) {
      bits >>= LitLenRootBits;
      count -= LitLenRootBits;
      entry = litlen[(entry >> 16) + (bits & ((uint64_t(1) << ((entry >> 4) & 15)) - 1))];
    }
    bits >>= entry & 15;
    count -= entry & 15;
    if (entry & EntryLiteral) {
      *out++ = uint8_t(entry >> 16);
      continue;
    }
    if (entry & (EntryEndOfBlock | EntryInvalid)) {
      ok = (entry & EntryEndOfBlock) != 0;
      break;
    }
    unsigned extra = (entry >> 4) & 15;
    uint32_t length = (entry >> 16) + uint32_t(bits & ((uint64_t(1) << extra) - 1));
    bits >>= extra;
    count -= extra;
    entry = dist[bits & distMask];
    if (entry & EntrySubtable) {
      bits >>= DistRootBits;
      count -= DistRootBits;
      entry = dist[(entry >> 16) + (bits & ((uint64_t(1) << ((entry >> 4) & 15)) - 1))];
    }
    if (entry & EntryInvalid) break;
    bits >>= entry & 15;
    count -= entry & 15;
    extra = (entry >> 4) & 15;
    size_t distance = (entry >> 16) + size_t(bits & ((uint64_t(1) << extra) - 1));
    bits >>= extra;
    count -= extra;
    if (distance > size_t(out - Buffer)) break;
    const uint8_t* from = out - distance;
    uint8_t* end = out + length;
    if (distance >= 8) {
      do {
        std::memcpy(out, from, 8);
        out += 8;
        from += 8;
      } while (out < end);
    } else if (distance == 1) {
      std::memset(out, *from, length);
    } else {
      // Lay down the first eight bytes one at a time; from then on the data
      // repeat with a period that is a multiple of the distance and at least
      // 8, so whole words can be copied.
      for (int k = 0; k < 8; ++k) out[k] = from[k];
      size_t period = distance * ((8 + distance - 1) / distance);
      for (uint8_t* p = out + 8; p < end; p += 8) std::memcpy(p, p - period, 8);
    }
    out = end;
  }
  Out = out;
  Bits = bits;
  BitCount = count;
  return ok && InsideInput() && Produced() <= Max;
}

bool TInflater::Run(size_t InitialCapacity) {
  Tables.reset(new (std::nothrow) TInflateTables);
  if (!Tables) return false;
  FillMeanings(*Tables);
  if (!Grow(std::min(InitialCapacity, Max))) return false;
  bool final = false;
  while (!final) {
    if (BitCount < 3 && !Refill()) return false;
    final = Take(1) != 0;
    switch (Take(2)) {
    case 0:
      if (!StoredBlock()) return false;
      break;
    case 1:
      if (!FixedBuilt) {
        uint8_t lengths[LitLenSymbols + DistSymbols];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        std::memset(lengths + LitLenSymbols, 5, DistSymbols);
        BuildTable(lengths, LitLenSymbols, Tables->LitLenMeaning, LitLenRootBits, Tables->LitLen);
        BuildTable(lengths + LitLenSymbols, DistSymbols, Tables->DistMeaning, DistRootBits, Tables->Dist);
        FixedBuilt = true;
      }
      if (!HuffmanBlock()) return false;
      break;
    case 2:
      FixedBuilt = false;
      if (!ReadDynamicTables() || !HuffmanBlock()) return false;
      break;
    default:
      return false;
    }
  }
  return InsideInput() && Produced() <= Max;
}

} // namespace

bool DoInflate(const void* Source, uint32_t SourceLength, TImageBuffer& Destination, uint32_t& DestinationLength,
               bool ZlibWrapped, uint32_t MaxLength) {
  Destination.reset();
  DestinationLength = 0;
  const uint8_t* src = static_cast<const uint8_t*>(Source);
  if (!src && SourceLength != 0) return false;
  size_t length = SourceLength;
  uint32_t expectedAdler = 0;
  if (ZlibWrapped) {
    // Two header bytes and the Adler-32 trailer must fit.
    if (length < 6) return false;
    uint32_t cmf = src[0], flg = src[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) return false;
    const uint8_t* t = src + length - 4;
    expectedAdler = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
    src += 2;
    length -= 6;
  }
  // DEFLATE expands at most about 1032 to 1, so a capped output can be
  // allocated whole when that bound allows it; otherwise it grows by doubling.
  size_t initial = 4096;
  if (MaxLength != UINT32_MAX) {
    uint64_t bound = uint64_t(length) * 1032 + 4096;
    initial = size_t(std::min<uint64_t>(bound, MaxLength));
  } else {
    initial = std::max<size_t>(initial, length <= SIZE_MAX / 4 ? length * 4 : length);
  }
  TInflater inflater(src, length, MaxLength);
  if (!inflater.Run(initial)) return false;
  size_t produced = inflater.Produced();
  if (ZlibWrapped && Adler32(inflater.Output(), uint32_t(produced)) != expectedAdler) return false;
  DestinationLength = uint32_t(produced);
  if (produced == 0) return true;
  uint8_t* buffer = inflater.Release();
  uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(buffer, produced));
  Destination.reset(shrunk ? shrunk : buffer);
  return true;
}

// ---------------------------------------------------------------------------
// PNG reader

namespace {

constexpr uint8_t PNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

inline uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t ReadBE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

constexpr uint32_t ChunkType(const char (&Name)[5]) {
  return (uint32_t(uint8_t(Name[0])) << 24) | (uint32_t(uint8_t(Name[1])) << 16) | (uint32_t(uint8_t(Name[2])) << 8) |
         uint32_t(uint8_t(Name[3]));
}

// Adam7 passes 1 to 7; pass 0 is the whole image.
constexpr uint8_t PassStartX[8] = {0, 0, 4, 0, 2, 0, 1, 0};
constexpr uint8_t PassStartY[8] = {0, 0, 0, 4, 0, 2, 0, 1};
constexpr uint8_t PassStepX[8] = {1, 8, 8, 4, 4, 2, 2, 1};
constexpr uint8_t PassStepY[8] = {1, 8, 8, 8, 4, 4, 2, 2};

inline uint32_t PassSize(uint32_t Size, uint32_t Start, uint32_t Step) {
  return Size / Step + (Start < Size % Step ? 1 : 0);
}

struct TPNGDecoder {
  uint32_t Width = 0, Height = 0;
  uint32_t Depth = 0, ColourType = 0;
  bool Interlaced = false;
  uint32_t Channels = 0;
  // Bytes of one complete pixel (at least 1): the distance the filters look back.
  uint32_t FilterDistance = 1;
  // Palette entries as R, G, B, A.
  std::vector<uint8_t> Palette;
  // Colour key widened like the samples; an entry above 65535 never matches.
  uint32_t Key[4] = {};
  uint32_t KeyCount = 0;

  uint64_t RowBytes(uint32_t PassWidth) const { return (uint64_t(PassWidth) * Channels * Depth + 7) / 8; }

  uint64_t ExpectedDataSize() const {
    uint64_t total = 0;
    for (int pass = Interlaced ? 1 : 0; pass <= (Interlaced ? 7 : 0); ++pass) {
      uint32_t w = PassSize(Width, PassStartX[pass], PassStepX[pass]);
      uint32_t h = PassSize(Height, PassStartY[pass], PassStepY[pass]);
      if (w == 0 || h == 0) continue;
      total += uint64_t(h) * (1 + RowBytes(w));
    }
    return total;
  }

  void ConvertRow(const uint8_t* Row, uint32_t Count, uint8_t* Out, size_t OutStep) const;
  void Decode(uint8_t* Data, uint8_t* Pixels) const;
};

inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes a row's filter in place; Prior is the unfiltered row above (zeros on
// a pass's first row). An unknown filter type leaves the row as it stands.
template <unsigned Distance>
void UnfilterRow(unsigned Type, uint8_t* Row, const uint8_t* Prior, size_t Count) {
  const size_t first = std::min<size_t>(Distance, Count);
  switch (Type) {
  case 1:
    for (size_t i = Distance; i < Count; ++i) Row[i] = uint8_t(Row[i] + Row[i - Distance]);
    break;
  case 2:
    for (size_t i = 0; i < Count; ++i) Row[i] = uint8_t(Row[i] + Prior[i]);
    break;
  case 3:
    for (size_t i = 0; i < first; ++i) Row[i] = uint8_t(Row[i] + (Prior[i] >> 1));
    for (size_t i = Distance; i < Count; ++i) Row[i] = uint8_t(Row[i] + ((Row[i - Distance] + Prior[i]) >> 1));
    break;
  case 4:
    for (size_t i = 0; i < first; ++i) Row[i] = uint8_t(Row[i] + Prior[i]);
    for (size_t i = Distance; i < Count; ++i)
      Row[i] = uint8_t(Row[i] + Paeth(Row[i - Distance], Prior[i], Prior[i - Distance]));
    break;
  default:
    break;
  }
}

void Unfilter(unsigned Distance, unsigned Type, uint8_t* Row, const uint8_t* Prior, size_t Count) {
  switch (Distance) {
  case 1: UnfilterRow<1>(Type, Row, Prior, Count); break;
  case 2: UnfilterRow<2>(Type, Row, Prior, Count); break;
  case 3: UnfilterRow<3>(Type, Row, Prior, Count); break;
  case 4: UnfilterRow<4>(Type, Row, Prior, Count); break;
  case 6: UnfilterRow<6>(Type, Row, Prior, Count); break;
  default: UnfilterRow<8>(Type, Row, Prior, Count); break;
  }
}

// Converts Count unfiltered pixels of Row into RGBA8 pixels OutStep bytes apart.
// Samples are widened to 16 bits, compared with the colour key there, and the
// high byte of each is kept.
void TPNGDecoder::ConvertRow(const uint8_t* Row, uint32_t Count, uint8_t* Out, size_t OutStep) const {
  const bool greyKey = KeyCount == 1, rgbKey = KeyCount == 3;
  auto store = [&](uint8_t* o, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if ((greyKey && Key[0] == r && Key[0] == b) || (rgbKey && Key[0] == r && Key[1] == g && Key[2] == b)) a = 0;
    o[0] = uint8_t(r >> 8);
    o[1] = uint8_t(g >> 8);
    o[2] = uint8_t(b >> 8);
    o[3] = uint8_t(a >> 8);
  };
  if (Depth < 8) {
    const uint32_t mask = (1u << Depth) - 1;
    const uint32_t scale = Depth == 1 ? 0xFFFF : Depth == 2 ? 0x5555 : 0x1111;
    const uint32_t entries = uint32_t(Palette.size() / 4);
    for (uint32_t i = 0; i < Count; ++i, Out += OutStep) {
      uint32_t bit = i * Depth;
      uint32_t v = (Row[bit >> 3] >> (8 - Depth - (bit & 7))) & mask;
      if (ColourType == 3) {
        if (v < entries) std::memcpy(Out, &Palette[v * 4], 4);
      } else {
        uint32_t g = v * scale;
        store(Out, g, g, g, 0xFFFF);
      }
    }
    return;
  }
  switch (ColourType) {
  case 0:
    if (Depth == 8) {
      for (uint32_t i = 0; i < Count; ++i, Out += OutStep) store(Out, Row[i] * 257u, Row[i] * 257u, Row[i] * 257u, 0xFFFF);
    } else {
      for (uint32_t i = 0; i < Count; ++i, Out += OutStep) {
        uint32_t g = ReadBE16(Row + 2 * i);
        store(Out, g, g, g, 0xFFFF);
      }
    }
    break;
  case 2:
    if (Depth == 8) {
      if (!rgbKey) {
        for (uint32_t i = 0; i < Count; ++i, Out += OutStep, Row += 3) {
          Out[0] = Row[0];
          Out[1] = Row[1];
          Out[2] = Row[2];
          Out[3] = 255;
        }
      } else {
        for (uint32_t i = 0; i < Count; ++i, Out += OutStep, Row += 3)
          store(Out, Row[0] * 257u, Row[1] * 257u, Row[2] * 257u, 0xFFFF);
      }
    } else {
      for (uint32_t i = 0; i < Count; ++i, Out += OutStep, Row += 6)
        store(Out, ReadBE16(Row), ReadBE16(Row + 2), ReadBE16(Row + 4), 0xFFFF);
    }
    break;
  case 3: {
    const uint32_t entries = uint32_t(Palette.size() / 4);
    for (uint32_t i = 0; i < Count; ++i, Out += OutStep)
      if (Row[i] < entries) std::memcpy(Out, &Palette[Row[i] * 4], 4);
    break;
  }
  case 4:
    if (Depth == 8) {
      for (uint32_t i = 0; i < Count; ++i, Out += OutStep, Row += 2)
        store(Out, Row[0] * 257u, Row[0] * 257u, Row[0] * 257u, Row[1] * 257u);
    } else {
      for (uint32_t i = 0; i < Count; ++i, Out += OutStep, Row += 4) {
        uint32_t g = ReadBE16(Row);
        store(Out, g, g, g, ReadBE16(Row + 2));
      }
    }
    break;
  default:
    if (Depth == 8) {
      if (OutStep == 4) {
        std::memcpy(Out, Row, size_t(Count) * 4);
      } else {
        for (uint32_t i = 0; i < Count; ++i, Out += OutStep, Row += 4) std::memcpy(Out, Row, 4);
      }
    } else {
      for (uint32_t i = 0; i < Count; ++i, Out += OutStep, Row += 8) {
        Out[0] = Row[0];
        Out[1] = Row[2];
        Out[2] = Row[4];
        Out[3] = Row[6];
      }
    }
    break;
  }
}

// Unfilters the inflated data in place, pass by pass, and writes every pixel
// into the output. The data size has been checked against the header.
void TPNGDecoder::Decode(uint8_t* Data, uint8_t* Pixels) const {
  const std::vector<uint8_t> zeros(size_t(RowBytes(Width)) + 1, 0);
  for (int pass = Interlaced ? 1 : 0; pass <= (Interlaced ? 7 : 0); ++pass) {
    const uint32_t w = PassSize(Width, PassStartX[pass], PassStepX[pass]);
    const uint32_t h = PassSize(Height, PassStartY[pass], PassStepY[pass]);
    if (w == 0 || h == 0) continue;
    const size_t rowBytes = size_t(RowBytes(w));
    const uint8_t* prior = zeros.data();
    for (uint32_t y = 0; y < h; ++y) {
      const unsigned type = Data[0];
      uint8_t* row = Data + 1;
      Unfilter(FilterDistance, type, row, prior, rowBytes);
      const size_t outY = size_t(PassStartY[pass]) + size_t(y) * PassStepY[pass];
      uint8_t* out = Pixels + (outY * Width + PassStartX[pass]) * 4;
      ConvertRow(row, w, out, size_t(PassStepX[pass]) * 4);
      prior = row;
      Data += 1 + rowBytes;
    }
  }
}

// Swaps blue and red and undoes the premultiplied alpha of a CgBI file.
void ConvertCgBI(uint8_t* Pixels, size_t Count) {
  for (size_t i = 0; i < Count; ++i, Pixels += 4) {
    uint8_t b = Pixels[0], g = Pixels[1], r = Pixels[2], a = Pixels[3];
    if (a != 0 && a != 255) {
      r = uint8_t(r * 255u / a);
      g = uint8_t(g * 255u / a);
      b = uint8_t(b * 255u / a);
    }
    Pixels[0] = r;
    Pixels[1] = g;
    Pixels[2] = b;
  }
}

} // namespace

namespace {

bool ReadPNG(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height, bool HeaderOnly) {
  const uint8_t* data = static_cast<const uint8_t*>(Data);
  if (!data || Size <= 8 || std::memcmp(data, PNGSignature, 8) != 0) return false;

  TPNGDecoder png;
  bool headerSeen = false, cgbi = false, idatSeen = false;
  // 0 not a palette image, 3 palette image, 4 palette image with transparency.
  int paletteState = 0;
  std::vector<uint8_t> imageData;

  size_t pos = 8;
  while (Size - pos >= 12) {
    const uint32_t length = ReadBE32(data + pos);
    if (uint64_t(length) + 12 > Size - pos) return false;
    const uint32_t type = ReadBE32(data + pos + 4);
    const uint8_t* chunk = data + pos + 8;
    if (CRC32(data + pos + 4, length + 4) != ReadBE32(chunk + length)) return false;
    pos += size_t(length) + 12;

    switch (type) {
    case ChunkType("CgBI"):
      cgbi = true;
      break;
    case ChunkType("IHDR"): {
      if (length != 13 || headerSeen) return false;
      headerSeen = true;
      const uint32_t w = ReadBE32(chunk), h = ReadBE32(chunk + 4);
      if (w < 1 || w > (1u << 24) || h < 1 || h > (1u << 24) || !ImageSizeAllowed(w, h)) return false;
      if (HeaderOnly) {
        Width = int32_t(w);
        Height = int32_t(h);
        return true;
      }
      png.Width = w;
      png.Height = h;
      png.Depth = chunk[8];
      png.ColourType = chunk[9];
      const uint32_t depth = png.Depth, colour = png.ColourType;
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
      if (colour > 6 || (colour != 3 && (colour & 1))) return false;
      // Combinations PNG does not allow: colour types with more than one
      // sample below 8 bits, and 16-bit palette indices.
      if ((colour == 2 || colour == 4 || colour == 6) && depth < 8) return false;
      if (colour == 3 && depth == 16) return false;
      if (chunk[10] != 0 || chunk[11] != 0 || chunk[12] > 1) return false;
      png.Interlaced = chunk[12] == 1;
      if (colour == 3) {
        paletteState = 3;
        png.Channels = 1;
        if (((1u << 30) / w) / 4 < h) return false;
      } else {
        png.Channels = ((colour & 2) ? 3 : 1) + ((colour & 4) ? 1 : 0);
        if (((1u << 30) / w) / png.Channels < h) return false;
      }
      png.FilterDistance = std::max<uint32_t>(1, png.Channels * depth / 8);
      break;
    }
    case ChunkType("PLTE"):
      if (!headerSeen) return false;
      if (paletteState == 3) {
        if (length % 3 != 0) return false;
        png.Palette.resize(size_t(length / 3) * 4);
        for (uint32_t i = 0; i < length / 3; ++i) {
          std::memcpy(&png.Palette[i * 4], chunk + i * 3, 3);
          png.Palette[i * 4 + 3] = 255;
        }
      } else if (paletteState == 4) {
        if (length % 4 != 0) return false;
        png.Palette.assign(chunk, chunk + length);
      } else {
        return false;
      }
      break;
    case ChunkType("tRNS"):
      if (!headerSeen || idatSeen) return false;
      if (paletteState != 0) {
        if (png.Palette.empty() || length > png.Palette.size() / 4) return false;
        paletteState = 4;
        for (uint32_t i = 0; i < length; ++i) png.Palette[i * 4 + 3] = chunk[i];
      } else if (length == png.Channels) {
        png.KeyCount = png.Channels;
        for (uint32_t i = 0; i < length; ++i) png.Key[i] = chunk[i] * 257u;
      } else if ((png.Channels & 1) && length == 2 * png.Channels) {
        png.KeyCount = png.Channels;
        const uint32_t scale = png.Depth == 16 ? 1 : 65535 / ((1u << png.Depth) - 1);
        for (uint32_t i = 0; i < png.Channels; ++i) png.Key[i] = ReadBE16(chunk + 2 * i) * scale;
      } else {
        return false;
      }
      break;
    case ChunkType("IDAT"):
      if (!headerSeen || (paletteState != 0 && png.Palette.empty())) return false;
      idatSeen = true;
      imageData.insert(imageData.end(), chunk, chunk + length);
      break;
    case ChunkType("IEND"): {
      if (!headerSeen || (paletteState != 0 && png.Palette.empty()) || imageData.empty()) return false;
      // The header fixes the exact size of the inflated data: anything more
      // or less is a broken file, and nothing beyond it is ever produced.
      const uint64_t expected = png.ExpectedDataSize();
      if (expected > UINT32_MAX || imageData.size() > UINT32_MAX) return false;
      TImageBuffer inflated;
      uint32_t inflatedLength = 0;
      if (!DoInflate(imageData.data(), uint32_t(imageData.size()), inflated, inflatedLength, !cgbi, uint32_t(expected)))
        return false;
      if (inflatedLength != expected) return false;
      std::vector<uint8_t>().swap(imageData);
      const size_t pixelCount = size_t(png.Width) * png.Height;
      // Pixels whose palette index is out of range are left untouched, so
      // palette images start from transparent black.
      TImageBuffer pixels(static_cast<uint8_t*>(paletteState != 0 ? std::calloc(pixelCount, 4) : std::malloc(pixelCount * 4)));
      if (!pixels) return false;
      png.Decode(inflated.get(), pixels.get());
      if (cgbi) ConvertCgBI(pixels.get(), pixelCount);
      Width = int32_t(png.Width);
      Height = int32_t(png.Height);
      Pixels = std::move(pixels);
      return true;
    }
    default:
      break;
    }
  }
  return false;
}

} // namespace

bool LoadPNGImage(const void* Data, uint32_t Size, TImageBuffer& Pixels, int32_t& Width, int32_t& Height,
                  bool HeaderOnly) {
  Pixels.reset();
  try {
    if (ReadPNG(Data, Size, Pixels, Width, Height, HeaderOnly)) return true;
  } catch (...) {
    // Only allocations throw here; they count as a failed read.
  }
  Pixels.reset();
  return false;
}
