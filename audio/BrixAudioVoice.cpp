// Voices of a sound sample: starting, the per-pass gain and rate ramps, the
// chunk loop with its loop and end events, the 2D kernels and the de-click
// tails.
#include <algorithm>

#include "audio/BrixAudio.h"
#include "audio/BrixAudioFixedPoint.h"

using namespace AudioFixedPoint;

namespace {

// The fastest a voice may run: 1,024 sample frames per output frame. Keeps
// every 32.32 product (and CurrentStep's 16 extra fraction bits) inside 64 bits.
constexpr int64_t MaxStep = int64_t(1024) << 32;
// The loudest 2D gain: just under 2.0, so that target gains (x 32,768) and
// the kernels' products stay inside 32 bits at any sound-effect volume.
constexpr int32_t MaxVoiceGain = 65535;

}  // namespace

TAudioSoundSampleVoice::TAudioSoundSampleVoice(TAudio* Audio_, TAudioSoundSample* Sample_, int32_t Index_)
    : Audio(Audio_), Sample(Sample_), Index(Index_) {
  RampFrames = Audio ? Audio->RampFrames : 10;
  const int32_t LineSize = Audio ? Audio->DelayLineSize : 32;
  DelayLineLeft.assign(static_cast<size_t>(LineSize), 0);
  DelayLineRight.assign(static_cast<size_t>(LineSize), 0);
}

// The caller's handle is not written here: its owner may already be gone.
TAudioSoundSampleVoice::~TAudioSoundSampleVoice() { Unlink(); }

void TAudioSoundSampleVoice::ReleaseHandle() {
  if (Handle) {
    AtomicExchange(*Handle, -1);
    Handle = nullptr;
  }
}

void TAudioSoundSampleVoice::Link() {
  if (Linked || !Audio) return;
  Previous = Audio->LastVoice;
  Next = nullptr;
  if (Audio->LastVoice)
    Audio->LastVoice->Next = this;
  else
    Audio->FirstVoice = this;
  Audio->LastVoice = this;
  Linked = -1;
}

void TAudioSoundSampleVoice::Unlink() {
  if (!Linked || !Audio) return;
  if (Previous)
    Previous->Next = Next;
  else
    Audio->FirstVoice = Next;
  if (Next)
    Next->Previous = Previous;
  else
    Audio->LastVoice = Previous;
  Previous = Next = nullptr;
  Linked = 0;
}

void TAudioSoundSampleVoice::UpdateStep() {
  // Rates at or below 0 (and NaN) stop the voice quietly; fast ones saturate.
  const int64_t Fixed = std::clamp<int64_t>(RoundToInt64(static_cast<double>(Rate) * Doppler * 4294967296.0), 0, MaxStep);
  Step = MulDivSaturate(Fixed, Sample->SampleRate, Audio ? Audio->SampleRate : 0, MaxStep);
}

void TAudioSoundSampleVoice::Start(float Volume_, float Panning_, float Rate_) {
  Active = -1;
  Backwards = 0;
  Volume = RoundToInt32(std::clamp(Volume_, -1.0f, 1.0f) * 65536.0);
  Panning = RoundToInt32(std::clamp(Panning_, -1.0f, 1.0f) * 65536.0);
  Rate = Rate_;
  Doppler = 1.0f;
  UpdateStep();
  CurrentStep = Step * 65536;
  LastStep = Step;
  StepIncrement = 0;
  StepRampRemaining = StepSubChunk = 0;
  Age = 0;
  Position = 0;
  TargetLeft = TargetRight = LastTargetLeft = LastTargetRight = 0;
  CurrentLeft = CurrentRight = IncrementLeft = IncrementRight = 0;
  GainRampRemaining = 0;
  DeclickStartLeft += DeclickEndLeft;
  DeclickStartRight += DeclickEndRight;
  DeclickEndLeft = DeclickEndRight = 0;
  Reset3D();
  RampFrames = Audio->RampFrames;
}

// ---------------------------------------------------------------------------
// One pass

