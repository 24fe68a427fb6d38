/*
 * Tests TRingBuffer as a byte FIFO. Write stores a whole block or nothing and returns the free
 * space seen before writing, or 0 when it refuses. Read returns as many stored bytes as fit the
 * request. Data must survive wraparound and a concurrent producer and consumer. The atomic helpers
 * are checked to return the prior value.
 */
#include "framework/BrixRingBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

TEST(RingBuffer, WrapsAroundAndReadsBackInOrder) {
  TRingBuffer Ring(8);
  uint8_t Out[8];
  const uint8_t A[6] = {1, 2, 3, 4, 5, 6};
  // The 8 returned is the free space before the write, not the 6 bytes stored.
  ASSERT_EQ(8, Ring.Write(A, 6));
  ASSERT_EQ(4, Ring.Read(Out, 4));
  // Free space is 6; this write is split over the end of the buffer.
  const uint8_t B[5] = {7, 8, 9, 10, 11};
  // After 6 are written and 4 read, 2 bytes remain, so the 6 returned is the free space. The 5 new
  // bytes raise the stored count to 7.
  EXPECT_EQ(6, Ring.Write(B, 5));
  EXPECT_EQ(7, Ring.AvailableForRead());
  ASSERT_EQ(7, Ring.Read(Out, 8));
  const uint8_t Expected[7] = {5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(0, std::memcmp(Out, Expected, 7));
  EXPECT_EQ(0, Ring.AvailableForRead());
}

TEST(RingBuffer, WritesAreAllOrNothing) {
  TRingBuffer Ring(16);
  std::vector<uint8_t> Data(17, 0xAB);
  // 17 bytes exceed the capacity of 16, so nothing is stored.
  EXPECT_EQ(0, Ring.Write(Data.data(), 17));
  EXPECT_EQ(0, Ring.AvailableForRead());
  EXPECT_EQ(16, Ring.Write(Data.data(), 16));
  EXPECT_EQ(0, Ring.AvailableForWrite());
  EXPECT_EQ(0, Ring.Write(Data.data(), 1));
  EXPECT_EQ(16, Ring.AvailableForRead());
  // A write of nothing reports the free space and changes nothing.
  uint8_t Out[4];
  Ring.Read(Out, 4);
  EXPECT_EQ(4, Ring.Write(Data.data(), 0));
  EXPECT_EQ(12, Ring.AvailableForRead());
}

TEST(RingBuffer, ReadOfMoreThanStoredReturnsWhatIsThere) {
  TRingBuffer Ring(8);
  uint8_t Out[8] = {};
  EXPECT_EQ(0, Ring.Read(Out, 8));
  const uint8_t A[3] = {9, 8, 7};
  Ring.Write(A, 3);
  EXPECT_EQ(3, Ring.Read(Out, 8));
  EXPECT_EQ(0, std::memcmp(Out, A, 3));
  EXPECT_EQ(8, Ring.AvailableForWrite());
}

TEST(RingBuffer, TwoThreadsLoseAndReorderNothing) {
  // Odd-sized chunks on both sides make every wrap position occur.
  TRingBuffer Ring(8192);
  constexpr uint32_t Total = 8u << 20;
  std::thread Producer([&] {
    uint8_t Chunk[1021];
    uint32_t Next = 0;
    while (Next < Total) {
      int32_t Length = static_cast<int32_t>(std::min<uint32_t>(sizeof(Chunk), Total - Next));
      // Each byte is the top byte of its stream position times a constant. A lost, repeated or
      // reordered byte then breaks the expected pattern.
      for (int32_t i = 0; i < Length; i++) Chunk[i] = static_cast<uint8_t>((Next + i) * 2654435761u >> 24);
      // 0 means the chunk did not fit, and the same chunk is retried. Any other value means the
      // whole chunk went in.
      if (Ring.Write(Chunk, Length) != 0) Next += static_cast<uint32_t>(Length);
      else std::this_thread::yield();
    }
  });
  uint8_t Chunk[777];
  uint32_t Got = 0;
  bool Ok = true;
  while (Got < Total) {
    int32_t N = Ring.Read(Chunk, sizeof(Chunk));
    if (N == 0) std::this_thread::yield();
    for (int32_t i = 0; i < N && Ok; i++)
      Ok = Chunk[i] == static_cast<uint8_t>((Got + i) * 2654435761u >> 24);
    Got += static_cast<uint32_t>(N);
    if (!Ok) break;
  }
  Producer.join();
  EXPECT_TRUE(Ok) << "byte " << Got << " out of order";
  EXPECT_EQ(Total, Got);
}

TEST(Atomic, FlagReadNeverChangesTheFlag) {
  std::atomic<int32_t> Flag{0};
  // The second argument is stored, the third is the comparand, and the old value is returned. With
  // both equal, the call only reads.
  EXPECT_EQ(0, AtomicCompareExchange(Flag, -2, -2));
  EXPECT_EQ(0, AtomicExchange(Flag, -1));
  EXPECT_EQ(-1, AtomicCompareExchange(Flag, -2, -2));
  EXPECT_EQ(-1, Flag.load());
  EXPECT_EQ(-1, AtomicCompareExchange(Flag, 0, -1));
  EXPECT_EQ(0, Flag.load());
  // ExchangeAdd returns the value before the addition.
  EXPECT_EQ(0, AtomicExchangeAdd(Flag, 5));
  EXPECT_EQ(5, Flag.load());
}
