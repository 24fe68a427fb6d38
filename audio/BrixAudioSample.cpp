// Sound samples: loading and the name cache, reference counts, the frame
// store with its guard frames, and choosing a voice to play.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "audio/BrixAudio.h"
#include "audio/BrixAudioFixedPoint.h"

// ---------------------------------------------------------------------------
// The list

TAudioSoundSamples::TAudioSoundSamples(TAudio* Audio_) : Audio(Audio_) {}

// Each sample's destructor erases it from Items, so every delete shortens the list until it is
// empty.
TAudioSoundSamples::~TAudioSoundSamples() {
  // Each sample leaves the list as it goes.
  while (!Items.empty()) delete Items.back();
}

TAudioSoundSample* TAudioSoundSamples::Load(const std::string& Name, std::unique_ptr<TStream> Stream, int32_t Polyphony,
                                            int32_t LoopMode) {
  std::string Key = Name;
  // LoopMode 1 keeps the plain name, and other modes add a NUL and a word, so "laser" loaded with
  // LoopMode 0 is cached as "laser\0oneshot", apart from its looped form.
  if (LoopMode != 1) Key += std::string(1, '\0') + (LoopMode == 0 ? "oneshot" : "loop");
  // The lock covers both the lookup and the insert, so two loads of one key cannot both create a
  // sample.
  std::lock_guard<std::recursive_mutex> Lock(Audio->CriticalSection);
  TAudioSoundSample* Sample = NameIndex.GetObject<TAudioSoundSample>(Key);
  if (!Sample) {
    auto New = std::make_unique<TAudioSoundSample>(Audio, this);
    bool Loaded = false;
    // Streams under 5 bytes are not tried, and the key then stays uncached and nullptr is
    // returned.
    if (Stream && Stream->GetSize() >= 5) {
      New->Polyphony = std::clamp(Polyphony, 0, 65536);
      New->SetPolyphony(New->Polyphony);
      if (Stream->Seek(0, TSeekOrigin::Begin) == 0) {
        // The whole stream is copied into memory, and both format loaders read from that copy.
        TMemoryStream Memory(Stream->ReadAll());
        uint8_t Signature[4] = {};
        if (Memory.ReadExact(Signature, 4)) {
          Memory.SetPosition(0);
          // Only the first four bytes choose the loader. An unknown signature leaves Loaded false,
          // and the unique_ptr frees the new sample.
          if (std::memcmp(Signature, "OggS", 4) == 0)
            Loaded = LoadOGG(Memory, *New);
          else if (std::memcmp(Signature, "RIFF", 4) == 0)
            Loaded = LoadWAV(Memory, *New);
        }
      }
    }
    if (Loaded) {
      // LoopMode 0 drops any loops from the file. Modes other than 0 and 1 loop the whole sample
      // forward when the file has no loop, and mode 1 keeps the file's loops.
      if (LoopMode == 0) {
        New->LoopMode = New->SustainLoopMode = almNone;
      } else if (LoopMode != 1 && New->LoopMode == almNone) {
        New->LoopMode = almForward;
        New->LoopStart = 0;
        New->LoopEnd = New->Length;
      }
      New->SanitizeLoops();
      // Runs after SanitizeLoops because the guard copy reads the checked loop bounds.
      New->AddGuardFrames();
      Sample = New.release();
      Items.push_back(Sample);
      // The destructor removes the sample from NameIndex under this Name.
      Sample->Name = Key;
      NameIndex.AddObject(Key, Sample);
    }
  }
  // Each returned sample, cached or new, carries one more reference, which Release gives back.
  if (Sample) Sample->AddRef();
  return Sample;
}

// ---------------------------------------------------------------------------
// One sample

TAudioSoundSample::TAudioSoundSample(TAudio* Audio_, TAudioSoundSamples* Owner_) : Audio(Audio_), Owner(Owner_) {}

TAudioSoundSample::~TAudioSoundSample() {
  std::unique_lock<std::recursive_mutex> Lock;
  // Locks only when there is a mixer. The mutex is recursive, so a lock already held by Release
  // can be taken again here.
  if (Audio) Lock = std::unique_lock<std::recursive_mutex>(Audio->CriticalSection);
  if (Owner) {
    auto It = std::find(Owner->Items.begin(), Owner->Items.end(), this);
    if (It != Owner->Items.end()) Owner->Items.erase(It);
    if (!Name.empty()) Owner->NameIndex.Delete(Name);
  }
  Voices.clear();
}

void TAudioSoundSample::Release() {
  std::unique_lock<std::recursive_mutex> Lock;
  if (Audio) Lock = std::unique_lock<std::recursive_mutex>(Audio->CriticalSection);
  // A count already at 0 is not decremented again.
  if (RefCount > 0 && --RefCount == 0) {
    Lock.release();  // the destructor takes the (re-entrant) lock itself
    TAudio* Mixer = Audio;
    delete this;
    // The mutex was still held through the delete, and it is unlocked through the saved pointer
    // because this object no longer exists.
    if (Mixer) Mixer->CriticalSection.unlock();
  }
}

void TAudioSoundSample::SetPolyphony(int32_t Count) {
  Voices.clear();
  FreeVoices = nullptr;
  // The free list is built as a stack, so the voice with index Count - 1 is handed out first.
  for (int32_t i = 0; i < Count; ++i) {
    Voices.push_back(std::make_unique<TAudioSoundSampleVoice>(Audio, this, i));
    Voices.back()->NextFree = FreeVoices;
    FreeVoices = Voices.back().get();
  }
}