void TAudioSoundSampleVoice::Mix(int32_t* Buffer, int32_t SampleVolume) {
  TAudio& A = *Audio;
  const int32_t Frames = A.BufferFrames;

  // The fading output of an earlier start.
  for (int32_t i = 0; i < Frames && (DeclickStartLeft | DeclickStartRight) != 0; ++i) {
    Buffer[2 * i] += DeclickStep(DeclickStartLeft);
    Buffer[2 * i + 1] += DeclickStep(DeclickStartRight);
  }
  if (!Active) {
    if (DeclickStartLeft == 0 && DeclickStartRight == 0) {
      Unlink();
      NextFree = Sample->FreeVoices;
      Sample->FreeVoices = this;
    }
    return;
  }

  if (Positioned) Update3D();

  // Rate: a voice already sounding glides to a new step over its ramp.
  if (Age > 0) {
    if (Step != LastStep) {
      StepRampRemaining = RampFrames;
      StepSubChunk = RampFrames / 10;
      if (StepSubChunk < 2) StepSubChunk = 1;
      StepSubChunk = std::min(StepSubChunk, RampFrames);
      LastStep = Step;
      StepIncrement = (Step * 65536 - CurrentStep) / RampFrames;
    }
  } else {
    CurrentStep = Step * 65536;
    LastStep = Step;
    StepIncrement = 0;
    StepRampRemaining = StepSubChunk = 0;
  }

  // Gain: equal-power panning in 2D, the 3D gains when positioned.
  const int64_t G = std::clamp<int64_t>((int64_t(SampleVolume) * (Volume >> 1)) >> 15, -MaxVoiceGain, MaxVoiceGain);
  int64_t Left, Right;
  if (Positioned) {
    Left = std::clamp<int64_t>((G * Gain3DLeft) >> 15, -32768, 32768);
    Right = std::clamp<int64_t>((G * Gain3DRight) >> 15, -32768, 32768);
  } else {
    const int32_t P = std::clamp(Panning + 65536, 0, 131072);
    Left = (G * A.SineTable[static_cast<size_t>((131072 - P) >> 1)]) >> 15;
    Right = (G * A.SineTable[static_cast<size_t>(P >> 1)]) >> 15;
  }
  TargetLeft = static_cast<int32_t>(Left * 32768);
  TargetRight = static_cast<int32_t>(Right * 32768);
  if (Age > 0) {
    if (TargetLeft != LastTargetLeft || TargetRight != LastTargetRight) {
      GainRampRemaining = RampFrames;
      LastTargetLeft = TargetLeft;
      LastTargetRight = TargetRight;
      IncrementLeft = static_cast<int32_t>((int64_t(TargetLeft) - CurrentLeft) / RampFrames);
      IncrementRight = static_cast<int32_t>((int64_t(TargetRight) - CurrentRight) / RampFrames);
    }
  } else {
    CurrentLeft = LastTargetLeft = TargetLeft;
    CurrentRight = LastTargetRight = TargetRight;
    IncrementLeft = IncrementRight = 0;
    GainRampRemaining = 0;
  }

  const bool Spatial = Positioned && (A.SpatialMode == 1 || A.SpatialMode == 2);
  if (Spatial) Update3DRamps();

  // A silent voice takes the rest of its rate ramp in one step.
  if (GainRampRemaining == 0 && TargetLeft == 0 && TargetRight == 0 && StepRampRemaining > 0)
    StepSubChunk = StepRampRemaining;

  DeclickEndLeft = DeclickEndRight = 0;
  int32_t* Out = Buffer;
  int32_t Remaining = Frames;
  while (Remaining > 0 && Active) {
    int32_t n = Remaining;
    if (StepRampRemaining > 0) n = std::min({n, StepRampRemaining, StepSubChunk});
    if (GainRampRemaining > 0) n = std::min(n, GainRampRemaining);
    if (Spatial) {
      if (DelayRampRemaining > 0) n = std::min(n, DelayRampRemaining);
      if (LowPassRampRemaining > 0) n = std::min(n, LowPassRampRemaining);
      if (A.SpatialMode == 2 && IRRampRemaining > 0) n = std::min(n, IRRampRemaining);
    }
    n = FramesToNextEvent(n);
    if (n == 0) {
      Active = 0;
      break;
    }
    Age += n;
    StepNow = CurrentStep >> 16;
    if (Backwards) StepNow = -StepNow;
    if (StepRampRemaining > 0) CurrentStep += n * StepIncrement;

    if (GainRampRemaining > 0 || CurrentLeft != 0 || CurrentRight != 0) {
      const int32_t NotedLeft = Out[2 * (n - 1)], NotedRight = Out[2 * (n - 1) + 1];
      MixChunk(Out, n, Spatial);
      DeclickEndLeft = (Out[2 * (n - 1)] - NotedLeft) * 4096;
      DeclickEndRight = (Out[2 * (n - 1) + 1] - NotedRight) * 4096;
    } else {
      Position += n * StepNow;
      if (Spatial) Advance3DSilent(n);
      DeclickEndLeft = DeclickEndRight = 0;
    }

    if (StepRampRemaining > 0) {
      StepSubChunk -= n;
      if (StepSubChunk == 0) StepSubChunk = A.ShortRampFrames;
      StepRampRemaining -= n;
      if (StepRampRemaining == 0) {
        StepSubChunk = 0;
        CurrentStep = Step * 65536;
        StepIncrement = 0;
      }
    }
    if (GainRampRemaining > 0 && (GainRampRemaining -= n) == 0) {
      CurrentLeft = TargetLeft;
      CurrentRight = TargetRight;
      IncrementLeft = IncrementRight = 0;
    }
    if (Spatial) {
      if (DelayRampRemaining > 0 && (DelayRampRemaining -= n) == 0) {
        CurrentDelayLeft = DelayLeft;
        CurrentDelayRight = DelayRight;
        DelayIncrementLeft = DelayIncrementRight = 0;
      }
      if (LowPassRampRemaining > 0 && (LowPassRampRemaining -= n) == 0) {
        CurrentLowPassLeft = LowPassLeft;
        CurrentLowPassRight = LowPassRight;
        LowPassIncrementLeft = LowPassIncrementRight = 0;
      }
      if (IRRampRemaining > 0 && (IRRampRemaining -= n) == 0) {
        std::copy_n(IRTargetLeft, MaxIRSize, IRCurrentLeft);
        std::copy_n(IRTargetRight, MaxIRSize, IRCurrentRight);
        std::fill_n(IRIncrementLeft, MaxIRSize, 0);
        std::fill_n(IRIncrementRight, MaxIRSize, 0);
      }
    }
    Out += 2 * n;
    Remaining -= n;
  }

  // A voice that ended inside the pass fades its last output over the rest.
  for (int32_t i = 0; i < Remaining && (DeclickEndLeft | DeclickEndRight) != 0; ++i) {
    Out[2 * i] += DeclickStep(DeclickEndLeft);
    Out[2 * i + 1] += DeclickStep(DeclickEndRight);
  }
  if (!Active) {
    // What is left of that tail fades in the next passes instead of being
    // dropped when the voice leaves the chain.
    DeclickStartLeft += DeclickEndLeft;
    DeclickStartRight += DeclickEndRight;
    DeclickEndLeft = DeclickEndRight = 0;
    ReleaseHandle();
  }
}

