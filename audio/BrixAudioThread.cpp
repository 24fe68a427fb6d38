// The mixing thread: runs the mixer's passes ahead of the audio device and
// hands each finished pass over through the mixer's byte ring.
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/BrixAudio.h"

TAudioThread::TAudioThread(TAudio* Audio_) : TThread(StackSize), Audio(Audio_) { Start(); }

TAudioThread::~TAudioThread() {
  Terminate();
  WakeEvent.SetEvent();
  WaitFor();
}

void TAudioThread::Execute() {
  TAudio& A = *Audio;
  TRingBuffer& Ring = *A.RingBuffer;
  while (!Terminated) {
    if (AtomicFlagIsSet(A.Active) && AtomicFlagIsSet(A.Resumed)) {
      {
        std::lock_guard<std::recursive_mutex> Lock(A.CriticalSection);
        A.Mix();
      }
      // The write happens outside the mixer lock, so loads and setters on
      // other threads never wait for the device. A full ring is polled, never
      // overwritten; a pass that cannot be written because mixing stopped is
      // dropped, so a paused stretch is not heard later.
      for (;;) {
        if (Ring.GetSize() - Ring.AvailableForRead() >= A.OutputBytes) {
          Ring.Write(A.OutputBuffer.get(), A.OutputBytes);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Terminated || !AtomicFlagIsSet(A.Active) || !AtomicFlagIsSet(A.Resumed)) break;
      }
    } else {
      AtomicExchange(Waiting, -1);
      WakeEvent.WaitFor(TAutoResetEvent::Infinite);
      AtomicExchange(Waiting, 0);
    }
  }
}
