#include "framework/NumberConversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <limits>
#if defined(__i386__) && !defined(__SSE2_MATH__)
#include <fpu_control.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Doubles as an integer significand and a binary exponent: v = F * 2^E.

constexpr uint64_t SignificandMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t HiddenBit = 0x0010000000000000ull;
constexpr int32_t ExponentBias = 1075;      // biased exponent - 1075 = exponent of the 53-bit integer
constexpr int32_t DenormalExponent = -1074; // exponent of every denormal (and of the smallest normals)
constexpr int32_t MaxExponent = 971;        // exponent of the largest finite double's 53-bit integer
constexpr uint64_t QuietNaNBits = 0x7FF8000000000000ull;

const char DigitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

struct TDiyFp {
  uint64_t F;
  int32_t E;
};

// A positive finite double as F * 2^E with F < 2^53.
TDiyFp DiyFpOf(double Value) {
  const uint64_t Bits = std::bit_cast<uint64_t>(Value);
  const uint64_t Fraction = Bits & SignificandMask;
  const int32_t Biased = int32_t((Bits >> 52) & 0x7FF);
  if (Biased == 0) {
    return {Fraction, DenormalExponent};
  }
  return {Fraction | HiddenBit, Biased - ExponentBias};
}

// The double Significand * 2^Exponent, where Significand < 2^53 is either
// normalised (bit 52 set) or a denormal's with Exponent = DenormalExponent.
// Exponents beyond the finite range give infinity.
double DoubleOf(uint64_t Significand, int32_t Exponent) {
  if (Significand >= HiddenBit) {
    if (Exponent > MaxExponent) {
      return std::numeric_limits<double>::infinity();
    }
    return std::bit_cast<double>((uint64_t(Exponent + ExponentBias) << 52) | (Significand & SignificandMask));
  }
  return std::bit_cast<double>(Significand);
}

TDiyFp Normalize(TDiyFp X) {
  while ((X.F & 0xFFC0000000000000ull) == 0) {
    X.F <<= 10;
    X.E -= 10;
  }
  while ((X.F >> 63) == 0) {
    X.F <<= 1;
    X.E -= 1;
  }
  return X;
}

// The 128-bit product of two 64-bit numbers.
inline void Multiply64(uint64_t A, uint64_t B, uint64_t& High, uint64_t& Low) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 P = static_cast<unsigned __int128>(A) * B;
  High = uint64_t(P >> 64);
  Low = uint64_t(P);
#else
  const uint64_t A0 = uint32_t(A), A1 = A >> 32, B0 = uint32_t(B), B1 = B >> 32;
  const uint64_t P00 = A0 * B0, P01 = A0 * B1, P10 = A1 * B0, P11 = A1 * B1;
  const uint64_t Middle = (P00 >> 32) + uint32_t(P01) + uint32_t(P10);
  Low = (Middle << 32) | uint32_t(P00);
  High = P11 + (P01 >> 32) + (P10 >> 32) + (Middle >> 32);
#endif
}

// The top 64 bits of the 128-bit product, rounded; built from 32-bit halves so
// that it needs no 128-bit integer type (there is none on i386).
TDiyFp Multiply(TDiyFp A, TDiyFp B) {
  const uint64_t A1 = A.F >> 32, A0 = A.F & 0xFFFFFFFFu;
  const uint64_t B1 = B.F >> 32, B0 = B.F & 0xFFFFFFFFu;
  const uint64_t High = A1 * B1, Mid1 = A1 * B0, Mid2 = A0 * B1, Low = A0 * B0;
  uint64_t Middle = (Low >> 32) + (Mid1 & 0xFFFFFFFFu) + (Mid2 & 0xFFFFFFFFu);
  Middle += uint64_t(1) << 31;
  return {High + (Mid1 >> 32) + (Mid2 >> 32) + (Middle >> 32), A.E + B.E + 64};
}

// ---------------------------------------------------------------------------
// Cached powers of ten for Grisu: 10^-348, 10^-340, ..., 10^340, each as a
// normalised 64-bit significand rounded to nearest, its binary exponent and its
// decimal exponent.

struct TCachedPower {
  uint64_t Significand;
  int16_t BinaryExponent;
  int16_t DecimalExponent;
};

constexpr TCachedPower CachedPowers[] = {
    {0xFA8FD5A0081C0288ULL, -1220, -348},
    {0xBAAEE17FA23EBF76ULL, -1193, -340},
    {0x8B16FB203055AC76ULL, -1166, -332},
    {0xCF42894A5DCE35EAULL, -1140, -324},
    {0x9A6BB0AA55653B2DULL, -1113, -316},
    {0xE61ACF033D1A45DFULL, -1087, -308},
    {0xAB70FE17C79AC6CAULL, -1060, -300},
    {0xFF77B1FCBEBCDC4FULL, -1034, -292},
    {0xBE5691EF416BD60CULL, -1007, -284},
    {0x8DD01FAD907FFC3CULL, -980, -276},
    {0xD3515C2831559A83ULL, -954, -268},
    {0x9D71AC8FADA6C9B5ULL, -927, -260},
    {0xEA9C227723EE8BCBULL, -901, -252},
    {0xAECC49914078536DULL, -874, -244},
    {0x823C12795DB6CE57ULL, -847, -236},
    {0xC21094364DFB5637ULL, -821, -228},
    {0x9096EA6F3848984FULL, -794, -220},
    {0xD77485CB25823AC7ULL, -768, -212},
    {0xA086CFCD97BF97F4ULL, -741, -204},
    {0xEF340A98172AACE5ULL, -715, -196},
    {0xB23867FB2A35B28EULL, -688, -188},
    {0x84C8D4DFD2C63F3BULL, -661, -180},
    {0xC5DD44271AD3CDBAULL, -635, -172},
    {0x936B9FCEBB25C996ULL, -608, -164},
    {0xDBAC6C247D62A584ULL, -582, -156},
    {0xA3AB66580D5FDAF6ULL, -555, -148},
    {0xF3E2F893DEC3F126ULL, -529, -140},
    {0xB5B5ADA8AAFF80B8ULL, -502, -132},
    {0x87625F056C7C4A8BULL, -475, -124},
    {0xC9BCFF6034C13053ULL, -449, -116},
    {0x964E858C91BA2655ULL, -422, -108},
    {0xDFF9772470297EBDULL, -396, -100},
    {0xA6DFBD9FB8E5B88FULL, -369, -92},
    {0xF8A95FCF88747D94ULL, -343, -84},
    {0xB94470938FA89BCFULL, -316, -76},
    {0x8A08F0F8BF0F156BULL, -289, -68},
    {0xCDB02555653131B6ULL, -263, -60},
    {0x993FE2C6D07B7FACULL, -236, -52},
    {0xE45C10C42A2B3B06ULL, -210, -44},
    {0xAA242499697392D3ULL, -183, -36},
    {0xFD87B5F28300CA0EULL, -157, -28},
    {0xBCE5086492111AEBULL, -130, -20},
    {0x8CBCCC096F5088CCULL, -103, -12},
    {0xD1B71758E219652CULL, -77, -4},
    {0x9C40000000000000ULL, -50, 4},
    {0xE8D4A51000000000ULL, -24, 12},
    {0xAD78EBC5AC620000ULL, 3, 20},
    {0x813F3978F8940984ULL, 30, 28},
    {0xC097CE7BC90715B3ULL, 56, 36},
    {0x8F7E32CE7BEA5C70ULL, 83, 44},
    {0xD5D238A4ABE98068ULL, 109, 52},
    {0x9F4F2726179A2245ULL, 136, 60},
    {0xED63A231D4C4FB27ULL, 162, 68},
    {0xB0DE65388CC8ADA8ULL, 189, 76},
    {0x83C7088E1AAB65DBULL, 216, 84},
    {0xC45D1DF942711D9AULL, 242, 92},
    {0x924D692CA61BE758ULL, 269, 100},
    {0xDA01EE641A708DEAULL, 295, 108},
    {0xA26DA3999AEF774AULL, 322, 116},
    {0xF209787BB47D6B85ULL, 348, 124},
    {0xB454E4A179DD1877ULL, 375, 132},
    {0x865B86925B9BC5C2ULL, 402, 140},
    {0xC83553C5C8965D3DULL, 428, 148},
    {0x952AB45CFA97A0B3ULL, 455, 156},
    {0xDE469FBD99A05FE3ULL, 481, 164},
    {0xA59BC234DB398C25ULL, 508, 172},
    {0xF6C69A72A3989F5CULL, 534, 180},
    {0xB7DCBF5354E9BECEULL, 561, 188},
    {0x88FCF317F22241E2ULL, 588, 196},
    {0xCC20CE9BD35C78A5ULL, 614, 204},
    {0x98165AF37B2153DFULL, 641, 212},
    {0xE2A0B5DC971F303AULL, 667, 220},
    {0xA8D9D1535CE3B396ULL, 694, 228},
    {0xFB9B7CD9A4A7443CULL, 720, 236},
    {0xBB764C4CA7A44410ULL, 747, 244},
    {0x8BAB8EEFB6409C1AULL, 774, 252},
    {0xD01FEF10A657842CULL, 800, 260},
    {0x9B10A4E5E9913129ULL, 827, 268},
    {0xE7109BFBA19C0C9DULL, 853, 276},
    {0xAC2820D9623BF429ULL, 880, 284},
    {0x80444B5E7AA7CF85ULL, 907, 292},
    {0xBF21E44003ACDD2DULL, 933, 300},
    {0x8E679C2F5E44FF8FULL, 960, 308},
    {0xD433179D9C8CB841ULL, 986, 316},
    {0x9E19DB92B4E31BA9ULL, 1013, 324},
    {0xEB96BF6EBADF77D9ULL, 1039, 332},
    {0xAF87023B9BF0EE6BULL, 1066, 340},
};
constexpr int32_t CachedPowerCount = int32_t(sizeof(CachedPowers) / sizeof(CachedPowers[0]));
static_assert(CachedPowerCount == 87, "one power for every eighth decimal exponent from -348 to 340");

constexpr int32_t CachedIndexMinExponent = -1220;
constexpr int32_t CachedIndexMaxExponent = 1092;

// For every binary exponent of the index range, the first cached power whose
// binary exponent is at least that exponent (the last one when none is).
constexpr std::array<uint8_t, CachedIndexMaxExponent - CachedIndexMinExponent + 1> CachedPowerIndex = [] {
  std::array<uint8_t, CachedIndexMaxExponent - CachedIndexMinExponent + 1> Table{};
  int32_t Index = 0;
  for (int32_t E = CachedIndexMinExponent; E <= CachedIndexMaxExponent; E++) {
    while (Index < CachedPowerCount - 1 && CachedPowers[Index].BinaryExponent < E) {
      Index++;
    }
    Table[size_t(E - CachedIndexMinExponent)] = uint8_t(Index);
  }
  return Table;
}();

// A cached power whose binary exponent lies in MinBinaryExponent..MaxBinaryExponent.
bool CachedPowerForBinaryExponentRange(int32_t MinBinaryExponent, int32_t MaxBinaryExponent, TDiyFp& Power,
                                       int32_t& DecimalExponent) {
  if (MinBinaryExponent < CachedIndexMinExponent || MinBinaryExponent > CachedIndexMaxExponent) {
    return false;
  }
  const TCachedPower& Cached = CachedPowers[CachedPowerIndex[size_t(MinBinaryExponent - CachedIndexMinExponent)]];
  if (Cached.BinaryExponent < MinBinaryExponent || Cached.BinaryExponent > MaxBinaryExponent) {
    return false;
  }
  Power = {Cached.Significand, Cached.BinaryExponent};
  DecimalExponent = Cached.DecimalExponent;
  return true;
}