// ---------------------------------------------------------------------------
// Loop and end events

int32_t TAudioSoundSampleVoice::FramesToNextEvent(int32_t Requested) {
  const int64_t CurStep = CurrentStep >> 16;
  if (CurStep <= 0) return 0;
  const TAudioSoundSample& S = *Sample;
  int32_t Mode = almNone, StartFrame = 0, EndFrame = S.Length;
  if (S.SustainLoopMode != almNone) {
    Mode = S.SustainLoopMode;
    StartFrame = S.SustainLoopStart;
    EndFrame = S.SustainLoopEnd;
  } else if (S.LoopMode != almNone) {
    Mode = S.LoopMode;
    StartFrame = S.LoopStart;
    EndFrame = S.LoopEnd;
  }
  const int64_t Start = int64_t(StartFrame) << 32, End = int64_t(EndFrame) << 32;
  const int64_t Length = int64_t(S.Length) << 32;
  int64_t P = Position;

  if (Mode != almNone) {
    const int64_t LoopLength = End - Start;  // > 0: loops are sanitized at load
    const int64_t Middle = Start + LoopLength / 2;
    if (Backwards && P < Start) {
      if (Mode == almPingPong) {
        P = 2 * Start - P;
        Backwards = 0;
        if (P < Start || P >= Middle) P = Start;
      } else {
        // Forward loops continue at the end going forwards again; backward
        // loops keep going backwards from their own end.
        P = End - (Start - P);
        if (Mode == almForward) Backwards = 0;
        if (P >= End) P = Start + (P - Start) % LoopLength;
        if (P < Start) P = Start;
      }
    } else if (!Backwards && P < Start) {
      if (P < 0) P = 0;
    } else if (!Backwards && P >= End) {
      if (Mode == almForward) {
        P = Start + (P - Start) % LoopLength;
      } else {
        // Ping-pong and backward loops turn round at the end: the position is
        // mirrored into the loop's upper half (or set just below the end).
        P = 2 * End - P;
        Backwards = -1;
        if (P < Middle || P >= End) P = End - 1;
      }
    }
  }
  Position = P;
  if (P < 0 || P >= Length || (Backwards && P < Start)) return 0;

  int64_t n = std::min<int64_t>(Requested, std::max<int64_t>(2, 16384 / ((CurStep >> 32) + 1)));
  int64_t k = n;
  if (Backwards) {
    if (P - CurStep * (n - 1) < Start) k = (P - Start - 1) / CurStep + 1;
  } else {
    if (P + CurStep * (n - 1) >= End) k = (End - P - 1) / CurStep + 1;
  }
  return k <= 1 ? 1 : static_cast<int32_t>(std::min(n, k));
}

// ---------------------------------------------------------------------------
// Loop seams

