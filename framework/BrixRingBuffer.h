#pragma once
// Lock-free byte ring for exactly one producer thread and one consumer thread,
// and the interlocked operations the whole system uses for cross-thread flags
// (0 = false, -1 = true; read with AtomicCompareExchange(Flag, -2, -2)).
#include <atomic>
#include <cstdint>
#include <memory>

int32_t AtomicExchange(std::atomic<int32_t>& Target, int32_t Value);
int32_t AtomicExchangeAdd(std::atomic<int32_t>& Target, int32_t Delta);
int32_t AtomicCompareExchange(std::atomic<int32_t>& Target, int32_t NewValue, int32_t Comparand);

// Flag values for a Boolean: false -> 0, true -> -1.
inline int32_t AtomicFlag(bool Value) { return Value ? -1 : 0; }
// Reads a flag without changing it (no flag ever holds -2).
inline bool AtomicFlagIsSet(std::atomic<int32_t>& Flag) { return AtomicCompareExchange(Flag, -2, -2) != 0; }

class TRingBuffer {
public:
  explicit TRingBuffer(int32_t Size);
  TRingBuffer(const TRingBuffer&) = delete;
  TRingBuffer& operator=(const TRingBuffer&) = delete;

  int32_t AvailableForWrite();
  int32_t AvailableForRead();
  // Copies min(stored, Length) bytes out and returns that count.
  int32_t Read(void* Dest, int32_t Length);
  // All or nothing: returns the free space seen before the write, or 0 when
  // Length bytes do not fit (nothing is written then).
  int32_t Write(const void* Source, int32_t Length);

  int32_t GetSize() const { return Size; }

private:
  const int32_t Size;
  std::atomic<int32_t> Count{0};
  int32_t ReadPosition = 0;   // consumer only
  int32_t WritePosition = 0;  // producer only
  std::unique_ptr<uint8_t[]> Data;
};