// The scaled value's exponent is kept in -60..-32, so that its integral part
// fits in 32 bits and its fraction leaves room for multiplying by ten.
constexpr int32_t MinimalTargetExponent = -60;
constexpr int32_t MaximalTargetExponent = -32;

constexpr uint32_t SmallPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};

// The largest power of ten not above Number (Number > 0) and its digit count.
int32_t BiggestPowerOfTen(uint32_t Number, uint32_t& Power) {
  int32_t Count = 10;
  while (Count > 1 && SmallPowersOfTen[Count - 1] > Number) {
    Count--;
  }
  Power = SmallPowersOfTen[Count - 1];
  return Count;
}

// Moves the last digit of a shortest candidate down towards w while that is
// provably nearer, and reports whether the result is provably right: inside the
// safe interval and the nearest such string. All quantities are in units of the
// scaled exponent; Unit is the uncertainty of the scaled numbers.
bool RoundWeed(char* Buffer, int32_t Length, uint64_t DistanceTooHighW, uint64_t UnsafeInterval, uint64_t Rest,
               uint64_t TenKappa, uint64_t Unit) {
  const uint64_t SmallDistance = DistanceTooHighW - Unit;
  const uint64_t BigDistance = DistanceTooHighW + Unit;
  while (Rest < SmallDistance && UnsafeInterval - Rest >= TenKappa &&
         (Rest + TenKappa < SmallDistance || SmallDistance - Rest >= Rest + TenKappa - SmallDistance)) {
    Buffer[Length - 1]--;
    Rest += TenKappa;
  }
  if (Rest < BigDistance && UnsafeInterval - Rest >= TenKappa &&
      (Rest + TenKappa < BigDistance || BigDistance - Rest > Rest + TenKappa - BigDistance)) {
    return false;
  }
  return 2 * Unit <= Rest && Rest <= UnsafeInterval - 4 * Unit;
}

// Shortest digits of the scaled value w between the scaled boundaries Low and
// High (all with the same exponent in the target window).
bool DigitGenShortest(TDiyFp Low, TDiyFp W, TDiyFp High, char* Buffer, int32_t& Length, int32_t& Kappa) {
  uint64_t Unit = 1;
  const TDiyFp TooLow = {Low.F - Unit, Low.E};
  const TDiyFp TooHigh = {High.F + Unit, High.E};
  uint64_t UnsafeInterval = TooHigh.F - TooLow.F;
  const int32_t Shift = -W.E;
  const uint64_t One = uint64_t(1) << Shift;
  const uint32_t Integrals = uint32_t(TooHigh.F >> Shift);
  uint64_t Fractionals = TooHigh.F & (One - 1);
  uint32_t Divisor = 1;
  Kappa = Integrals == 0 ? 0 : BiggestPowerOfTen(Integrals, Divisor);
  Length = 0;
  // The integral part's digits, all at once (divisions by constants), then
  // one at a time with what remains after each: the integral part less the
  // digits so far, found by multiplication.
  if (Kappa > 0) {
    char Integral[10];
    uint32_t Value = Integrals;
    for (int32_t I = Kappa - 1; I >= 0; I--) {
      Integral[I] = char('0' + Value % 10);
      Value /= 10;
    }
    uint32_t Prefix = 0;
    for (int32_t I = 0; I < Kappa;) {
      Prefix = Prefix * 10 + uint32_t(Integral[I] - '0');
      Buffer[Length++] = Integral[I];
      I++;
      const uint32_t Power = SmallPowersOfTen[Kappa - I];
      const uint32_t Remainder = Integrals - Prefix * Power;
      const uint64_t Rest = (uint64_t(Remainder) << Shift) + Fractionals;
      if (Rest < UnsafeInterval) {
        const int32_t Left = Kappa - I;
        Kappa = Left;
        return RoundWeed(Buffer, Length, TooHigh.F - W.F, UnsafeInterval, Rest, uint64_t(Power) << Shift, Unit);
      }
    }
    Kappa = 0;
  }
  for (;;) {
    Fractionals *= 10;
    Unit *= 10;
    UnsafeInterval *= 10;
    Buffer[Length++] = char('0' + (Fractionals >> Shift));
    Fractionals &= One - 1;
    Kappa--;
    if (Fractionals < UnsafeInterval) {
      return RoundWeed(Buffer, Length, (TooHigh.F - W.F) * Unit, UnsafeInterval, Fractionals, One, Unit);
    }
  }
}

// Rounds a counted digit string by its remainder Rest (out of TenKappa, with the
// uncertainty Unit): down or up (ties up) when that is certain, else false.
bool RoundWeedCounted(char* Buffer, int32_t Length, uint64_t Rest, uint64_t TenKappa, uint64_t Unit,
                      int32_t& Kappa) {
  if (Unit >= TenKappa || TenKappa - Unit <= Unit) {
    return false;
  }
  if (TenKappa - Rest > Rest && TenKappa - 2 * Rest >= 2 * Unit) {
    return true;
  }
  if (Rest > Unit && TenKappa - (Rest - Unit) <= Rest - Unit) {
    Buffer[Length - 1]++;
    for (int32_t I = Length - 1; I > 0; I--) {
      if (Buffer[I] != '0' + 10) {
        break;
      }
      Buffer[I] = '0';
      Buffer[I - 1]++;
    }
    if (Buffer[0] == '0' + 10) {
      Buffer[0] = '1';
      Kappa++;
    }
    return true;
  }
  return false;
}

bool DigitGenCounted(TDiyFp W, int32_t Requested, char* Buffer, int32_t& Length, int32_t& Kappa) {
  uint64_t Error = 1;
  const int32_t Shift = -W.E;
  const uint64_t One = uint64_t(1) << Shift;
  uint32_t Integrals = uint32_t(W.F >> Shift);
  uint64_t Fractionals = W.F & (One - 1);
  uint32_t Divisor = 1;
  Kappa = Integrals == 0 ? 0 : BiggestPowerOfTen(Integrals, Divisor);
  Length = 0;
  while (Kappa > 0) {
    Buffer[Length++] = char('0' + Integrals / Divisor);
    Integrals %= Divisor;
    Requested--;
    Kappa--;
    if (Requested == 0) {
      break;
    }
    Divisor /= 10;
  }
  if (Requested == 0) {
    const uint64_t Rest = (uint64_t(Integrals) << Shift) + Fractionals;
    return RoundWeedCounted(Buffer, Length, Rest, uint64_t(Divisor) << Shift, Error, Kappa);
  }
  while (Requested > 0 && Fractionals > Error) {
    Fractionals *= 10;
    Error *= 10;
    Buffer[Length++] = char('0' + (Fractionals >> Shift));
    Fractionals &= One - 1;
    Requested--;
    Kappa--;
  }
  if (Requested != 0) {
    return false;
  }
  return RoundWeedCounted(Buffer, Length, Fractionals, One, Error, Kappa);
}

// ---------------------------------------------------------------------------
// Big integers for the exact methods: digits of 28 bits in 32-bit words, least
// significant first, on the caller's stack. The capacity covers the largest
// numbers any caller forms: text-to-number compares up to 781 decimal digits
// times a power of two against a 54-bit significand times a power of ten
// (about 3750 bits); number-to-text needs far less.

class TBigNumber {
public:
  static constexpr int32_t Capacity = 140;
  static constexpr int32_t DigitBits = 28;
  static constexpr uint32_t DigitMask = (uint32_t(1) << DigitBits) - 1;

  void AssignUInt64(uint64_t Value) {
    Used = 0;
    while (Value != 0) {
      Digits[Used++] = uint32_t(Value & DigitMask);
      Value >>= DigitBits;
    }
  }

  bool IsZero() const { return Used == 0; }

  // this := this * Factor + Addend (Factor, Addend below 2^32).
  void MultiplyAdd(uint32_t Factor, uint32_t Addend) {
    uint64_t Carry = Addend;
    for (int32_t I = 0; I < Used; I++) {
      const uint64_t Product = uint64_t(Digits[I]) * Factor + Carry;
      Digits[I] = uint32_t(Product & DigitMask);
      Carry = Product >> DigitBits;
    }
    while (Carry != 0) {
      Grow(1);
      Digits[Used++] = uint32_t(Carry & DigitMask);
      Carry >>= DigitBits;
    }
    Trim();
  }

  void MultiplyBySmall(uint32_t Factor) { MultiplyAdd(Factor, 0); }

  void MultiplyByPower(uint32_t Base, int64_t Power) {
    uint32_t Chunk = Base;
    int32_t ChunkPower = 1;
    while (uint64_t(Chunk) * Base <= 0xFFFFFFFFu) {
      Chunk *= Base;
      ChunkPower++;
    }
    for (; Power >= ChunkPower; Power -= ChunkPower) {
      MultiplyBySmall(Chunk);
    }
    uint32_t Rest = 1;
    for (; Power > 0; Power--) {
      Rest *= Base;
    }
    if (Rest != 1) {
      MultiplyBySmall(Rest);
    }
  }

  void ShiftLeft(int64_t Bits) {
    if (Used == 0 || Bits <= 0) {
      return;
    }
    const int32_t Whole = int32_t(Bits / DigitBits);
    const int32_t Part = int32_t(Bits % DigitBits);
    if (Part != 0) {
      uint32_t Carry = 0;
      for (int32_t I = 0; I < Used; I++) {
        const uint64_t Shifted = (uint64_t(Digits[I]) << Part) | Carry;
        Digits[I] = uint32_t(Shifted & DigitMask);
        Carry = uint32_t(Shifted >> DigitBits);
      }
      if (Carry != 0) {
        Grow(1);
        Digits[Used++] = Carry;
      }
    }
    if (Whole != 0) {
      Grow(Whole);
      std::memmove(Digits + Whole, Digits, size_t(Used) * sizeof(uint32_t));
      std::memset(Digits, 0, size_t(Whole) * sizeof(uint32_t));
      Used += Whole;
    }
  }

  void Add(const TBigNumber& Other) {
    const int32_t Count = std::max(Used, Other.Used);
    Grow(Count - Used);
    for (int32_t I = Used; I < Count; I++) {
      Digits[I] = 0;
    }
    Used = Count;
    uint32_t Carry = 0;
    for (int32_t I = 0; I < Count; I++) {
      const uint32_t Sum = Digits[I] + (I < Other.Used ? Other.Digits[I] : 0) + Carry;
      Digits[I] = Sum & DigitMask;
      Carry = Sum >> DigitBits;
    }
    if (Carry != 0) {
      Grow(1);
      Digits[Used++] = Carry;
    }
  }

  // this := this - Other * Factor; the product must not exceed this.
  void SubtractTimes(const TBigNumber& Other, uint32_t Factor) {
    uint64_t Carry = 0;
    uint32_t Borrow = 0;
    for (int32_t I = 0; I < Used; I++) {
      const uint64_t Product = (I < Other.Used ? uint64_t(Other.Digits[I]) * Factor : 0) + Carry;
      Carry = Product >> DigitBits;
      const uint32_t Take = uint32_t(Product & DigitMask) + Borrow;
      if (Digits[I] >= Take) {
        Digits[I] -= Take;
        Borrow = 0;
      } else {
        Digits[I] = Digits[I] + (DigitMask + 1) - Take;
        Borrow = 1;
      }
    }
    Trim();
  }

  static int32_t Compare(const TBigNumber& A, const TBigNumber& B) {
    if (A.Used != B.Used) {
      return A.Used < B.Used ? -1 : 1;
    }
    for (int32_t I = A.Used - 1; I >= 0; I--) {
      if (A.Digits[I] != B.Digits[I]) {
        return A.Digits[I] < B.Digits[I] ? -1 : 1;
      }
    }
    return 0;
  }