void TAudioSoundSampleVoice::MixKernel(int32_t* Buffer, int32_t Frames, bool Spatial, const int32_t* Source) {
  if (Frames <= 0) return;
  if (Spatial)
    Mix3DChunk(Buffer, Frames, Source);
  else if (GainRampRemaining > 0)
    MixRamped(Buffer, Frames, Source);
  else
    MixPlain(Buffer, Frames, Source);
}

// The kernels blend frame i with frame i + 1. At the last frame of a forward
// or backward loop, the frame that follows in playing order is the loop's
// start, not the frame stored after the loop's end: those frames belong to
// the sample (what plays past the loop) and are left as they are. The output
// frames of the chunk that sit on the loop's last frame read a two-frame
// seam instead -- that last frame, then the loop's first -- so every loop
// wraps smoothly wherever it ends. (FramesToNextEvent keeps every position
// of a chunk inside the loop, so only the last frame reaches past it.)
void TAudioSoundSampleVoice::MixChunk(int32_t* Buffer, int32_t Frames, bool Spatial) {
  const TAudioSoundSample& S = *Sample;
  const bool Sustain = S.SustainLoopMode != almNone;
  const int32_t Mode = Sustain ? S.SustainLoopMode : S.LoopMode;
  if ((Mode != almForward && Mode != almBackward) || StepNow == 0) {
    MixKernel(Buffer, Frames, Spatial, S.Data);
    return;
  }
  const int32_t StartFrame = Sustain ? S.SustainLoopStart : S.LoopStart;
  const int32_t EndFrame = Sustain ? S.SustainLoopEnd : S.LoopEnd;
  const int64_t Last = int64_t(EndFrame - 1) << 32;
  // The chunk's positions run monotonically from Position by StepNow and stay
  // below the loop's end: moving forwards the frames on the last loop frame
  // come last, moving backwards they come first.
  int64_t First = 0, Count = 0;
  if (StepNow > 0) {
    First = Position >= Last ? 0 : std::min<int64_t>(Frames, (Last - Position - 1) / StepNow + 1);
    Count = Frames - First;
  } else if (Position >= Last) {
    Count = std::min<int64_t>(Frames, (Position - Last) / -StepNow + 1);
  }
  if (Count == 0) {
    MixKernel(Buffer, Frames, Spatial, S.Data);
    return;
  }
  const int32_t* d = S.Data;
  const int32_t Seam[4] = {d[2 * (EndFrame - 1)], d[2 * (EndFrame - 1) + 1], d[2 * StartFrame], d[2 * StartFrame + 1]};
  MixKernel(Buffer, static_cast<int32_t>(First), Spatial, d);
  // The seam's frame 0 stands for the loop's last frame.
  Position -= Last;
  MixKernel(Buffer + 2 * First, static_cast<int32_t>(Count), Spatial, Seam);
  Position += Last;
  MixKernel(Buffer + 2 * (First + Count), static_cast<int32_t>(Frames - First - Count), Spatial, d);
}

// ---------------------------------------------------------------------------
// 2D kernels: linear interpolation with a 12-bit fraction

void TAudioSoundSampleVoice::MixPlain(int32_t* Buffer, int32_t Frames, const int32_t* Source) {
  const int32_t* Data = Source;
  const int32_t GainLeft = CurrentLeft >> 15, GainRight = CurrentRight >> 15;
  int64_t P = Position;
  const int64_t St = StepNow;
  for (int32_t k = 0; k < Frames; ++k) {
    const int32_t* s = Data + 2 * (P >> 32);
    const int32_t f = static_cast<int32_t>((P >> 20) & 4095);
    const int32_t xl = s[0] + ((f * (s[2] - s[0])) >> 12);
    const int32_t xr = s[1] + ((f * (s[3] - s[1])) >> 12);
    Buffer[2 * k] += (GainLeft * xl) >> 15;
    Buffer[2 * k + 1] += (GainRight * xr) >> 15;
    P += St;
  }
  Position = P;
}

void TAudioSoundSampleVoice::MixRamped(int32_t* Buffer, int32_t Frames, const int32_t* Source) {
  const int32_t* Data = Source;
  int64_t P = Position;
  const int64_t St = StepNow;
  for (int32_t k = 0; k < Frames; ++k) {
    const int32_t* s = Data + 2 * (P >> 32);
    const int32_t f = static_cast<int32_t>((P >> 20) & 4095);
    const int32_t xl = s[0] + ((f * (s[2] - s[0])) >> 12);
    const int32_t xr = s[1] + ((f * (s[3] - s[1])) >> 12);
    Buffer[2 * k] += ((CurrentLeft >> 15) * xl) >> 15;
    Buffer[2 * k + 1] += ((CurrentRight >> 15) * xr) >> 15;
    CurrentLeft += IncrementLeft;
    CurrentRight += IncrementRight;
    P += St;
  }
  Position = P;
}
