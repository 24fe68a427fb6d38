#include "framework/BrixThread.h"

#include <algorithm>
#include <chrono>
#include <climits>

void TAutoResetEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> Lock(Mutex);
    Signaled = true;
  }
  Condition.notify_one();
}

bool TAutoResetEvent::WaitFor(int32_t Milliseconds) {
  std::unique_lock<std::mutex> Lock(Mutex);
  if (Milliseconds < 0) {
    Condition.wait(Lock, [this] { return Signaled; });
  } else if (!Condition.wait_for(Lock, std::chrono::milliseconds(Milliseconds), [this] { return Signaled; })) {
    return false;
  }
  Signaled = false;
  return true;
}

TThread::TThread(size_t StackSize_) : StackSize(StackSize_) {}

TThread::~TThread() {
  // Normally the subclass has joined already; this only covers a thread that
  // was never started or whose Execute does not depend on subclass members.
  Terminate();
  WaitFor();
}

bool TThread::Start() {
  if (Started) return true;
  pthread_attr_t Attributes;
  if (pthread_attr_init(&Attributes) != 0) {
    Terminated = true;
    return false;
  }
  // The stack size must be at least the system minimum; a refused size falls
  // back to the default stack rather than to no thread at all.
  size_t Size = std::max<size_t>(StackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
  pthread_attr_setstacksize(&Attributes, Size);
  int Result = pthread_create(&Handle, &Attributes, &TThread::ThreadProc, this);
  pthread_attr_destroy(&Attributes);
  if (Result != 0) {
    Terminated = true;
    return false;
  }
  Started = true;
  return true;
}

void TThread::WaitFor() {
  if (!Started || Joined) return;
  if (pthread_equal(Handle, pthread_self())) return;
  pthread_join(Handle, nullptr);
  Joined = true;
}

void* TThread::ThreadProc(void* Self) {
  TThread* Thread = static_cast<TThread*>(Self);
  try {
    Thread->Execute();
  } catch (...) {
    // An exception ends the thread; it must not end the process, and whoever
    // waits on the thread's work must learn that none will come.
    Thread->Terminated = true;
  }
  return nullptr;
}