  // Sign of A + B - C.
  static int32_t PlusCompare(const TBigNumber& A, const TBigNumber& B, const TBigNumber& C) {
    TBigNumber Sum;
    Sum.CopyFrom(A);
    Sum.Add(B);
    return Compare(Sum, C);
  }

  void CopyFrom(const TBigNumber& Other) {
    Used = Other.Used;
    std::memcpy(Digits, Other.Digits, size_t(Used) * sizeof(uint32_t));
  }

  // Returns floor(this / Divisor) and leaves the remainder; for the small
  // quotients of digit generation.
  uint32_t DivideModulo(const TBigNumber& Divisor) {
    if (Compare(*this, Divisor) < 0) {
      return 0;
    }
    // An underestimate from the leading digits, then exact correction.
    const double Numerator = TopValue(*this, Used);
    const double Denominator = TopValue(Divisor, Used) + 1.0;
    double Estimate = Numerator / Denominator * (1.0 - 1.0 / 1099511627776.0);
    Estimate = std::min(Estimate, 4294967295.0);
    uint32_t Quotient = Estimate >= 1.0 ? uint32_t(Estimate) : 0;
    if (Quotient != 0) {
      SubtractTimes(Divisor, Quotient);
    }
    while (Compare(*this, Divisor) >= 0) {
      SubtractTimes(Divisor, 1);
      Quotient++;
    }
    return Quotient;
  }

private:
  // The digits at positions Top-1..Top-3 as one number.
  static double TopValue(const TBigNumber& X, int32_t Top) {
    double Value = 0;
    for (int32_t I = Top - 1; I >= 0 && I >= Top - 3; I--) {
      Value = Value * double(DigitMask + 1) + (I < X.Used ? double(X.Digits[I]) : 0.0);
    }
    return Value;
  }

  void Grow(int32_t More) {
    // The callers' bounds keep every number within the capacity; running out
    // would be a fault of this module, never of the input.
    if (Used + More > Capacity) {
      std::abort();
    }
  }

  void Trim() {
    while (Used > 0 && Digits[Used - 1] == 0) {
      Used--;
    }
  }

  uint32_t Digits[Capacity];
  int32_t Used = 0;
};

// round(2^32 * ln 2 / ln R) for R = 2..36: turns a binary exponent into an
// estimate of the exponent in radix R.
constexpr int64_t RadixLogTable[37] = {
    0,          0,          4294967296, 2709822658, 2147483648, 1849741732, 1661520155, 1529898219,
    1431655765, 1354911329, 1292913986, 1241523975, 1198050829, 1160664035, 1128071163, 1099331346,
    1073741824, 1050766077, 1029986701, 1011073584, 993761859,  977836272,  963119891,  949465783,
    936750801,  924870866,  913737342,  903274219,  893415894,  884105413,  875293062,  866935226,
    858993459,  851433729,  844225782,  837342623,  830760078};

// An estimate of the point position n (v = 0.d1d2... * R^n) of F * 2^E: right
// or one too low, and when one too low the first digit is small (a power of R
// lies between the value's leading power of two and the value).
int32_t EstimatePoint(uint64_t F, int32_t E, int32_t Radix) {
  while (F < HiddenBit) {
    F <<= 1;
    E--;
  }
  return int32_t(((int64_t(E) + 52) * RadixLogTable[Radix] - 4096) >> 32) + 1;
}

// Adds one to the last digit, carrying through digits equal to Radix - 1;
// returns true when the carry ran through all of them (the digits are then
// "1" followed by zeros and the point moves one place).
bool IncrementDigits(char* Digits, int32_t Length, int32_t Radix) {
  for (int32_t I = Length - 1; I >= 0; I--) {
    const char* Place = std::strchr(DigitChars, Digits[I]);
    const int32_t Value = int32_t(Place - DigitChars) + 1;
    if (Value < Radix) {
      Digits[I] = DigitChars[Value];
      return false;
    }
    Digits[I] = '0';
  }
  if (Length > 0) {
    Digits[0] = '1';
  }
  return true;
}

// Value / Radix^K as the fraction Numerator / Denominator, exactly.
void ExactScale(TDiyFp V, int32_t Radix, int32_t K, TBigNumber& Numerator, TBigNumber& Denominator) {
  Numerator.AssignUInt64(V.F);
  Denominator.AssignUInt64(1);
  if (V.E >= 0) {
    Numerator.ShiftLeft(V.E);
  } else {
    Denominator.ShiftLeft(-V.E);
  }
  if (K >= 0) {
    Denominator.MultiplyByPower(uint32_t(Radix), K);
  } else {
    Numerator.MultiplyByPower(uint32_t(Radix), -K);
  }
}

// Count >= 0 digits of Value, the last rounded half up; in fixed mode Count is
// the point position plus Fraction. Returns the number of digits written.
int32_t ExactCountedDigits(double Value, int32_t Count, bool FixedMode, int32_t Fraction, char* Digits,
                           int32_t& Point) {
  const TDiyFp V = DiyFpOf(Value);
  const int32_t K = EstimatePoint(V.F, V.E, 10);
  TBigNumber R, S;
  ExactScale(V, 10, K, R, S);
  if (TBigNumber::Compare(R, S) >= 0) {
    Point = K + 1;
  } else {
    Point = K;
    R.MultiplyBySmall(10);
  }
  // R / S now lies in [1, 10): the first digit and the rest as a fraction.
  if (FixedMode) {
    Count = Point + Fraction;
    if (Count < 0) {
      Point = -Fraction;
      return 0;
    }
  }
  for (int32_t I = 0; I < Count; I++) {
    if (R.IsZero()) {
      Digits[I] = '0';
      continue;
    }
    Digits[I] = char('0' + R.DivideModulo(S));
    R.MultiplyBySmall(10);
  }
  // R / S is now ten times what is left below the last digit: half or more rounds up.
  TBigNumber HalfWay;
  HalfWay.CopyFrom(S);
  HalfWay.MultiplyBySmall(5);
  int32_t Length = Count;
  if (TBigNumber::Compare(R, HalfWay) >= 0) {
    if (Length == 0) {
      Digits[0] = '1';
      Length = 1;
      Point++;
    } else if (IncrementDigits(Digits, Length, 10)) {
      Point++;
    }
  }
  return Length;
}

// ---------------------------------------------------------------------------
// Shortest digits by Schubfach (Giulietti's method). The value and the two
// ends of its rounding interval are scaled by 10^-k with a 128-bit upper
// approximation of that power and rounded to odd: the comparisons with the
// (even) scaled decimal candidates then come out as they would exactly. The
// decimal exponent k is chosen so that the interval holds at least one
// multiple of 10^k and at most one of 10^(k+1); the answer is that one when it
// exists, else the nearer of the two multiples of 10^k around the value (the
// even one on a tie). No big integers and no loop over digits.

// floor(log10(2^Q)), floor(log10(3/4 * 2^Q)) and floor(log2(10^E)) by fixed
// point; checked below over every exponent they are used for.
constexpr int32_t FloorLog10Pow2(int32_t Q) { return (Q * 315653) >> 20; }
constexpr int32_t FloorLog10ThreeQuartersPow2(int32_t Q) { return (Q * 315653 - 131237) >> 20; }
constexpr int32_t FloorLog2Pow10(int32_t E) { return (E * 1741647) >> 19; }

// 10^E for E = ScaleMinPower..ScaleMaxPower (the negated decimal exponents of
// all doubles, subnormals included) as G * 2^(FloorLog2Pow10(E) - 127) with
// G = floor(10^E * 2^(127 - FloorLog2Pow10(E))) + 1: above the true power, by
// at most one unit of G's last bit, and 2^127 <= G < 2^128.
struct TScalePower {
  uint64_t High, Low;
};
constexpr int32_t ScaleMinPower = -292, ScaleMaxPower = 324;

struct TScaleTable {
  std::array<TScalePower, ScaleMaxPower - ScaleMinPower + 1> Powers{};
  bool ExponentsAgree = true;  // FloorLog2Pow10 matched every exact bit length
};

// The table, from exact big integers at compile time: 5^E for E >= 0, and
// floor(2^928 / 5^-E) for E < 0 (repeated flooring divisions by 5 stay exact
// floors); G is the top 128 bits of either, plus one.
constexpr TScaleTable BuildScaleTable() {
  constexpr int32_t Words = 30;  // 960 bits: 5^324 has 753, 2^928 / 5^292 keeps 250
  TScaleTable Table;
  auto BitLength = [](const std::array<uint32_t, Words>& X) {
    for (int32_t I = Words - 1; I >= 0; I--) {
      if (X[size_t(I)] != 0) {
        return I * 32 + 32 - std::countl_zero(X[size_t(I)]);
      }
    }
    return 0;
  };
  // Bits Shift..Shift+127 of X (Shift may be negative: zeros come in below).
  auto Top128 = [](const std::array<uint32_t, Words>& X, int32_t Shift) {
    uint32_t Out[4] = {};
    for (int32_t J = 0; J < 4; J++) {
      const int32_t Bit = Shift + 32 * J;
      const int32_t Word = Bit >= 0 ? Bit / 32 : -((-Bit + 31) / 32);
      const int32_t Offset = Bit - Word * 32;
      const uint64_t Low = Word >= 0 && Word < Words ? X[size_t(Word)] : 0;
      const uint64_t High = Word + 1 >= 0 && Word + 1 < Words ? X[size_t(Word + 1)] : 0;
      Out[J] = uint32_t(((High << 32) | Low) >> Offset);
    }
    return TScalePower{(uint64_t(Out[3]) << 32) | Out[2], (uint64_t(Out[1]) << 32) | Out[0]};
  };
  auto PlusOne = [](TScalePower P) {
    P.Low++;
    P.High += P.Low == 0 ? 1 : 0;
    return P;
  };
  std::array<uint32_t, Words> Number{};
  Number[0] = 1;
  for (int32_t E = 0; E <= ScaleMaxPower; E++) {
    const int32_t Length = BitLength(Number);
    Table.Powers[size_t(E - ScaleMinPower)] = PlusOne(Top128(Number, Length - 128));
    Table.ExponentsAgree = Table.ExponentsAgree && FloorLog2Pow10(E) == Length - 1 + E;
    uint64_t Carry = 0;
    for (auto& Word : Number) {
      const uint64_t T = uint64_t(Word) * 5 + Carry;
      Word = uint32_t(T);
      Carry = T >> 32;
    }
  }
  Number = {};
  Number[Words - 1] = 1;  // 2^928
  for (int32_t M = 1; M <= -ScaleMinPower; M++) {
    uint64_t Remainder = 0;
    for (int32_t I = Words - 1; I >= 0; I--) {
      const uint64_t T = (Remainder << 32) | Number[size_t(I)];
      Number[size_t(I)] = uint32_t(T / 5);
      Remainder = T % 5;
    }
    const int32_t Length = BitLength(Number);
    Table.Powers[size_t(-M - ScaleMinPower)] = PlusOne(Top128(Number, Length - 128));
    Table.ExponentsAgree = Table.ExponentsAgree && FloorLog2Pow10(-M) == Length - 1 - 928 - M;
  }
  return Table;
}
constexpr TScaleTable ScaleTable = BuildScaleTable();
static_assert(ScaleTable.ExponentsAgree, "floor(log2(10^E)) by fixed point fails somewhere in the table's range");

