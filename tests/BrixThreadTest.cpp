#include "framework/BrixThread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

TEST(AutoResetEvent, OneSetReleasesOneWaitAndClearsItself) {
  TAutoResetEvent Event;
  EXPECT_FALSE(Event.WaitFor(0));
  // Setting twice before anyone waits still releases only one wait.
  Event.SetEvent();
  Event.SetEvent();
  EXPECT_TRUE(Event.WaitFor(0));
  EXPECT_FALSE(Event.WaitFor(0));
  EXPECT_FALSE(Event.WaitFor(5));
  Event.SetEvent();
  EXPECT_TRUE(Event.WaitFor(TAutoResetEvent::Infinite));
  EXPECT_FALSE(Event.WaitFor(0));
}

TEST(AutoResetEvent, WakesAThreadWaitingWithoutLimit) {
  // Ping-pong between two threads: each round needs one wake-up of a waiter
  // that may or may not have started waiting yet.
  TAutoResetEvent Ping, Pong;
  constexpr int Rounds = 2000;
  std::atomic<int> Seen{0};
  std::thread Other([&] {
    for (int i = 0; i < Rounds; ++i) {
      Ping.WaitFor(TAutoResetEvent::Infinite);
      Seen.fetch_add(1);
      Pong.SetEvent();
    }
  });
  for (int i = 0; i < Rounds; ++i) {
    Ping.SetEvent();
    ASSERT_TRUE(Pong.WaitFor(TAutoResetEvent::Infinite));
    ASSERT_EQ(i + 1, Seen.load());
  }
  Other.join();
}

class TRecordingThread : public TThread {
public:
  explicit TRecordingThread(size_t StackSize) : TThread(StackSize) {}
  ~TRecordingThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<size_t> SeenStackSize{0};
  std::atomic<bool> Finished{false};
  bool Throw = false;

protected:
  void Execute() override {
    pthread_attr_t Attributes;
    if (pthread_getattr_np(pthread_self(), &Attributes) == 0) {
      size_t Size = 0;
      pthread_attr_getstacksize(&Attributes, &Size);
      pthread_attr_destroy(&Attributes);
      SeenStackSize = Size;
    }
    if (Throw) throw std::runtime_error("worker failed");
    while (!Terminated) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Finished = true;
  }
};

TEST(Thread, RunsOnTheChosenStackUntilTerminated) {
  // Above the default stack of 8 MiB, so an ignored size shows. The C library
  // may hand out a larger cached stack, never a smaller one.
  const size_t Sizes[] = {16u << 20, 4u << 20};
  for (size_t Size : Sizes) {
    SCOPED_TRACE(Size);
    TRecordingThread Thread(Size);
    ASSERT_TRUE(Thread.Start());
    while (Thread.SeenStackSize == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(Thread.SeenStackSize.load(), Size);
    EXPECT_FALSE(Thread.Finished);
    Thread.Terminate();
    Thread.WaitFor();
    EXPECT_TRUE(Thread.Finished);
    Thread.WaitFor();  // a second wait returns at once
  }
}

TEST(Thread, AnExceptionEndsTheThreadAndMarksItTerminated) {
  TRecordingThread Thread(1u << 20);
  Thread.Throw = true;
  ASSERT_TRUE(Thread.Start());
  Thread.WaitFor();
  EXPECT_TRUE(Thread.Terminated);
  EXPECT_FALSE(Thread.Finished);
}

TEST(Thread, ANeverStartedThreadWaitsAndFreesAtOnce) {
  TRecordingThread Thread(1u << 20);
  Thread.WaitFor();
  EXPECT_FALSE(Thread.Finished);
}

}  // namespace
