#include "framework/BrixRingBuffer.h"

#include <algorithm>
#include <cstring>

// Sequentially consistent read-modify-write operations are full barriers,
// matching the locked instructions the flags were designed around.
int32_t AtomicExchange(std::atomic<int32_t>& Target, int32_t Value) { return Target.exchange(Value); }

int32_t AtomicExchangeAdd(std::atomic<int32_t>& Target, int32_t Delta) { return Target.fetch_add(Delta); }

int32_t AtomicCompareExchange(std::atomic<int32_t>& Target, int32_t NewValue, int32_t Comparand) {
  int32_t Expected = Comparand;
  Target.compare_exchange_strong(Expected, NewValue);
  return Expected;  // the previous value, whether or not it was replaced
}

TRingBuffer::TRingBuffer(int32_t Size_) : Size(Size_ > 0 ? Size_ : 0), Data(new uint8_t[Size > 0 ? Size : 1]()) {}

int32_t TRingBuffer::AvailableForWrite() { return Size - AtomicCompareExchange(Count, -1, -1); }

int32_t TRingBuffer::AvailableForRead() { return AtomicCompareExchange(Count, -1, -1); }

int32_t TRingBuffer::Read(void* Dest, int32_t Length) {
  int32_t N = std::min(AtomicCompareExchange(Count, -1, -1), std::max(Length, 0));
  if (N <= 0) return 0;
  uint8_t* Out = static_cast<uint8_t*>(Dest);
  int32_t First = std::min(N, Size - ReadPosition);
  std::memcpy(Out, Data.get() + ReadPosition, static_cast<size_t>(First));
  if (First < N) std::memcpy(Out + First, Data.get(), static_cast<size_t>(N - First));
  int32_t Position = ReadPosition + N;
  while (Position >= Size) Position -= Size;
  ReadPosition = Position;
  // The position is stored before Count drops, so the producer never reuses
  // bytes that are still being read.
  AtomicExchangeAdd(Count, -N);
  return N;
}

int32_t TRingBuffer::Write(const void* Source, int32_t Length) {
  int32_t Free = Size - AtomicCompareExchange(Count, -1, -1);
  if (Length < 0 || Free < Length) return 0;
  if (Length == 0) return Free;
  const uint8_t* In = static_cast<const uint8_t*>(Source);
  int32_t First = std::min(Length, Size - WritePosition);
  std::memcpy(Data.get() + WritePosition, In, static_cast<size_t>(First));
  if (First < Length) std::memcpy(Data.get(), In + First, static_cast<size_t>(Length - First));
  WritePosition = (WritePosition + Length) % Size;
  // The bytes are in place before they are counted.
  AtomicExchangeAdd(Count, Length);
  return Free;
}