// 10^K <= 2^Q < 10^(K + 1) for K = FloorLog10Pow2(Q) over every double's
// exponent, decided through the exact floor(log2(10^E)) checked above.
constexpr bool FloorLog10Pow2Holds() {
  for (int32_t Q = DenormalExponent; Q <= MaxExponent; Q++) {
    const int32_t K = FloorLog10Pow2(Q);
    const bool AtLeast = K == 0 ? Q >= 0 : FloorLog2Pow10(K) < Q;  // log2(10^K) is no integer unless K = 0
    const bool Below = K + 1 == 0 ? Q < 0 : Q <= FloorLog2Pow10(K + 1);
    if (!AtLeast || !Below || -K < ScaleMinPower || -K > ScaleMaxPower) {
      return false;
    }
  }
  return true;
}
static_assert(FloorLog10Pow2Holds(), "floor(log10(2^Q)) by fixed point fails for some exponent");

// The product G * X / 2^128 rounded to odd: its integral part, with the last
// bit set when the fraction is not zero. G exceeds the true power by less than
// one unit, which adds less than 2^-63 to the fraction (the product's bits
// below 2^-64 are not even formed); a fraction that small means that the
// exact product is an integer, as the scaled values of doubles are either
// integers or farther than that from one.
inline uint64_t ScaleRoundToOdd(const TScalePower& G, uint64_t X) {
  uint64_t LowHigh, LowLow, HighHigh, HighLow;
  Multiply64(G.Low, X, LowHigh, LowLow);
  Multiply64(G.High, X, HighHigh, HighLow);
  const uint64_t Middle = HighLow + LowHigh;
  const uint64_t Integral = HighHigh + (Middle < LowHigh ? 1 : 0);
  return Integral | (Middle > 1 ? 1 : 0);
}

// 10^0 .. 10^18, every power of ten a uint64_t holds.
constexpr uint64_t PowersOfTen[19] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull};

// The decimal digits of 0 < M < 10^18, without trailing zeros; returns their
// count and sets Length to the count with them.
int32_t WriteDecimalDigits(uint64_t M, char* Digits, int32_t& Length) {
  static constexpr char Pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Digit count from the bit length (an estimate at most one too low).
  const int32_t Estimate = ((64 - std::countl_zero(M)) * 1233) >> 12;
  Length = Estimate + (M >= PowersOfTen[Estimate] ? 1 : 0);
  char* P = Digits + Length;
  while (M >= 100000000) {
    const uint64_t Quotient = M / 100000000;
    const uint32_t Eight = uint32_t(M - Quotient * 100000000);
    M = Quotient;
    // Two halves, then pairs: short chains of divisions by constants.
    const uint32_t High = Eight / 10000, Low = Eight - High * 10000;
    const uint32_t HighPair = High / 100, LowPair = Low / 100;
    P -= 8;
    std::memcpy(P, Pairs + 2 * HighPair, 2);
    std::memcpy(P + 2, Pairs + 2 * (High - HighPair * 100), 2);
    std::memcpy(P + 4, Pairs + 2 * LowPair, 2);
    std::memcpy(P + 6, Pairs + 2 * (Low - LowPair * 100), 2);
  }
  uint32_t Rest = uint32_t(M);
  while (Rest >= 100) {
    P -= 2;
    std::memcpy(P, Pairs + 2 * (Rest % 100), 2);
    Rest /= 100;
  }
  if (Rest >= 10) {
    P -= 2;
    std::memcpy(P, Pairs + 2 * Rest, 2);
  } else {
    *--P = char('0' + Rest);
  }
  int32_t Count = Length;
  while (Digits[Count - 1] == '0') {
    Count--;
  }
  return Count;
}

// ---------------------------------------------------------------------------
// Text layouts.

void AppendZeros(std::string& Text, int64_t Count) {
  if (Count > 0) {
    Text.append(size_t(Count), '0');
  }
}

// d1[.d2...dk, zeros up to Width digits] then the letter and the exponent n - 1.
void AppendExponential(std::string& Text, const char* Digits, int32_t K, int32_t N, int32_t Width,
                       char Letter) {
  Text += Digits[0];
  if (std::max(K, Width) > 1) {
    Text += '.';
    Text.append(Digits + 1, size_t(K - 1));
    AppendZeros(Text, Width - K);
  }
  Text += Letter;
  const int32_t Exponent = N - 1;
  Text += Exponent < 0 ? '-' : '+';
  Text += std::to_string(Exponent < 0 ? -int64_t(Exponent) : int64_t(Exponent));
}

// The shortest layouts (modes 0 and 1) of at most 17 decimal digits into a
// character buffer of 32: the text's end.
char* WriteShortest(char* Out, const char* Digits, int32_t K, int32_t N, bool Exponential) {
  if (!Exponential && K <= N && N <= 21) {
    std::memcpy(Out, Digits, size_t(K));
    Out += K;
    std::memset(Out, '0', size_t(N - K));
    return Out + (N - K);
  }
  if (!Exponential && 0 < N && N <= 21) {
    std::memcpy(Out, Digits, size_t(N));
    Out += N;
    *Out++ = '.';
    std::memcpy(Out, Digits + N, size_t(K - N));
    return Out + (K - N);
  }
  if (!Exponential && -6 < N && N <= 0) {
    *Out++ = '0';
    *Out++ = '.';
    std::memset(Out, '0', size_t(-N));
    Out += -N;
    std::memcpy(Out, Digits, size_t(K));
    return Out + K;
  }
  *Out++ = Digits[0];
  if (K > 1) {
    *Out++ = '.';
    std::memcpy(Out, Digits + 1, size_t(K - 1));
    Out += K - 1;
  }
  *Out++ = 'e';
  int32_t Exponent = N - 1;
  *Out++ = Exponent < 0 ? '-' : '+';
  if (Exponent < 0) Exponent = -Exponent;
  if (Exponent >= 100) {
    *Out++ = char('0' + Exponent / 100);
    Exponent %= 100;
    *Out++ = char('0' + Exponent / 10);
  } else if (Exponent >= 10) {
    *Out++ = char('0' + Exponent / 10);
  }
  *Out++ = char('0' + Exponent % 10);
  return Out;
}

void AppendShortest(std::string& Text, const char* Digits, int32_t K, int32_t N, char Letter) {
  if (K <= N && N <= 21) {
    Text.append(Digits, size_t(K));
    AppendZeros(Text, N - K);
  } else if (0 < N && N <= 21) {
    Text.append(Digits, size_t(N));
    Text += '.';
    Text.append(Digits + N, size_t(K - N));
  } else if (-6 < N && N <= 0) {
    Text += "0.";
    AppendZeros(Text, -N);
    Text.append(Digits, size_t(K));
  } else {
    AppendExponential(Text, Digits, K, N, K, Letter);
  }
}

void AppendFixed(std::string& Text, const char* Digits, int32_t K, int32_t N, int32_t Fraction) {
  int32_t Leading = 0;
  if (N < 1) {
    Leading = 1 - N;
    N = 1;
  }
  const size_t Start = Text.size();
  AppendZeros(Text, Leading);
  Text.append(Digits, size_t(K));
  AppendZeros(Text, int64_t(N) + Fraction - K - Leading);
  if (Fraction > 0) {
    Text.insert(Start + size_t(N), 1, '.');
  }
}

void AppendPrecision(std::string& Text, const char* Digits, int32_t K, int32_t N, int32_t Width) {
  if (N < -6 || N >= Width) {
    AppendExponential(Text, Digits, K, N, Width, 'e');
  } else if (N < 1) {
    Text += "0.";
    AppendZeros(Text, -N);
    Text.append(Digits, size_t(K));
    AppendZeros(Text, Width - K);
  } else {
    const size_t Start = Text.size();
    Text.append(Digits, size_t(K));
    AppendZeros(Text, Width - K);
    if (N < Width) {
      Text.insert(Start + size_t(N), 1, '.');
    }
  }
}

int32_t ShortestDigits(double Value, char* Digits, int32_t& Point) {
  return DoubleToStringSchubfachShortest(Value, Digits, Point);
}

int32_t CountedDigits(double Value, int32_t Count, char* Digits, int32_t& Point) {
  const int32_t Length = DoubleToStringGrisuCounted(Value, Count, Digits, Point);
  return Length > 0 ? Length : DoubleToStringExactCounted(Value, Count, Digits, Point);
}

int32_t StripTrailingZeros(const char* Digits, int32_t Length) {
  while (Length > 0 && Digits[Length - 1] == '0') {
    Length--;
  }
  return Length;
}

}  // namespace

int32_t DoubleToStringGrisuShortest(double Value, char* Digits, int32_t& Point) {
  const TDiyFp V = DiyFpOf(Value);
  const TDiyFp W = Normalize(V);
  // The rounding interval's ends: halfway to each neighbour (the lower one is
  // nearer when v is a power of two above the smallest normal).
  const TDiyFp Plus = Normalize({(V.F << 1) + 1, V.E - 1});
  TDiyFp Minus = (V.F == HiddenBit && V.E != DenormalExponent) ? TDiyFp{(V.F << 2) - 1, V.E - 2}
                                                                  : TDiyFp{(V.F << 1) - 1, V.E - 1};
  Minus.F <<= Minus.E - Plus.E;
  Minus.E = Plus.E;
  TDiyFp Power;
  int32_t DecimalExponent = 0;
  if (!CachedPowerForBinaryExponentRange(MinimalTargetExponent - (W.E + 64), MaximalTargetExponent - (W.E + 64),
                                         Power, DecimalExponent)) {
    return -1;
  }
  int32_t Length = 0, Kappa = 0;
  if (!DigitGenShortest(Multiply(Minus, Power), Multiply(W, Power), Multiply(Plus, Power), Digits, Length,
                        Kappa)) {
    return -1;
  }
  Point = Length + Kappa - DecimalExponent;
  return Length;
}

int32_t DoubleToStringSchubfachShortest(double Value, char* Digits, int32_t& Point) {
  const TDiyFp V = DiyFpOf(Value);
  const uint64_t C = V.F;
  const int32_t Q = V.E;
  // At the bottom of a binade (above the smallest normal) the lower neighbour
  // is twice as near: the interval's lower half is half as wide.
  const bool Irregular = C == HiddenBit && Q != DenormalExponent;
  const int32_t K = Irregular ? FloorLog10ThreeQuartersPow2(Q) : FloorLog10Pow2(Q);
  const int32_t Shift = Q + FloorLog2Pow10(-K) + 1;
  const TScalePower& G = ScaleTable.Powers[size_t(-K - ScaleMinPower)];
  // Four times the value and its interval's ends, in units of 10^K.
  const uint64_t Center = C << 2;
  const uint64_t Vb = ScaleRoundToOdd(G, Center << Shift);
  // The ends belong to the interval when the significand is even.
  const uint64_t Outside = C & 1;
  const uint64_t Lower = ScaleRoundToOdd(G, (Center - (Irregular ? 1 : 2)) << Shift) + Outside;
  const uint64_t Upper = ScaleRoundToOdd(G, (Center + 2) << Shift) - Outside;
  const uint64_t S = Vb >> 2;
  uint64_t Decimal;
  int32_t Exponent = K;
  const uint64_t Tens = S / 10;
  if (S >= 10 && (Lower <= 40 * Tens) != (40 * Tens + 40 <= Upper)) {
    // One digit fewer: the single multiple of 10^(K+1) in the interval.
    Decimal = Lower <= 40 * Tens ? Tens : Tens + 1;
    Exponent = K + 1;
  } else {
    const bool LowIn = Lower <= 4 * S;
    const bool HighIn = 4 * S + 4 <= Upper;
    if (LowIn != HighIn) {
      Decimal = LowIn ? S : S + 1;
    } else {
      // Both in: the nearer, the even one on a tie (Vb - 4S - 2 is the
      // value's distance above the midpoint, in quarter units).
      const int64_t AboveMiddle = int64_t(Vb - 4 * S - 2);
      Decimal = AboveMiddle < 0 || (AboveMiddle == 0 && (S & 1) == 0) ? S : S + 1;
    }
  }
  int32_t Length = 0;
  const int32_t Count = WriteDecimalDigits(Decimal, Digits, Length);
  Point = Length + Exponent;
  return Count;
}