int32_t TAudioSoundSample::Play(float Volume, float Panning, float Rate, std::atomic<int32_t>* Handle) {
  TAudioSoundSampleVoice* Voice = nullptr;
  if (FreeVoices) {
    Voice = FreeVoices;
    FreeVoices = Voice->NextFree;
    Voice->NextFree = nullptr;
  }
  if (!Voice)
    for (auto& V : Voices)
      if (!V->Active) {
        Voice = V.get();
        break;
      }
  // When no voice is free, the oldest voice is taken. On an equal Age, a later voice with equal or
  // lower volume wins.
  if (!Voice)
    for (auto& V : Voices)
      if (!Voice || V->Age > Voice->Age || (V->Age == Voice->Age && V->Volume <= Voice->Volume)) Voice = V.get();
  // This is reached only when the sample has no voices, for example with polyphony 0.
  if (!Voice) return -1;
  if (Voice->Handle) {
    // The previous owner's handle is set to -1, so it can tell its voice was taken.
    AtomicExchange(*Voice->Handle, -1);
    Voice->Handle = nullptr;
  }
  Voice->Start(Volume, Panning, Rate);
  Voice->Handle = Handle;
  if (Handle) AtomicExchange(*Handle, Voice->Index);
  Voice->Link();
  return Voice->Index;
}

int32_t TAudioSoundSample::SetRate(int32_t VoiceIndex, float Rate) {
  // An index out of range is ignored, and the index is returned unchanged either way.
  if (VoiceIndex >= 0 && VoiceIndex < static_cast<int32_t>(Voices.size())) {
    TAudioSoundSampleVoice& V = *Voices[static_cast<size_t>(VoiceIndex)];
    V.Rate = Rate;
    V.UpdateStep();
  }
  return VoiceIndex;
}

int32_t TAudioSoundSample::SetPosition(int32_t VoiceIndex, bool Positioned, const TVector3& Position,
                                       const TVector3& Velocity) {
  if (VoiceIndex >= 0 && VoiceIndex < static_cast<int32_t>(Voices.size())) {
    TAudioSoundSampleVoice& V = *Voices[static_cast<size_t>(VoiceIndex)];
    V.Positioned = AtomicFlag(Positioned);
    V.Position3D = Position;
    V.Velocity3D = Velocity;
  }
  return VoiceIndex;
}

bool TAudioSoundSample::IsPlaying() const {
  for (const auto& V : Voices)
    if (V->Active) return true;
  return false;
}

bool TAudioSoundSample::AllocateFrames(int64_t FrameCount) {
  if (FrameCount < 0 || FrameCount > MaxSampleFrames) return false;
  // The store holds 2 values per frame and has SampleGuardFrames guard frames on each side. For
  // example, 100 frames with 4 guard frames use (100 + 8) * 2 = 216 values.
  Store.assign(static_cast<size_t>(FrameCount + 2 * SampleGuardFrames) * 2, 0);
  // Data points past the leading guard frames, so negative indices down to -2 * SampleGuardFrames
  // stay inside Store.
  Data = Store.data() + 2 * SampleGuardFrames;
  return true;
}

void TAudioSoundSample::SanitizeLoops() {
  auto Sanitize = [this](int32_t& Mode, int32_t& Start, int32_t& End) {
    // An unknown mode becomes forward. The end is then clamped to Length and the start to 0, so
    // Start 50 with End 40 clears the whole loop to 0.
    if (Mode < almNone || Mode > almBackward) Mode = almForward;
    End = std::min(End, Length);
    Start = std::max(Start, 0);
    if (Mode == almNone || Start >= End) Mode = Start = End = 0;
  };
  Sanitize(LoopMode, LoopStart, LoopEnd);
  Sanitize(SustainLoopMode, SustainLoopStart, SustainLoopEnd);
}

void TAudioSoundSample::AddGuardFrames() {
  if (Length <= 0 || !Data) return;
  for (int32_t i = 1; i <= SampleGuardFrames; ++i) {
    // The guard frames repeat the first and last frames, so reads just outside the sample get the
    // edge values.
    Data[-2 * i] = Data[0];
    Data[-2 * i + 1] = Data[1];
    Data[2 * (Length - 1 + i)] = Data[2 * (Length - 1)];
    Data[2 * (Length - 1 + i) + 1] = Data[2 * (Length - 1) + 1];
  }
  // After the end of a forward or backward loop the frames that follow in
  // playing order are the loop's start. That copy goes into the guard frames
  // only, so it is made for loops that end at the sample's end; a loop that
  // ends earlier keeps the real frames after it. Either way the voices read
  // a loop's wrap from a seam of their own (TAudioSoundSampleVoice::MixChunk).
  auto CopyLoop = [this](int32_t Mode, int32_t Start, int32_t End) {
    if ((Mode != almForward && Mode != almBackward) || End != Length) return;
    for (int32_t i = 0; i < SampleGuardFrames; ++i) {
      const int32_t From = Start + i;  // at most the copy's own earlier frames
      Data[2 * (End + i)] = Data[2 * From];
      Data[2 * (End + i) + 1] = Data[2 * From + 1];
    }
  };
  CopyLoop(LoopMode, LoopStart, LoopEnd);
  CopyLoop(SustainLoopMode, SustainLoopStart, SustainLoopEnd);
}
