#pragma once
// In-place introspective sorts with a caller-supplied comparison: quicksort
// with a median-of-three pivot on an explicit range stack, insertion sort for
// ranges of at most 16 elements, and heap sort once a range's depth budget or
// the stack runs out. Ranges are inclusive [Low, High]; Low >= High returns at
// once without calling the comparison.
//
// Compare(A, B) returns < 0 when A sorts before B, 0 when equal, > 0 when
// after; it must be a consistent total order and may see the same element on
// both sides or a copy of one (the pivot). The sort is not stable. An
// exception from Compare passes through to the caller; the range then holds
// the same elements as before, partly sorted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// floor(log2(X)); 0 for X = 0 and X = 1.
uint32_t IntegerLog2(uint32_t X);

namespace SortDetail {

// Puts the element held aside back into the current gap when a comparison
// raises, so that no element is lost or duplicated.
template <class TOps>
struct TGapGuard {
  TOps& Ops;
  int32_t& Gap;
  bool Armed = true;
  ~TGapGuard() {
    if (Armed) Ops.PutTaken(Gap);
  }
};

// Sift down the taken element from heap index K in a heap of N elements whose
// index 0 is array index Base.
template <class TOps>
void SiftDownTaken(TOps& Ops, int32_t Base, int32_t K, int32_t N) {
  int32_t Gap = Base + K;
  TGapGuard<TOps> Guard{Ops, Gap};
  int32_t C = 2 * K + 1;
  while (C < N) {
    if (C + 1 < N && Ops.Compare(Base + C + 1, Base + C) > 0) ++C;
    if (Ops.CompareWithTaken(Base + C) <= 0) break;
    Ops.Move(Base + K, Base + C);
    K = C;
    Gap = Base + K;
    C = 2 * C + 1;
  }
  Guard.Armed = false;
  Ops.PutTaken(Base + K);
}

template <class TOps>
void HeapSort(TOps& Ops, int32_t L, int32_t H) {
  int32_t N = H - L + 1;
  for (int32_t K = N / 2; K > 0;) {
    --K;
    Ops.Take(L + K);
    SiftDownTaken(Ops, L, K, N);
  }
  while (N > 0) {
    --N;
    Ops.Take(L + N);
    Ops.Move(L + N, L);
    SiftDownTaken(Ops, L, 0, N);
  }
}

template <class TOps>
void InsertionSort(TOps& Ops, int32_t L, int32_t H) {
  for (int32_t I = L + 1; I <= H; ++I) {
    if (Ops.Compare(I - 1, I) <= 0) continue;
    Ops.Take(I);
    int32_t Gap = I;
    TGapGuard<TOps> Guard{Ops, Gap};
    int32_t J = I - 1;
    while (J >= L && Ops.CompareWithTaken(J) > 0) {
      Ops.Move(J + 1, J);
      Gap = J;
      --J;
    }
    Guard.Armed = false;
    Ops.PutTaken(J + 1);
  }
}

// TOps gives the element operations by index: Compare(I, J), Swap(I, J),
// Move(To, From), Take(I) / PutTaken(I) / CompareWithTaken(I) for the one
// element held aside, and SetPivot(I) / CompareWithPivot(I) for the pivot.
template <class TOps>
void IntroSortRange(TOps& Ops, int32_t Low, int32_t High) {
  if (Low >= High) return;
  struct TRange {
    int32_t Low, High, Depth;
  };
  // Each partition pops one entry and pushes at most two, and only entries
  // popped from the first 30 places are partitioned, so 32 always suffice.
  constexpr int32_t StackSize = 32;
  constexpr int32_t PartitionLimit = StackSize - 2;
  TRange Stack[StackSize];
  int32_t Top = 0;
  const uint32_t Length = static_cast<uint32_t>(static_cast<int64_t>(High) - Low + 1);
  Stack[Top++] = {Low, High, static_cast<int32_t>(2 * IntegerLog2(Length))};
  while (Top > 0) {
    const TRange R = Stack[--Top];
    const int32_t L = R.Low, H = R.High;
    if (H - L < 16) {
      InsertionSort(Ops, L, H);
    } else if (R.Depth > 0 && Top < PartitionLimit) {
      const int32_t Mid = L + (H - L) / 2;
      if (H - L > 3) {
        if (Ops.Compare(L, Mid) > 0) Ops.Swap(L, Mid);
        if (Ops.Compare(L, H) > 0) Ops.Swap(L, H);
        if (Ops.Compare(Mid, H) > 0) Ops.Swap(Mid, H);
      }
      Ops.SetPivot(Mid);
      int32_t I = L, J = H;
      for (;;) {
        while (I < H && Ops.CompareWithPivot(I) < 0) ++I;
        while (J >= I && Ops.CompareWithPivot(J) > 0) --J;
        if (I > J) break;
        if (I != J) Ops.Swap(I, J);
        ++I;
        --J;
      }
      if (I < H) Stack[Top++] = {I, H, R.Depth - 1};
      if (L < J) Stack[Top++] = {L, J, R.Depth - 1};
    } else {
      HeapSort(Ops, L, H);
    }
  }
}

template <class T, class TCompare>
struct TPointerOps {
  T** Items;
  TCompare& Cmp;
  T* Taken = nullptr;
  T* Pivot = nullptr;
  int32_t Compare(int32_t I, int32_t J) { return Cmp(Items[I], Items[J]); }
  int32_t CompareWithTaken(int32_t I) { return Cmp(Items[I], Taken); }
  int32_t CompareWithPivot(int32_t I) { return Cmp(Items[I], Pivot); }
  void Swap(int32_t I, int32_t J) { std::swap(Items[I], Items[J]); }
  void Move(int32_t To, int32_t From) { Items[To] = Items[From]; }
  void Take(int32_t I) { Taken = Items[I]; }
  void PutTaken(int32_t I) { Items[I] = Taken; }
  void SetPivot(int32_t I) { Pivot = Items[I]; }
};

} // namespace SortDetail

// The comparison of records for the non-template IntroSort: Context is passed
// through unchanged.
using TIntroSortCompare = int32_t (*)(const void* A, const void* B, void* Context);

// Sorts the records Data[Low] .. Data[High], record I at Data + I * ElementSize,
// moving whole records as raw bytes (records must not own anything a byte
// copy would break). Uses two temporaries of ElementSize bytes, released on
// every way out. Nothing happens when ElementSize < 1.
void IntroSort(void* Data, int32_t Low, int32_t High, int32_t ElementSize, TIntroSortCompare Compare,
               void* Context);

// The same with any callable Compare(const void* A, const void* B) -> int32_t.
template <class TCompare>
  requires std::is_invocable_r_v<int32_t, TCompare&, const void*, const void*>
void IntroSort(void* Data, int32_t Low, int32_t High, int32_t ElementSize, TCompare&& Compare) {
  using TFunc = std::remove_reference_t<TCompare>;
  IntroSort(
      Data, Low, High, ElementSize,
      [](const void* A, const void* B, void* Context) -> int32_t {
        return (*static_cast<TFunc*>(Context))(A, B);
      },
      const_cast<void*>(static_cast<const void*>(std::addressof(Compare))));
}

// Sorts the pointers Items[Low] .. Items[High] in place; Compare(A, B) gets the
// stored pointers themselves. Allocates nothing.
template <class T, class TCompare>
void IntroSortPointers(T** Items, int32_t Low, int32_t High, TCompare&& Compare) {
  SortDetail::TPointerOps<T, std::remove_reference_t<TCompare>> Ops{Items, Compare};
  SortDetail::IntroSortRange(Ops, Low, High);
}