int32_t DoubleToStringGrisuCounted(double Value, int32_t Count, char* Digits, int32_t& Point) {
  if (Count <= 0) {
    return -1;
  }
  const TDiyFp W = Normalize(DiyFpOf(Value));
  TDiyFp Power;
  int32_t DecimalExponent = 0;
  if (!CachedPowerForBinaryExponentRange(MinimalTargetExponent - (W.E + 64), MaximalTargetExponent - (W.E + 64),
                                         Power, DecimalExponent)) {
    return -1;
  }
  int32_t Length = 0, Kappa = 0;
  if (!DigitGenCounted(Multiply(W, Power), Count, Digits, Length, Kappa)) {
    return -1;
  }
  Point = Length + Kappa - DecimalExponent;
  return Length;
}

int32_t DoubleToStringExactShortest(double Value, int32_t Radix, char* Digits, int32_t& Point) {
  const TDiyFp V = DiyFpOf(Value);
  const bool Even = (V.F & 1) == 0;
  const bool LowerCloser = V.F == HiddenBit && V.E != DenormalExponent;
  // R / S is the value and MMinus / S, MPlus / S the distances to the ends of
  // its rounding interval; everything is doubled (or quadrupled when the lower
  // end is closer) so that the half distances are integers.
  TBigNumber R, S, MMinus, MPlus;
  const int32_t K = EstimatePoint(V.F, V.E, Radix);
  ExactScale(V, Radix, K, R, S);
  MMinus.AssignUInt64(1);
  if (V.E > 0) {
    MMinus.ShiftLeft(V.E);
  }
  if (K < 0) {
    MMinus.MultiplyByPower(uint32_t(Radix), -K);
  }
  R.ShiftLeft(1);
  S.ShiftLeft(1);
  MPlus.CopyFrom(MMinus);
  if (LowerCloser) {
    R.ShiftLeft(1);
    S.ShiftLeft(1);
    MPlus.ShiftLeft(1);
  }
  const int32_t Cmp = TBigNumber::PlusCompare(R, MPlus, S);
  if (Even ? Cmp >= 0 : Cmp > 0) {
    Point = K + 1;
  } else {
    Point = K;
    R.MultiplyBySmall(uint32_t(Radix));
    MMinus.MultiplyBySmall(uint32_t(Radix));
    MPlus.MultiplyBySmall(uint32_t(Radix));
  }
  int32_t Length = 0;
  for (;;) {
    uint32_t Digit = R.DivideModulo(S);
    const int32_t LowCmp = TBigNumber::Compare(R, MMinus);
    const bool InLow = Even ? LowCmp <= 0 : LowCmp < 0;
    const int32_t HighCmp = TBigNumber::PlusCompare(R, MPlus, S);
    const bool InHigh = Even ? HighCmp >= 0 : HighCmp > 0;
    if (!InLow && !InHigh) {
      Digits[Length++] = DigitChars[Digit];
      R.MultiplyBySmall(uint32_t(Radix));
      MMinus.MultiplyBySmall(uint32_t(Radix));
      MPlus.MultiplyBySmall(uint32_t(Radix));
      continue;
    }
    bool Up = !InLow;
    if (InLow && InHigh) {
      // Both candidates read back to the value: the nearer one, the even one on a tie.
      const int32_t Half = TBigNumber::PlusCompare(R, R, S);
      Up = Half > 0 || (Half == 0 && (Digit & 1) != 0);
    }
    Digits[Length++] = DigitChars[Digit];
    if (Up && IncrementDigits(Digits, Length, Radix)) {
      Point++;
      Length = 1;
    }
    return Length;
  }
}

int32_t DoubleToStringExactCounted(double Value, int32_t Count, char* Digits, int32_t& Point) {
  if (Count <= 0) {
    return -1;
  }
  return ExactCountedDigits(Value, Count, false, 0, Digits, Point);
}

std::string DoubleToString(double Value, int32_t Mode, int32_t RequestedDigits) {
  if (Mode < dtsShortest || Mode > dtsRadix) {
    return std::string();
  }
  if (Mode == dtsRadix && (RequestedDigits < 2 || RequestedDigits > 36)) {
    return std::string();
  }
  if (Mode == dtsFixed && (RequestedDigits < 0 || RequestedDigits > DoubleToStringMaxDigits)) {
    return std::string();
  }
  if ((Mode == dtsExponential || Mode == dtsPrecision) && RequestedDigits > DoubleToStringMaxDigits) {
    return std::string();
  }
  const uint64_t Bits = std::bit_cast<uint64_t>(Value);
  if ((Bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) {
    if ((Bits & SignificandMask) != 0) {
      return "NaN";
    }
    return (Bits >> 63) != 0 ? "-Infinity" : "Infinity";
  }
  if ((Bits << 1) == 0) {
    return "0";
  }
  const double Magnitude = std::bit_cast<double>(Bits & ~(uint64_t(1) << 63));
  if (Mode == dtsShortest || Mode == dtsShortestExponential || (Mode == dtsRadix && RequestedDigits == 10)) {
    // The common case, laid out in a buffer and made a string once.
    char Digits[DoubleToStringMaxDigits + 32];
    int32_t Point = 0;
    const int32_t K = ShortestDigits(Magnitude, Digits, Point);
    char Buffer[32];
    char* Out = Buffer;
    if ((Bits >> 63) != 0) *Out++ = '-';
    Out = WriteShortest(Out, Digits, K, Point, Mode == dtsShortestExponential);
    return std::string(Buffer, size_t(Out - Buffer));
  }
  std::string Text;
  if ((Bits >> 63) != 0) {
    Text += '-';
  }
  if (Mode == dtsRadix && RequestedDigits == 10) {
    Mode = dtsShortest;
  }
  if (Mode == dtsFixed && Magnitude >= 1e21) {
    Mode = dtsShortest;
  }
  // Fixed mode writes up to 21 integer digits and the requested fraction digits.
  char Digits[DoubleToStringMaxDigits + 32];
  int32_t Point = 0;
  switch (Mode) {
    case dtsShortest:
    case dtsShortestExponential: {
      const int32_t K = ShortestDigits(Magnitude, Digits, Point);
      if (Mode == dtsShortest) {
        AppendShortest(Text, Digits, K, Point, 'e');
      } else {
        AppendExponential(Text, Digits, K, Point, K, 'e');
      }
      break;
    }
    case dtsFixed: {
      const int32_t K = StripTrailingZeros(Digits, ExactCountedDigits(Magnitude, 0, true, RequestedDigits, Digits, Point));
      AppendFixed(Text, Digits, K, K == 0 ? -RequestedDigits : Point, RequestedDigits);
      break;
    }
    case dtsExponential:
    case dtsPrecision: {
      int32_t K = 0;
      int32_t Width = RequestedDigits;
      if (RequestedDigits <= 0) {
        K = ShortestDigits(Magnitude, Digits, Point);
        Width = K;
      } else {
        K = StripTrailingZeros(Digits, CountedDigits(Magnitude, RequestedDigits, Digits, Point));
      }
      if (Mode == dtsExponential) {
        AppendExponential(Text, Digits, K, Point, Width, 'e');
      } else {
        AppendPrecision(Text, Digits, K, Point, Width);
      }
      break;
    }
    case dtsRadix: {
      const uint32_t Radix = uint32_t(RequestedDigits);
      if (Magnitude < 4294967295.0 && Magnitude == double(uint32_t(Magnitude))) {
        uint32_t Integer = uint32_t(Magnitude);
        char Reversed[33];
        int32_t Count = 0;
        do {
          Reversed[Count++] = DigitChars[Integer % Radix];
          Integer /= Radix;
        } while (Integer != 0);
        while (Count > 0) {
          Text += Reversed[--Count];
        }
        break;
      }
      const int32_t K = DoubleToStringExactShortest(Magnitude, RequestedDigits, Digits, Point);
      std::string Body;
      AppendShortest(Body, Digits, K, Point, 'p');
      while (Body.size() >= 2 && Body[0] == '0' &&
             ((Body[1] >= '0' && Body[1] <= '9') || (Body[1] >= 'a' && Body[1] <= 'f'))) {
        Body.erase(0, 1);
      }
      Text += Body;
      break;
    }
  }
  return Text;
}

// ---------------------------------------------------------------------------
// Text to number.

namespace {

// Roundings of a magnitude: the sign is applied afterwards, so the caller's
// direction toward +infinity or -infinity becomes away from zero or toward zero
// depending on the sign.
enum TMagnitudeRounding : int32_t { mrNearest, mrTowardZero, mrAwayFromZero, mrUnknown };

TMagnitudeRounding MagnitudeRounding(int32_t RoundingMode, bool Negative) {
  switch (RoundingMode) {
    case stdNearest:
      return mrNearest;
    case stdTowardZero:
      return mrTowardZero;
    case stdUpward:
      return Negative ? mrTowardZero : mrAwayFromZero;
    case stdDownward:
      return Negative ? mrAwayFromZero : mrTowardZero;
    default:
      return mrUnknown;
  }
}

// Switches the floating-point unit to a rounding direction (and, on the x87,
// to double precision so that results are rounded once) for the lifetime of
// the object.
class TRoundingScope {
public:
  explicit TRoundingScope(TMagnitudeRounding Rounding) : SavedRounding(std::fegetround()) {
    std::fesetround(Rounding == mrTowardZero ? FE_TOWARDZERO : Rounding == mrAwayFromZero ? FE_UPWARD : FE_TONEAREST);
#if defined(__i386__) && !defined(__SSE2_MATH__)
    _FPU_GETCW(SavedControl);
    fpu_control_t Control = (SavedControl & ~_FPU_EXTENDED) | _FPU_DOUBLE;
    _FPU_SETCW(Control);
#endif
  }
  ~TRoundingScope() {
#if defined(__i386__) && !defined(__SSE2_MATH__)
    _FPU_SETCW(SavedControl);
#endif
    std::fesetround(SavedRounding);
  }
  TRoundingScope(const TRoundingScope&) = delete;
  TRoundingScope& operator=(const TRoundingScope&) = delete;

private:
  int SavedRounding;
#if defined(__i386__) && !defined(__SSE2_MATH__)
  fpu_control_t SavedControl;
#endif
};

// Exponents saturate here: far beyond any double (and any exponent that a text
// shorter than a petabyte could bring back into range), and small enough that
// sums with digit positions cannot overflow.
constexpr int64_t ExponentLimit = 1000000000000000;

int32_t DigitValue(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'z') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'Z') {
    return C - 'A' + 10;
  }
  return 99;
}

bool IsDecimalDigit(char C) { return C >= '0' && C <= '9'; }

// Reads an optional sign and decimal digits at Pos, saturating at ExponentLimit.
// Returns false (Pos unchanged) when no digit follows.
bool ReadExponent(std::string_view Text, size_t& Pos, int64_t& Exponent) {
  size_t I = Pos;
  bool Negative = false;
  if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
    Negative = Text[I] == '-';
    I++;
  }
  if (I >= Text.size() || !IsDecimalDigit(Text[I])) {
    return false;
  }
  int64_t Value = 0;
  for (; I < Text.size() && IsDecimalDigit(Text[I]); I++) {
    Value = std::min(Value * 10 + (Text[I] - '0'), ExponentLimit);
  }
  Exponent = Negative ? -Value : Value;
  Pos = I;
  return true;
}

