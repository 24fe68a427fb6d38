/*
 * Tests IntegerLog2 and the two sorts over an inclusive index range Low..High. IntroSort moves
 * fixed-size records through a void-pointer comparison; IntroSortPointers reorders an array of
 * pointers. Keys come from MakeKeys in six shapes. TAdversary answers comparisons on the fly to
 * force bad partitions and counts its calls. The tests check sorted output, untouched elements
 * outside the range, whole records kept together, a bounded comparison count under attack, and no
 * element lost or duplicated when the comparison throws.
 */
#include "framework/SortUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// Three-way comparison without subtraction: Random keys span the whole int32 range, and A - B for
// INT32_MIN against INT32_MAX would overflow.
int32_t CompareInt(int32_t A, int32_t B) { return A < B ? -1 : A > B ? 1 : 0; }

enum class TPattern { Random, Sorted, Reversed, AllEqual, FewDistinct, OrganPipe };

// The same Pattern, N and Seed always give the same keys. Reversed yields N down to 1, not N-1
// down to 0. OrganPipe rises then falls, e.g. N = 5 gives 0, 1, 3, 2, 1.
std::vector<int32_t> MakeKeys(TPattern Pattern, int32_t N, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<int32_t> Keys(static_cast<size_t>(N));
  for (int32_t I = 0; I < N; ++I) {
    switch (Pattern) {
      case TPattern::Random: Keys[I] = static_cast<int32_t>(Random()); break;
      case TPattern::Sorted: Keys[I] = I; break;
      case TPattern::Reversed: Keys[I] = N - I; break;
      case TPattern::AllEqual: Keys[I] = 7; break;
      // Only the values 0, 1 and 2, so long runs of equal keys.
      case TPattern::FewDistinct: Keys[I] = static_cast<int32_t>(Random() % 3); break;
      case TPattern::OrganPipe: Keys[I] = I < N / 2 ? I : N - I; break;
    }
  }
  return Keys;
}

// McIlroy's adversary: answers comparisons so that every quicksort partition
// comes out as lopsided as possible, while staying a consistent total order.
// Elements are the indexes 0 .. N-1; their final order is given by Value.
struct TAdversary {
  // Per element: Gas (equal to N) until frozen, then its fixed place in the final order. Gas is
  // larger than every frozen value.
  std::vector<int32_t> Value;
  // The marker value N meaning "not yet decided".
  int32_t Gas;
  // The next value to freeze an element at. It counts up from 0, so each later freeze ranks above
  // the earlier ones but below all gas.
  int32_t Solid = 0;
  // The last gas element seen in a comparison, taken to be the current pivot.
  int32_t Candidate = 0;
  int64_t Calls = 0;
  explicit TAdversary(int32_t N) : Value(static_cast<size_t>(N), N), Gas(N) {}
  int32_t operator()(int32_t X, int32_t Y) {
    ++Calls;
    // When both are undecided, one must be fixed to answer. The pivot candidate is frozen if it is
    // X, otherwise Y. The pivot then ranks below every gas element, so the partition around it is
    // as lopsided as possible. A frozen value never changes, so all answers stay consistent with
    // one total order.
    if (Value[X] == Gas && Value[Y] == Gas) Value[X == Candidate ? X : Y] = Solid++;
    // Remembering the gas side lets the next gas-gas comparison freeze the element that keeps
    // being compared.
    if (Value[X] == Gas) Candidate = X;
    else if (Value[Y] == Gas) Candidate = Y;
    return CompareInt(Value[X], Value[Y]);
  }
};

} // namespace

