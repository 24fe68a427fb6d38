#include "framework/SortUtils.h"

#include <memory>

uint32_t IntegerLog2(uint32_t X) {
  // Smear the highest set bit downwards, drop it, and count what is left.
  X |= X >> 1;
  X |= X >> 2;
  X |= X >> 4;
  X |= X >> 8;
  X |= X >> 16;
  X >>= 1;
  X = X - ((X >> 1) & 0x55555555u);
  X = (X & 0x33333333u) + ((X >> 2) & 0x33333333u);
  X = (X + (X >> 4)) & 0x0F0F0F0Fu;
  return (X * 0x01010101u) >> 24;
}

namespace {

// FixedSize > 0 lets the compiler turn the record copies of common sizes into
// plain loads and stores; 0 uses the run-time size.
template <size_t FixedSize>
struct TRecordOps {
  unsigned char* Data;
  size_t RuntimeSize;
  TIntroSortCompare Cmp;
  void* Context;
  unsigned char* Taken;
  unsigned char* Pivot;

  size_t Size() const { return FixedSize ? FixedSize : RuntimeSize; }
  unsigned char* At(int32_t I) const { return Data + static_cast<ptrdiff_t>(I) * static_cast<ptrdiff_t>(Size()); }
  int32_t Compare(int32_t I, int32_t J) { return Cmp(At(I), At(J), Context); }
  int32_t CompareWithTaken(int32_t I) { return Cmp(At(I), Taken, Context); }
  int32_t CompareWithPivot(int32_t I) { return Cmp(At(I), Pivot, Context); }
  void Swap(int32_t I, int32_t J) {
    unsigned char* A = At(I);
    unsigned char* B = At(J);
    unsigned char Chunk[64];
    const size_t Size = this->Size();
    for (size_t Done = 0; Done < Size; Done += sizeof Chunk) {
      const size_t N = Size - Done < sizeof Chunk ? Size - Done : sizeof Chunk;
      std::memcpy(Chunk, A + Done, N);
      std::memcpy(A + Done, B + Done, N);
      std::memcpy(B + Done, Chunk, N);
    }
  }
  void Move(int32_t To, int32_t From) { std::memcpy(At(To), At(From), Size()); }
  void Take(int32_t I) { std::memcpy(Taken, At(I), Size()); }
  void PutTaken(int32_t I) { std::memcpy(At(I), Taken, Size()); }
  void SetPivot(int32_t I) { std::memcpy(Pivot, At(I), Size()); }
};

} // namespace

void IntroSort(void* Data, int32_t Low, int32_t High, int32_t ElementSize, TIntroSortCompare Compare,
               void* Context) {
  if (Low >= High || ElementSize < 1) return;
  const size_t Size = static_cast<size_t>(ElementSize);
  // Small records keep their two temporaries in the frame; larger ones on the
  // heap, released by the owner on every exit.
  constexpr size_t LocalSize = 64;
  alignas(std::max_align_t) unsigned char Local[2 * LocalSize];
  std::unique_ptr<unsigned char[]> Heap;
  unsigned char* Temporaries = Local;
  if (Size > LocalSize) {
    Heap = std::make_unique<unsigned char[]>(2 * Size);
    Temporaries = Heap.get();
  }
  auto Run = [&]<size_t FixedSize>() {
    TRecordOps<FixedSize> Ops{static_cast<unsigned char*>(Data), Size, Compare, Context, Temporaries, Temporaries + Size};
    SortDetail::IntroSortRange(Ops, Low, High);
  };
  switch (Size) {
    case 4: Run.template operator()<4>(); break;
    case 8: Run.template operator()<8>(); break;
    case 12: Run.template operator()<12>(); break;
    case 16: Run.template operator()<16>(); break;
    default: Run.template operator()<0>(); break;
  }
}