// The letters that start an exponent in a radix: those that are not digits of it.
bool IsExponentLetter(char C, int32_t Radix) {
  return (C == 'e' || C == 'E' || C == 'p' || C == 'P') && DigitValue(C) >= Radix;
}

struct TRounded {
  uint64_t Significand;  // below 2^53; normalised unless Exponent is DenormalExponent
  int32_t Exponent;      // above MaxExponent: infinity
  bool operator==(const TRounded&) const = default;
};

TRounded NextUp(TRounded X) {
  X.Significand++;
  if (X.Significand == (HiddenBit << 1)) {
    X.Significand = HiddenBit;
    X.Exponent++;
  }
  return X;
}

// Bit I (0 = least significant) of a number held most significant word first.
bool BitAt(const uint32_t* Words, int32_t Count, int64_t I) {
  if (I < 0 || I >= int64_t(Count) * 32) {
    return false;
  }
  return ((Words[Count - 1 - int32_t(I / 32)] >> (I % 32)) & 1) != 0;
}

bool AnyBitBelow(const uint32_t* Words, int32_t Count, int64_t I) {
  if (I <= 0) {
    return false;
  }
  const int64_t Whole = std::min<int64_t>(I / 32, Count);
  for (int64_t W = 0; W < Whole; W++) {
    if (Words[Count - 1 - W] != 0) {
      return true;
    }
  }
  if (Whole < Count && I % 32 != 0) {
    return (Words[Count - 1 - Whole] & ((uint32_t(1) << (I % 32)) - 1)) != 0;
  }
  return false;
}

// Rounds Words * 2^Exponent (plus Sticky: something non-zero below the lowest
// word bit) to a double magnitude: normal results by NormalRounding, results
// below the normal range by SubnormalRounding; exponents above the double range
// give infinity in every rounding.
TRounded RoundBinary(const uint32_t* Words, int32_t Count, int64_t Exponent, bool Sticky,
                     TMagnitudeRounding NormalRounding, TMagnitudeRounding SubnormalRounding) {
  int64_t Top = -1;
  for (int32_t W = 0; W < Count; W++) {
    if (Words[W] != 0) {
      Top = int64_t(Count - 1 - W) * 32 + 31 - std::countl_zero(Words[W]);
      break;
    }
  }
  if (Top < 0) {
    return {0, DenormalExponent};
  }
  const int64_t TopWeight = Top + Exponent;
  if (TopWeight > MaxExponent + 52) {
    return {HiddenBit, MaxExponent + 1};
  }
  const int64_t Lowest = std::max<int64_t>(TopWeight - 52, DenormalExponent);
  const int64_t Dropped = Lowest - Exponent;
  uint64_t Significand = 0;
  // The kept bits Top..max(Dropped, 0), a word-sized chunk at a time.
  for (int64_t I = Top; I >= std::max<int64_t>(Dropped, 0);) {
    const int64_t Word = I / 32;
    const int64_t ChunkLow = std::max<int64_t>({Dropped, 0, Word * 32});
    const int32_t Length = int32_t(I - ChunkLow + 1);
    uint32_t Chunk = Words[Count - 1 - Word] >> (ChunkLow - Word * 32);
    if (Length < 32) {
      Chunk &= (uint32_t(1) << Length) - 1;
    }
    Significand = (Significand << Length) | Chunk;
    I = ChunkLow - 1;
  }
  if (Dropped < 0) {
    Significand <<= -Dropped;
  }
  const TMagnitudeRounding Rounding = TopWeight < DenormalExponent + 52 ? SubnormalRounding : NormalRounding;
  const bool Half = Dropped > 0 && BitAt(Words, Count, Dropped - 1);
  const bool Rest = Sticky || AnyBitBelow(Words, Count, Dropped - 1);
  bool Up = false;
  if (Rounding == mrNearest) {
    Up = Half && (Rest || (Significand & 1) != 0);
  } else if (Rounding == mrAwayFromZero) {
    Up = Half || Rest;
  }
  TRounded Result = {Significand, int32_t(Lowest)};
  if (Up) {
    Result = NextUp(Result);
  }
  return Result;
}

// Sign of Digits * 10^Exponent10 - Significand * 2^Exponent2, exactly. Digits
// are values 0..9; Sticky stands for non-zero digits after them.
int32_t CompareDecimalWithBinary(const uint8_t* Digits, int32_t Count, bool Sticky, int64_t Exponent10,
                                 uint64_t Significand, int64_t Exponent2) {
  TBigNumber Left, Right;
  Left.AssignUInt64(0);
  int32_t I = 0;
  for (; I + 7 <= Count; I += 7) {
    uint32_t Chunk = 0;
    for (int32_t J = 0; J < 7; J++) {
      Chunk = Chunk * 10 + Digits[I + J];
    }
    Left.MultiplyAdd(10000000, Chunk);
  }
  for (; I < Count; I++) {
    Left.MultiplyAdd(10, Digits[I]);
  }
  if (Sticky) {
    // Any double or midpoint has fewer significant digits than are kept, so a
    // single trailing 1 decides every comparison the way the lost digits would.
    Left.MultiplyAdd(10, 1);
    Exponent10--;
  }
  Right.AssignUInt64(Significand);
  if (Exponent10 >= 0) {
    Left.MultiplyByPower(10, Exponent10);
  } else {
    Right.MultiplyByPower(10, -Exponent10);
  }
  if (Exponent2 >= 0) {
    Right.ShiftLeft(Exponent2);
  } else {
    Left.ShiftLeft(-Exponent2);
  }
  return TBigNumber::Compare(Left, Right);
}

// 192-bit binary numbers for the decimal scaling: six words, most significant
// first, top bit set, value = Words * 2^Exponent. Products keep the top 192
// bits and truncate the rest.
struct TExtended {
  uint32_t Words[6];
  int32_t Exponent;
};

constexpr TExtended ExtendedMultiply(const TExtended& A, const TExtended& B) {
  uint32_t Product[12] = {};
  for (int32_t I = 5; I >= 0; I--) {
    uint64_t Carry = 0;
    for (int32_t J = 5; J >= 0; J--) {
      const uint64_t T = uint64_t(A.Words[I]) * B.Words[J] + Product[I + J + 1] + Carry;
      Product[I + J + 1] = uint32_t(T);
      Carry = T >> 32;
    }
    Product[I] = uint32_t(Carry);
  }
  TExtended Result = {{}, 0};
  const bool Shift = (Product[0] >> 31) == 0;
  for (int32_t K = 0; K < 6; K++) {
    Result.Words[K] = Shift ? (Product[K] << 1) | (Product[K + 1] >> 31) : Product[K];
  }
  Result.Exponent = A.Exponent + B.Exponent + 192 - (Shift ? 1 : 0);
  return Result;
}

constexpr TExtended ExtendedOne = {{0x80000000u, 0, 0, 0, 0, 0}, -191};
constexpr TExtended ExtendedTen = {{0xA0000000u, 0, 0, 0, 0, 0}, -188};
constexpr TExtended ExtendedTenth = {
    {0xCCCCCCCCu, 0xCCCCCCCCu, 0xCCCCCCCCu, 0xCCCCCCCCu, 0xCCCCCCCCu, 0xCCCCCCCCu}, -195};

// 10^(2^I) and 10^-(2^I) for I = 0..10, made by squaring 10 and 1/10 at compile time.
constexpr int32_t ExtendedPowerCount = 11;
using TExtendedPowers = std::array<TExtended, ExtendedPowerCount>;
constexpr TExtendedPowers SquaredPowers(TExtended Base) {
  TExtendedPowers Table{};
  Table[0] = Base;
  for (int32_t I = 1; I < ExtendedPowerCount; I++) {
    Table[size_t(I)] = ExtendedMultiply(Table[size_t(I - 1)], Table[size_t(I - 1)]);
  }
  return Table;
}
constexpr TExtendedPowers PositivePowers = SquaredPowers(ExtendedTen);
constexpr TExtendedPowers NegativePowers = SquaredPowers(ExtendedTenth);

// 10^Power for |Power| < 2^11, multiplying in the squared powers of its set
// bits; the relative error stays below 2^-175.
constexpr TExtended ExtendedPowerOfTen(int64_t Power) {
  const TExtendedPowers& Table = Power >= 0 ? PositivePowers : NegativePowers;
  uint64_t Remaining = uint64_t(Power >= 0 ? Power : -Power);
  TExtended Result = ExtendedOne;
  for (size_t I = 0; Remaining != 0; I++, Remaining >>= 1) {
    if ((Remaining & 1) != 0) {
      Result = ExtendedMultiply(Result, Table[I]);
    }
  }
  return Result;
}

// Decimal significant digits beyond this count only matter as a sticky flag:
// no double and no midpoint between two doubles has more than 768.
constexpr int32_t MaxDecimalDigits = 780;
// Digits that fit exactly in the 192-bit product's first factor (10^57 < 2^190).
constexpr int32_t ExtendedDecimalDigits = 57;
constexpr uint64_t TwoTo53 = uint64_t(1) << 53;

enum TReadResult { rrNothing, rrValueOnly, rrNumber };

// ---------------------------------------------------------------------------
// The quick decimal path: up to 19 significant digits as a 64-bit integer w,
// times 10^q from a table of 128-bit powers, gives the value to within a few
// units of its 128th bit. When that is far enough from where the rounding
// changes, the rounded double follows; otherwise (and for results outside the
// normal range) the text goes the exact way below, which gives the same
// double, only slower.

// 10^Q as a 128-bit integer (top bit set) times 2^Exponent, made from the
// 192-bit powers above and cut to 128 bits: at most the true value and within
// 2^-126 of it, relatively.
struct TPower128 {
  uint64_t High, Low;
  int32_t Exponent;
};
constexpr int32_t QuickMinPower = -342, QuickMaxPower = 308;
constexpr std::array<TPower128, QuickMaxPower - QuickMinPower + 1> QuickPowers = [] {
  std::array<TPower128, QuickMaxPower - QuickMinPower + 1> Table{};
  for (int32_t Q = QuickMinPower; Q <= QuickMaxPower; Q++) {
    const TExtended P = ExtendedPowerOfTen(Q);
    Table[size_t(Q - QuickMinPower)] = TPower128{(uint64_t(P.Words[0]) << 32) | P.Words[1],
                                                 (uint64_t(P.Words[2]) << 32) | P.Words[3], P.Exponent + 64};
  }
  return Table;
}();