// Floor of log2, with 0 mapped to 0. For example, 1000 lies between 512 and 1024 and gives 9.
TEST(IntegerLog2, Values) {
  const std::pair<uint32_t, uint32_t> Cases[] = {{0, 0},  {1, 0},  {2, 1},   {3, 1},          {4, 2},
                                                 {16, 4}, {17, 4}, {1000, 9}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
  for (const auto& [X, Log] : Cases) EXPECT_EQ(Log, IntegerLog2(X)) << X;
}

// High equal to Low holds one element, and High below Low holds none. In neither case may the
// sorts compare or move anything. Data[0] still being 3 shows that nothing moved. The pointer
// array's single null is never dereferenced.
TEST(IntroSort, EmptyAndSingleRangesNeverCompare) {
  int32_t Data[4] = {3, 2, 1, 0};
  int Calls = 0;
  auto Counting = [&](const void*, const void*) -> int32_t { return ++Calls, 0; };
  const std::pair<int32_t, int32_t> Ranges[] = {{0, 0}, {2, 2}, {3, 1}, {0, -1}};
  for (const auto& [Low, High] : Ranges) {
    IntroSort(Data, Low, High, 4, Counting);
    int32_t* Items[1] = {nullptr};
    IntroSortPointers(Items, Low, High, [&](int32_t*, int32_t*) { return ++Calls, 0; });
  }
  EXPECT_EQ(0, Calls);
  EXPECT_EQ(3, Data[0]);
}

// On sorted input, insertion sort over 16 elements makes N - 1 = 15 comparisons. At 17 the count
// must exceed 16 + 3, which only a partition step produces.
TEST(IntroSort, SixteenElementsUseInsertionSortAloneSeventeenPartition) {
  // Sorted input: insertion sort makes exactly one comparison per neighbour
  // pair; a partition (median of three plus the scan) makes more.
  for (const int32_t N : {16, 17}) {
    std::vector<int32_t> Keys = MakeKeys(TPattern::Sorted, N, 0);
    int Calls = 0;
    IntroSort(Keys.data(), 0, N - 1, 4, [&](const void* A, const void* B) {
      ++Calls;
      return CompareInt(*static_cast<const int32_t*>(A), *static_cast<const int32_t*>(B));
    });
    if (N == 16) EXPECT_EQ(15, Calls);
    else EXPECT_GT(Calls, 16 + 3);
    EXPECT_TRUE(std::is_sorted(Keys.begin(), Keys.end()));
  }
}

// Every pattern runs at sizes on both sides of the 16/17 boundary and up to 5000. Each case gets
// its own seed.
TEST(IntroSort, SortsEveryPatternAndSizeInsideTheRange) {
  const TPattern Patterns[] = {TPattern::Random,   TPattern::Sorted,      TPattern::Reversed,
                               TPattern::AllEqual, TPattern::FewDistinct, TPattern::OrganPipe};
  const int32_t Sizes[] = {2, 3, 15, 16, 17, 31, 100, 1000, 5000};
  uint32_t Seed = 1;
  for (TPattern Pattern : Patterns)
    for (int32_t N : Sizes) {
      // The range sits inside a larger array whose outer elements must stay put.
      const int32_t Before = 5, After = 3;
      std::vector<int32_t> Keys = MakeKeys(Pattern, N, Seed++);
      // Five -99 sentinels before the range and three -98 after it catch any read or write past
      // Low or High.
      std::vector<int32_t> Array(Before, -99);
      Array.insert(Array.end(), Keys.begin(), Keys.end());
      Array.insert(Array.end(), After, -98);
      // The pointer sort works on a copy, so its keys can later be compared with the originals to
      // show they never moved.
      std::vector<int32_t> Pointers = Array;
      std::vector<int32_t*> Items;
      for (int32_t& Key : Pointers) Items.push_back(&Key);

      IntroSort(Array.data(), Before, Before + N - 1, 4, [](const void* A, const void* B) {
        return CompareInt(*static_cast<const int32_t*>(A), *static_cast<const int32_t*>(B));
      });
      IntroSortPointers(Items.data(), Before, Before + N - 1, [](int32_t* A, int32_t* B) { return CompareInt(*A, *B); });

      std::vector<int32_t> Expected = Keys;
      std::sort(Expected.begin(), Expected.end());
      const auto Label = ::testing::Message() << "pattern " << int(Pattern) << " size " << N;
      ASSERT_TRUE(std::equal(Expected.begin(), Expected.end(), Array.begin() + Before)) << Label;
      for (int32_t I = 0; I < Before; ++I) ASSERT_EQ(-99, Array[I]);
      for (int32_t I = 0; I < After; ++I) ASSERT_EQ(-98, Array[Before + N + I]);
      for (int32_t I = 0; I < N; ++I) ASSERT_EQ(Expected[I], *Items[Before + I]) << Label;
      // The pointer sort moved the pointers, not the keys they point to.
      ASSERT_EQ(Keys, std::vector<int32_t>(Pointers.begin() + Before, Pointers.begin() + Before + N)) << Label;
      // The first sentinel's pointer lies outside the range and must still point at its own slot.
      EXPECT_EQ(&Pointers[0], Items[0]);
    }
}

// Record sizes from 1 byte to 200 bytes check that each record moves whole. Only the first byte is
// the key, and it takes 50 values, so many records tie.
TEST(IntroSort, MovesWholeRecordsOfAnySize) {
  for (const int32_t Size : {1, 3, 12, 64, 65, 200}) {
    // Record: key byte first, the rest a fingerprint of the record's identity.
    const int32_t N = 300;
    std::mt19937 Random(Size);
    std::vector<unsigned char> Data(static_cast<size_t>(N * Size));
    std::vector<std::vector<unsigned char>> Records;
    for (int32_t I = 0; I < N; ++I) {
      unsigned char* R = &Data[static_cast<size_t>(I * Size)];
      R[0] = static_cast<unsigned char>(Random() % 50);
      // The remaining bytes depend on the record's original index, so a torn or duplicated record
      // would not match any record in the original set.
      for (int32_t K = 1; K < Size; ++K) R[K] = static_cast<unsigned char>(I * 31 + K * 7);
      Records.emplace_back(R, R + Size);
    }
    IntroSort(Data.data(), 0, N - 1, Size, [](const void* A, const void* B) {
      return int32_t(*static_cast<const unsigned char*>(A)) - int32_t(*static_cast<const unsigned char*>(B));
    });
    std::vector<std::vector<unsigned char>> Sorted;
    for (int32_t I = 0; I < N; ++I) {
      const unsigned char* R = &Data[static_cast<size_t>(I * Size)];
      Sorted.emplace_back(R, R + Size);
      if (I > 0) {
        ASSERT_LE(Sorted[I - 1][0], R[0]) << "size " << Size;
      }
    }
    // Both lists are sorted fully before comparing, so the check is that the sort moved whole
    // records without losing or duplicating any, whatever order it gave tied keys.
    std::sort(Records.begin(), Records.end());
    std::sort(Sorted.begin(), Sorted.end());
    EXPECT_EQ(Records, Sorted) << "size " << Size;
  }
}

// The comparison reads only Left and Right. Tag mirrors Value, so a mismatch afterwards would mean
// parts of different records were mixed.
TEST(IntroSort, KerningPairsOfTwelveBytes) {
  struct TPair {
    uint16_t Left, Right;
    int16_t Value;
    uint16_t Pad;
    uint32_t Tag;
  };
  static_assert(sizeof(TPair) == 12, "kerning records are sorted as 12-byte records");
  std::vector<TPair> Pairs;
  std::mt19937 Random(3);
  for (uint32_t I = 0; I < 500; ++I)
    Pairs.push_back({uint16_t(Random() % 40), uint16_t(Random() % 40), int16_t(I), 0, I});
  IntroSort(Pairs.data(), 0, int32_t(Pairs.size()) - 1, 12, [](const void* A, const void* B) {
    const auto* P = static_cast<const TPair*>(A);
    const auto* Q = static_cast<const TPair*>(B);
    return P->Left != Q->Left ? int32_t(P->Left) - int32_t(Q->Left) : int32_t(P->Right) - int32_t(Q->Right);
  });
  for (size_t I = 1; I < Pairs.size(); ++I)
    ASSERT_LE(std::make_pair(Pairs[I - 1].Left, Pairs[I - 1].Right), std::make_pair(Pairs[I].Left, Pairs[I].Right));
  for (const TPair& P : Pairs) EXPECT_EQ(int16_t(P.Tag), P.Value);
}

// With N = 4000, IntegerLog2 gives 11, so the bound is 20 * 4000 * 11 = 880,000. A quadratic run
// would need about 4,000,000 comparisons.
TEST(IntroSort, AdversarialComparisonFallsBackToHeapSort) {
  // Without the depth budget the adversary drives quicksort to about N^2/4
  // comparisons; with it the work stays within a small multiple of N log N.
  const int32_t N = 4000, Offset = 250;
  for (const bool Pointers : {false, true}) {
    TAdversary Adversary(N);
    std::vector<int32_t> Items(static_cast<size_t>(N + Offset + 10), -1);
    std::iota(Items.begin() + Offset, Items.begin() + Offset + N, 0);
    std::vector<int32_t*> Refs;
    for (int32_t& I : Items) Refs.push_back(&I);
    if (Pointers) {
      // The adversary sees element identities, the indexes stored in the slots, so both sorts face
      // the same attack.
      IntroSortPointers(Refs.data(), Offset, Offset + N - 1, [&](int32_t* A, int32_t* B) { return Adversary(*A, *B); });
      std::vector<int32_t> Order;
      for (int32_t* Ref : Refs) Order.push_back(*Ref);
      // The values are read back in pointer order, so the checks below cover both sorts alike.
      Items = Order;
    } else {
      IntroSort(Items.data(), Offset, Offset + N - 1, 4, [&](const void* A, const void* B) {
        return Adversary(*static_cast<const int32_t*>(A), *static_cast<const int32_t*>(B));
      });
    }
    // Exceeding this bound means the depth budget did not switch to heap sort.
    EXPECT_LT(Adversary.Calls, int64_t(20) * N * IntegerLog2(N)) << Pointers;
    for (int32_t I = 0; I < Offset; ++I) ASSERT_EQ(-1, Items[I]);
    for (int32_t I = Offset + N; I < int32_t(Items.size()); ++I) ASSERT_EQ(-1, Items[I]);
    std::vector<int32_t> Seen(Items.begin() + Offset, Items.begin() + Offset + N);
    for (int32_t I = 1; I < N; ++I)
      ASSERT_LE(Adversary.Value[Seen[I - 1]], Adversary.Value[Seen[I]]) << Pointers << " at " << I;
    // Each index 0..N-1 appears exactly once, so nothing was lost or duplicated.
    std::sort(Seen.begin(), Seen.end());
    for (int32_t I = 0; I < N; ++I) ASSERT_EQ(I, Seen[I]);
  }
}

TEST(IntroSort, ExceptionFromCompareKeepsEveryElement) {
  // Thrown at every possible point (inside insertion shifts, heap sifts and
  // partitions), the range afterwards holds the same elements as before.
  struct TStop {};
  const TPattern Patterns[] = {TPattern::Random, TPattern::Reversed};
  for (TPattern Pattern : Patterns)
    for (const int32_t N : {12, 40}) {
      const std::vector<int32_t> Keys = MakeKeys(Pattern, N, 5);
      std::vector<int32_t> Expected = Keys;
      std::sort(Expected.begin(), Expected.end());
      // Throw points increase from the first comparison until a run finishes without throwing, so
      // every comparison the sort makes gets a turn.
      for (int ThrowAt = 1;; ++ThrowAt) {
        std::vector<int32_t> Data = Keys;
        int Calls = 0;
        bool Threw = false;
        try {
          IntroSort(Data.data(), 0, N - 1, 4, [&](const void* A, const void* B) {
            if (++Calls == ThrowAt) throw TStop{};
            return CompareInt(*static_cast<const int32_t*>(A), *static_cast<const int32_t*>(B));
          });
        } catch (const TStop&) {
          Threw = true;
        }
        // Sorting both copies compares them as multisets, so any order is allowed after an
        // exception but no element may be lost or duplicated.
        std::sort(Data.begin(), Data.end());
        ASSERT_EQ(Expected, Data) << "throw at " << ThrowAt;
        if (!Threw) break;
      }
    }
}

TEST(IntroSort, ExceptionFromCompareOnTheHeapSortPathKeepsEveryElement) {
  // The adversary forces heap sort; throwing late in the run lands inside it.
  struct TStop {};
  const int32_t N = 600;
  int64_t Total;
  {
    TAdversary Adversary(N);
    std::vector<int32_t> Items(N);
    std::iota(Items.begin(), Items.end(), 0);
    IntroSort(Items.data(), 0, N - 1, 4, [&](const void* A, const void* B) {
      return Adversary(*static_cast<const int32_t*>(A), *static_cast<const int32_t*>(B));
    });
    // Total is the number of comparisons a complete run makes against a fresh adversary.
    Total = Adversary.Calls;
  }
  // About 19 throw points spread over the second half of the run, where the adversary has driven
  // the sort into heap sort.
  for (int64_t ThrowAt = Total / 2; ThrowAt < Total; ThrowAt += Total / 37) {
    TAdversary Adversary(N);
    std::vector<int32_t> Items(N);
    std::iota(Items.begin(), Items.end(), 0);
    EXPECT_THROW(IntroSort(Items.data(), 0, N - 1, 4,
                           [&](const void* A, const void* B) {
                             // The test runs before the call that would count it, so the
                             // ThrowAt-th comparison throws. A fresh adversary on the same input
                             // is asked the same questions.
                             if (Adversary.Calls + 1 == ThrowAt) throw TStop{};
                             return Adversary(*static_cast<const int32_t*>(A), *static_cast<const int32_t*>(B));
                           }),
                 TStop);
    std::sort(Items.begin(), Items.end());
    for (int32_t I = 0; I < N; ++I) ASSERT_EQ(I, Items[I]) << "throw at " << ThrowAt;
  }
}
