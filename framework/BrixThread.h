#pragma once
// Threads with a chosen stack size and the auto-reset event they sleep on.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// An event that releases exactly one wait per SetEvent and then clears itself.
// Setting an event that is already set changes nothing.
class TAutoResetEvent {
public:
  static constexpr int32_t Infinite = -1;

  TAutoResetEvent() = default;
  TAutoResetEvent(const TAutoResetEvent&) = delete;
  TAutoResetEvent& operator=(const TAutoResetEvent&) = delete;

  void SetEvent();
  // Waits until the event is set (and clears it) or until Milliseconds have
  // passed; a negative time waits without limit. True when the event was set.
  bool WaitFor(int32_t Milliseconds = Infinite);

private:
  std::mutex Mutex;
  std::condition_variable Condition;
  bool Signaled = false;
};

// A thread running Execute on its own pthread with the stack size given at
// construction. A subclass must end the thread in its own destructor
// (Terminate, wake whatever it sleeps on, WaitFor) before its members go away.
class TThread {
public:
  explicit TThread(size_t StackSize);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on the new thread. False when no thread could be created;
  // Terminated is set then, so nobody waits for it.
  bool Start();
  // Asks Execute to stop; Execute polls Terminated.
  void Terminate() { Terminated = true; }
  // Waits until the thread has ended (at once when it never started or is the
  // calling thread itself). Safe to call more than once, from the owner.
  void WaitFor();

  // Set by Terminate, and by the thread itself when Execute ends by an
  // exception, so that a consumer waiting on the thread's output gives up.
  std::atomic<bool> Terminated{false};

protected:
  virtual void Execute() = 0;

private:
  static void* ThreadProc(void* Self);

  const size_t StackSize;
  pthread_t Handle{};
  bool Started = false;
  bool Joined = false;
};