// W * 10^Q (W > 0; Inexact: the true significand lies in [W, W + 1), digits
// having been dropped) rounded by Rounding, when the quick path can decide.
bool QuickDecimal(uint64_t W, int64_t Q, bool Inexact, TMagnitudeRounding Rounding, double& Result) {
  if (Q < QuickMinPower || Q > QuickMaxPower || Rounding == mrUnknown) return false;
  const TPower128& P = QuickPowers[size_t(Q - QuickMinPower)];
  const int32_t Shift = std::countl_zero(W);
  W <<= Shift;
  // The top 128 bits of the 192-bit product W * (High, Low).
  uint64_t HH, HL, LH, LL;
  Multiply64(W, P.High, HH, HL);
  Multiply64(W, P.Low, LH, LL);
  uint64_t Top = HH, Bottom = HL + LH;
  Top += Bottom < HL ? 1 : 0;
  int32_t Exponent = P.Exponent + 64 - Shift;
  if ((Top >> 63) == 0) {
    Top = (Top << 1) | (Bottom >> 63);
    Bottom <<= 1;
    Exponent--;
  }
  // The value is (Top, Bottom) * 2^Exponent, and the true value lies at or
  // above it by less than Delta units of Bottom's last bit: the table and
  // the cut product each lose less than 2^-126 of it (under 8 units, the
  // normalising shift 2 more); digits dropped after the 19th leave W short by
  // less than 2^-59 of it (under 2^69 units).
  const uint64_t DeltaHigh = Inexact ? 32 : 0, DeltaLow = 10;
  // The double's 53 bits are Top's top 53; the remaining 75 bits, R = (Top's
  // low 11 bits, Bottom), decide the rounding, and the true R lies in
  // [R, R + Delta).
  uint64_t Significand = Top >> 11;
  int32_t BinaryExponent = Exponent + 75;
  const uint64_t RHigh = Top & 2047, RLow = Bottom;
  const uint64_t EndLow = RLow + DeltaLow, EndHigh = RHigh + DeltaHigh + (EndLow < RLow ? 1 : 0);
  auto AtMost = [](uint64_t H1, uint64_t L1, uint64_t H2, uint64_t L2) { return H1 < H2 || (H1 == H2 && L1 <= L2); };
  // R + Delta above 2^75: the true value may reach the next significand.
  const bool MayReachNext = !AtMost(EndHigh, EndLow, 2048, 0);
  bool Up;
  if (Rounding == mrNearest) {
    // Undecided when the half point 2^74 lies in (R, R + Delta] or at R.
    const bool BelowHalf = AtMost(EndHigh, EndLow, 1024, 0);
    const bool AboveHalf = !AtMost(RHigh, RLow, 1024, 0);
    if (!BelowHalf && !AboveHalf) return false;
    Up = AboveHalf;
  } else {
    // Undecided when the true value may reach the next significand, or (away
    // from zero) may be exactly this one.
    if (MayReachNext) return false;
    if (Rounding == mrAwayFromZero && RHigh == 0 && RLow == 0) return false;
    Up = Rounding == mrAwayFromZero;
  }
  if (Up) {
    Significand++;
    if (Significand == (HiddenBit << 1)) {
      Significand = HiddenBit;
      BinaryExponent++;
    }
  }
  if (BinaryExponent < DenormalExponent || BinaryExponent > MaxExponent) return false;
  Result = DoubleOf(Significand, BinaryExponent);
  return true;
}

// The eight characters at P as one number, when they are all digits: the
// bytes of a little-endian word, checked at once, then paired, the pairs
// joined by one multiplication each.
inline bool EightDigits(const char* P, uint64_t& Value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t V;
  std::memcpy(&V, P, 8);
  constexpr uint64_t High = 0xF0F0F0F0F0F0F0F0ull, Zeros = 0x3030303030303030ull;
  if ((V & High) != Zeros || ((V + 0x0606060606060606ull) & High) != Zeros) return false;
  V -= Zeros;
  V = V * 10 + (V >> 8);  // even bytes: the digit pairs, first digit first
  constexpr uint64_t Mask = 0x000000FF000000FFull;
  V = (((V & Mask) * (100 + (uint64_t(1000000) << 32))) + (((V >> 16) & Mask) * (1 + (uint64_t(10000) << 32)))) >> 32;
  Value = V;
  return true;
#else
  (void)P;
  (void)Value;
  return false;
#endif
}

// What the plain reader below leaves to the others.
enum TPlainRead { prDone, prTryQuick, prTryExact };

// The common decimal text, read in one pass: at most 19 digits in all
// (leading zeros included) and an exponent of ordinary size. Longer texts go
// to QuickReadDecimal, which drops digits beyond the 19th, and numbers that
// the 128-bit product cannot round go straight to the exact reader.
inline TPlainRead PlainReadDecimal(const char* P, const char* End, TMagnitudeRounding Rounding, TReadResult& Read,
                                   double& Result) {
  uint64_t W = 0;
  uint64_t Eight;
  const char* const IntegerStart = P;
  while (End - P >= 8 && EightDigits(P, Eight)) {
    W = W * 100000000 + Eight;
    P += 8;
  }
  while (P < End && unsigned(*P - '0') < 10) {
    W = W * 10 + unsigned(*P - '0');
    P++;
  }
  int64_t Digits = P - IntegerStart;
  int64_t FractionDigits = 0;
  if (P < End && *P == '.') {
    P++;
    const char* const FractionStart = P;
    while (End - P >= 8 && EightDigits(P, Eight)) {
      W = W * 100000000 + Eight;
      P += 8;
    }
    while (P < End && unsigned(*P - '0') < 10) {
      W = W * 10 + unsigned(*P - '0');
      P++;
    }
    FractionDigits = P - FractionStart;
    Digits += FractionDigits;
  }
  // W wrapped around beyond 19 digits; no digit at all is no number (or a
  // text for the other readers to refuse).
  if (Digits > 19 || Digits == 0) return prTryQuick;
  int64_t Exponent = 0;
  if (P < End && (*P | 0x20) == 'e') {
    P++;
    bool Negative = false;
    if (P < End && (*P == '+' || *P == '-')) {
      Negative = *P == '-';
      P++;
    }
    if (P >= End || unsigned(*P - '0') >= 10) {
      Read = rrNothing;
      return prDone;
    }
    // Up to three digits in straight code (exponents of doubles have no
    // more); longer ones loop, saturating.
    Exponent = *P++ - '0';
    if (P < End && unsigned(*P - '0') < 10) {
      Exponent = Exponent * 10 + (*P++ - '0');
      if (P < End && unsigned(*P - '0') < 10) {
        Exponent = Exponent * 10 + (*P++ - '0');
        while (P < End && unsigned(*P - '0') < 10) {
          if (Exponent < 100000) Exponent = Exponent * 10 + (*P - '0');
          P++;
        }
        if (Exponent >= 100000) return prTryQuick;
      }
    }
    if (Negative) Exponent = -Exponent;
  }
  Read = rrNumber;
  if (W == 0) {
    Result = 0.0;
    return prDone;
  }
  return QuickDecimal(W, Exponent - FractionDigits, false, Rounding, Result) ? prDone : prTryExact;
}

// Reads a decimal number the quick way when it has at most 19 significant
// digits (or more, which then only need to be known as present) and an
// exponent of ordinary size. Returns false when it leaves the text to the
// exact reader, having decided nothing.
bool QuickReadDecimal(std::string_view Text, size_t Pos, TMagnitudeRounding Rounding, TReadResult& Read,
                      double& Result) {
  const char* P = Text.data() + Pos;
  const char* const End = Text.data() + Text.size();
  uint64_t W = 0;
  int32_t Significant = 0;   // digits in W (leading zeros not counted)
  int64_t Scale = 0;         // power of ten of W's last digit, before the exponent
  bool Dropped = false;      // non-zero digits beyond the 19th
  bool AnyDigit = false;
  auto Digits = [&](bool Fraction) __attribute__((always_inline)) {
    if (Significant == 0) {
      while (P < End && *P == '0') {
        AnyDigit = true;
        Scale -= Fraction ? 1 : 0;
        P++;
      }
    }
    // Eight digits at a time while they fit in W (the first is not a
    // leading zero: those are behind).
    uint64_t Eight;
    while (Significant <= 11 && End - P >= 8 && EightDigits(P, Eight)) {
      W = W * 100000000 + Eight;
      Significant += 8;
      Scale -= Fraction ? 8 : 0;
      AnyDigit = true;
      P += 8;
    }
    while (P < End && unsigned(*P - '0') < 10) {
      const uint32_t D = uint32_t(*P - '0');
      AnyDigit = true;
      if (Significant == 0 && D == 0) {
        Scale -= Fraction ? 1 : 0;
      } else if (Significant < 19) {
        W = W * 10 + D;
        Significant++;
        Scale -= Fraction ? 1 : 0;
      } else {
        Dropped = Dropped || D != 0;
        Scale += Fraction ? 0 : 1;
      }
      P++;
    }
  };
  Digits(false);
  if (P < End && *P == '.') {
    P++;
    Digits(true);
  }
  if (!AnyDigit) return false;
  int64_t Exponent = 0;
  if (P < End && (*P == 'e' || *P == 'E')) {
    P++;
    bool Negative = false;
    if (P < End && (*P == '+' || *P == '-')) {
      Negative = *P == '-';
      P++;
    }
    if (P >= End || unsigned(*P - '0') >= 10) {
      Read = rrNothing;
      return true;
    }
    while (P < End && unsigned(*P - '0') < 10) {
      if (Exponent < 100000) Exponent = Exponent * 10 + (*P - '0');
      P++;
    }
    if (Exponent >= 100000) return false;
    if (Negative) Exponent = -Exponent;
  }
  Read = rrNumber;
  if (W == 0) {
    Result = 0.0;
    return true;
  }
  return QuickDecimal(W, Scale + Exponent, Dropped, Rounding, Result);
}

// Decimal: digits, an optional "." and digits (one digit at least), an optional
// exponent that must then have digits.
TReadResult ReadDecimal(std::string_view Text, size_t Pos, TMagnitudeRounding Rounding, double& Result) {
  uint8_t Digits[MaxDecimalDigits];
  int32_t Count = 0;
  bool Sticky = false;
  int64_t Point = 0;  // value = 0.d1d2... * 10^(Point + exponent)
  bool AnyDigit = false;
  // The fast path's integer of all digits and the count of fraction digits.
  uint64_t Integer = 0;
  bool IntegerFits = true;
  int64_t FractionDigits = 0;
  bool AfterPoint = false;
  size_t I = Pos;
  for (; I < Text.size(); I++) {
    const char C = Text[I];
    if (C == '.' && !AfterPoint) {
      AfterPoint = true;
      continue;
    }
    if (!IsDecimalDigit(C)) {
      break;
    }
    const uint8_t Digit = uint8_t(C - '0');
    AnyDigit = true;
    if (IntegerFits) {
      if (Integer > (TwoTo53 - 1 - Digit) / 10) {
        IntegerFits = false;
      } else {
        Integer = Integer * 10 + Digit;
        FractionDigits += AfterPoint ? 1 : 0;
      }
    }
    if (Count == 0 && Digit == 0) {
      Point -= AfterPoint ? 1 : 0;
      continue;
    }
    if (Count < MaxDecimalDigits) {
      Digits[Count++] = Digit;
    } else {
      Sticky = Sticky || Digit != 0;
    }
    Point += AfterPoint ? 0 : 1;
  }
  if (!AnyDigit) {
    return rrNothing;
  }
  int64_t Exponent = 0;
  if (I < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
    I++;
    if (!ReadExponent(Text, I, Exponent)) {
      return rrNothing;
    }
  }
  if (Count == 0) {
    Result = 0.0;
    return rrNumber;
  }

  // Fast path: an integer below 2^53 and a power of ten that is exact as a
  // double make a result with a single rounding, the division's.
  if (IntegerFits) {
    int64_t Power = Exponent - FractionDigits;
    while (Power < 0 && Integer % 10 == 0) {
      Integer /= 10;
      Power++;
    }
    while (Power > 0 && Integer < TwoTo53 / 10) {
      Integer *= 10;
      Power--;
    }
    if (Power == 0) {
      Result = double(Integer);
      return rrNumber;
    }
    if (Power < 0 && Power >= -18) {
      const TRoundingScope Scope(Rounding == mrUnknown ? mrNearest : Rounding);
      volatile double Numerator = double(Integer);
      volatile double Denominator = double(PowersOfTen[-Power]);
      volatile double Quotient = Numerator / Denominator;
      Result = Quotient;
      return rrNumber;
    }
  }

  const TMagnitudeRounding Extended = Rounding == mrUnknown ? mrTowardZero : Rounding;
  const int64_t Decimal = Point + Exponent;
  if (Decimal > 310) {
    // At least 10^309: beyond every double.
    Result = std::numeric_limits<double>::infinity();
    return rrNumber;
  }
  if (Decimal < -330) {
    // Below 10^-330, far below half the smallest denormal: zero, or the
    // smallest denormal when rounding away from zero.
    const uint32_t Tiny[1] = {1};
    const TRounded R = RoundBinary(Tiny, 1, -2000, false, Extended, Extended);
    Result = DoubleOf(R.Significand, R.Exponent);
    return rrNumber;
  }

  // The leading digits as a 192-bit integer, times 10^(Decimal - used digits).
  const int32_t Used = std::min(Count, ExtendedDecimalDigits);
  uint32_t Words[6] = {};
  for (int32_t D = 0; D < Used; D++) {
    uint64_t Carry = Digits[D];
    for (int32_t W = 5; W >= 0; W--) {
      const uint64_t T = uint64_t(Words[W]) * 10 + Carry;
      Words[W] = uint32_t(T);
      Carry = T >> 32;
    }
  }
  TExtended Mantissa = {{}, 0};
  {
    int32_t Shift = 0;
    while (Words[Shift / 32] == 0) {
      Shift += 32;
    }
    Shift += std::countl_zero(Words[Shift / 32]);
    // Shift the words left by Shift bits.
    for (int32_t K = 0; K < 6; K++) {
      const int64_t Bit = int64_t(K) * 32 + Shift;
      const int32_t Source = int32_t(Bit / 32);
      const int32_t Offset = int32_t(Bit % 32);
      uint32_t Value = Source < 6 ? Words[Source] << Offset : 0;
      if (Offset != 0 && Source + 1 < 6) {
        Value |= Words[Source + 1] >> (32 - Offset);
      }
      Mantissa.Words[K] = Value;
    }
    Mantissa.Exponent = -Shift;
  }
  const TExtended Approximation = ExtendedMultiply(Mantissa, ExtendedPowerOfTen(Decimal - Used));

  // The true value lies within ErrorUnits of the approximation's last bit
  // (truncated products, the truncated 1/10, dropped digits). When both ends
  // of that range round alike, so does the value; otherwise decide exactly.
  constexpr uint32_t ErrorUnits = 1u << 20;
  uint32_t Low[7], High[7];
  Low[0] = High[0] = 0;
  std::memcpy(Low + 1, Approximation.Words, sizeof(Approximation.Words));
  std::memcpy(High + 1, Approximation.Words, sizeof(Approximation.Words));
  {
    uint64_t Borrow = ErrorUnits;
    for (int32_t W = 6; W >= 0 && Borrow != 0; W--) {
      const uint64_t Take = Borrow;
      Borrow = Low[W] < Take ? 1 : 0;
      Low[W] = uint32_t(Low[W] - Take);
    }
    uint64_t Carry = ErrorUnits;
    for (int32_t W = 6; W >= 0 && Carry != 0; W--) {
      const uint64_t T = uint64_t(High[W]) + Carry;
      High[W] = uint32_t(T);
      Carry = T >> 32;
    }
  }
  const TRounded Lower = RoundBinary(Low, 7, Approximation.Exponent, false, Extended, Extended);
  const TRounded Upper = RoundBinary(High, 7, Approximation.Exponent, false, Extended, Extended);
  TRounded Candidate = Lower;
  const int64_t LastDigitExponent = Decimal - Count;
  while (!(Candidate == Upper) && Candidate.Exponent <= MaxExponent) {
    const TRounded Next = NextUp(Candidate);
    bool Up = false;
    if (Extended == mrNearest) {
      const int32_t Cmp = CompareDecimalWithBinary(Digits, Count, Sticky, LastDigitExponent,
                                                   2 * Candidate.Significand + 1, int64_t(Candidate.Exponent) - 1);
      Up = Cmp > 0 || (Cmp == 0 && (Next.Significand & 1) == 0);
    } else if (Extended == mrTowardZero) {
      Up = CompareDecimalWithBinary(Digits, Count, Sticky, LastDigitExponent, Next.Significand, Next.Exponent) >= 0;
    } else {
      Up = CompareDecimalWithBinary(Digits, Count, Sticky, LastDigitExponent, Candidate.Significand,
                                    Candidate.Exponent) > 0;
    }
    if (!Up) {
      break;
    }
    Candidate = Next;
  }
  Result = DoubleOf(Candidate.Significand, Candidate.Exponent);
  return rrNumber;
}

// Radixes 2, 4, 8, 16 and 32: the digits' bits are exact, so the result needs
// one rounding only.
TReadResult ReadPowerOfTwoRadix(std::string_view Text, size_t Pos, int32_t Radix, TMagnitudeRounding Rounding,
                                double& Result) {
  const int32_t BitsPerDigit = std::countr_zero(uint32_t(Radix));
  uint64_t Mantissa = 0;
  bool Sticky = false;
  int64_t BinaryExponent = 0;
  bool AnyDigit = false;
  bool AfterPoint = false;
  size_t I = Pos;
  for (; I < Text.size(); I++) {
    const char C = Text[I];
    if (C == '.' && !AfterPoint) {
      AfterPoint = true;
      continue;
    }
    const int32_t Digit = DigitValue(C);
    if (Digit >= Radix) {
      break;
    }
    AnyDigit = true;
    if (Mantissa == 0 && Digit == 0) {
      BinaryExponent -= AfterPoint ? BitsPerDigit : 0;
    } else if ((Mantissa >> (64 - BitsPerDigit)) == 0) {
      Mantissa = (Mantissa << BitsPerDigit) | uint64_t(Digit);
      BinaryExponent -= AfterPoint ? BitsPerDigit : 0;
    } else {
      // More bits than the 64 kept: they only decide rounding.
      Sticky = Sticky || Digit != 0;
      BinaryExponent += AfterPoint ? 0 : BitsPerDigit;
    }
  }
  if (!AnyDigit) {
    return rrNothing;
  }
  TReadResult Read = rrNumber;
  if (I < Text.size() && IsExponentLetter(Text[I], Radix)) {
    I++;
    int64_t Exponent = 0;
    if (ReadExponent(Text, I, Exponent)) {
      BinaryExponent += Exponent * BitsPerDigit;
    } else {
      Read = rrValueOnly;
    }
  }
  const uint32_t Words[2] = {uint32_t(Mantissa >> 32), uint32_t(Mantissa)};
  // Normal results round to nearest; only results below the normal range
  // follow the requested direction.
  const TRounded R = RoundBinary(Words, 2, BinaryExponent, Sticky, mrNearest,
                                 Rounding == mrUnknown ? mrTowardZero : Rounding);
  Result = DoubleOf(R.Significand, R.Exponent);
  return Read;
}

// Other radixes: digits gathered in 32-bit groups and folded into a double,
// under the requested rounding direction.
TReadResult ReadOtherRadix(std::string_view Text, size_t Pos, int32_t Radix, TMagnitudeRounding Rounding,
                           double& Result) {
  const TRoundingScope Scope(Rounding == mrUnknown ? mrNearest : Rounding);
  volatile double Value = 0.0;
  uint32_t Group = 0;
  uint32_t Scale = 1;
  int64_t FractionDigits = 0;
  bool AnyDigit = false;
  bool AfterPoint = false;
  size_t I = Pos;
  while (I < Text.size() && Text[I] == '0') {
    AnyDigit = true;
    I++;
  }
  for (; I < Text.size(); I++) {
    const char C = Text[I];
    if (C == '.' && !AfterPoint) {
      AfterPoint = true;
      continue;
    }
    const int32_t Digit = DigitValue(C);
    if (Digit >= Radix) {
      break;
    }
    AnyDigit = true;
    if (uint64_t(Scale) * uint32_t(Radix) > 0x71C71C7u) {
      volatile double VScale = Scale, VGroup = Group;
      Value = Value * VScale + VGroup;
      Group = uint32_t(Digit);
      Scale = uint32_t(Radix);
    } else {
      Group = Group * uint32_t(Radix) + uint32_t(Digit);
      Scale *= uint32_t(Radix);
    }
    FractionDigits += AfterPoint ? 1 : 0;
  }
  if (!AnyDigit) {
    return rrNothing;
  }
  {
    volatile double VScale = Scale, VGroup = Group;
    Value = Value * VScale + VGroup;
  }
  TReadResult Read = rrNumber;
  int64_t Exponent = 0;
  if (I < Text.size() && IsExponentLetter(Text[I], Radix)) {
    I++;
    if (!ReadExponent(Text, I, Exponent)) {
      Read = rrValueOnly;
    }
  }
  const int64_t Power = Exponent - FractionDigits;
  if (Value != 0.0 && Power != 0) {
    volatile double Factor = 1.0;
    volatile double Base = double(Radix);
    for (uint64_t Remaining = uint64_t(Power > 0 ? Power : -Power); Remaining != 0; Remaining >>= 1) {
      if ((Remaining & 1) != 0) {
        Factor = Factor * Base;
      }
      Base = Base * Base;
    }
    const double F = Factor;
    if (F == std::numeric_limits<double>::infinity()) {
      Value = Power > 0 ? F : 0.0;
    } else if (Power > 0) {
      Value = Value * Factor;
    } else {
      Value = Value / Factor;
    }
  }
  Result = Value;
  return Read;
}

}  // namespace

double StringToDouble(std::string_view Text, int32_t RoundingMode, int32_t* OK, int32_t Base) {
  if (OK != nullptr) {
    *OK = 0;
  }
  const double NaN = std::bit_cast<double>(QuietNaNBits);
  size_t Pos = 0;
  while (Pos < Text.size() && static_cast<unsigned char>(Text[Pos]) <= 32) {
    Pos++;
  }
  bool Negative = false;
  if (Pos < Text.size() && (Text[Pos] == '-' || Text[Pos] == '+')) {
    Negative = Text[Pos] == '-';
    Pos++;
  }
  const std::string_view Rest = Text.substr(Pos);
  if (!Rest.empty() && (Rest[0] == 'I' || Rest[0] == 'N')) {
    if (Rest.starts_with("Infinity")) {
      if (OK != nullptr) {
        *OK = -1;
      }
      return Negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (Rest.starts_with("NaN")) {
      if (OK != nullptr) {
        *OK = -1;
      }
      return NaN;
    }
  }
  int32_t Radix = 10;
  if (Base >= 2 && Base <= 36) {
    Radix = Base;
  } else if (Rest.size() >= 2 && Rest[0] == '0' && (Rest[1] == 'b' || Rest[1] == 'o' || Rest[1] == 'x')) {
    Radix = Rest[1] == 'b' ? 2 : Rest[1] == 'o' ? 8 : 16;
    Pos += 2;
  }
  const TMagnitudeRounding Rounding = MagnitudeRounding(RoundingMode, Negative);
  double Magnitude = 0.0;
  TReadResult Read = rrNothing;
  if (Radix == 10) {
    switch (PlainReadDecimal(Text.data() + Pos, Text.data() + Text.size(), Rounding, Read, Magnitude)) {
      case prDone:
        break;
      case prTryQuick:
        if (QuickReadDecimal(Text, Pos, Rounding, Read, Magnitude)) break;
        [[fallthrough]];
      case prTryExact:
        Read = ReadDecimal(Text, Pos, Rounding, Magnitude);
        break;
    }
  } else if (std::has_single_bit(uint32_t(Radix))) {
    Read = ReadPowerOfTwoRadix(Text, Pos, Radix, Rounding, Magnitude);
  } else {
    Read = ReadOtherRadix(Text, Pos, Radix, Rounding, Magnitude);
  }
  if (Read == rrNothing) {
    return NaN;
  }
  if (Read == rrNumber && OK != nullptr) {
    *OK = -1;
  }
  return Negative ? -Magnitude : Magnitude;
}
