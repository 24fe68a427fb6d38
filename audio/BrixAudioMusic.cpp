// Streamed music: loading and the name cache, play control, the gain stage
// with its glide and de-click, the three resampler paths and the decoder
// refill.
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include <tremor/ivorbiscodec.h>

#include "audio/BrixAudio.h"
#include "audio/BrixAudioFixedPoint.h"
#include "audio/BrixAudioOGG.h"

using namespace AudioFixedPoint;

namespace {

constexpr int64_t One = int64_t(1) << 32;  // 1.0 in 32.32
constexpr int32_t BlockFrames = TAudioSoundOGG::BlockFrames;
constexpr int32_t BlockMask = BlockFrames - 1;
// Rates beyond 64 times the file's speed saturate.
constexpr int64_t MaxStep = int64_t(64) << 32;

}  // namespace

// ---------------------------------------------------------------------------
// The list

TAudioSoundOGGs::TAudioSoundOGGs(TAudio* Audio_) : Audio(Audio_) {}

TAudioSoundOGGs::~TAudioSoundOGGs() {
  while (!Items.empty()) delete Items.back();
}

// Under the mixer lock, so the mixing thread never walks Items or NameIndex while a track is being
// added. A name already in the index returns that track, and the new stream is freed unread when
// it goes out of scope.
TAudioSoundOGG* TAudioSoundOGGs::Load(const std::string& Name, std::unique_ptr<TStream> Stream) {
  std::lock_guard<std::recursive_mutex> Lock(Audio->CriticalSection);
  if (TAudioSoundOGG* Cached = NameIndex.GetObject<TAudioSoundOGG>(Name)) return Cached;
  if (!Stream || Stream->Seek(0, TSeekOrigin::Begin) != 0) return nullptr;
  // The whole file is read into memory for the decoder, so the stream is no longer needed once
  // this returns.
  std::unique_ptr<TAudioOggDecoder> Decoder = TAudioOggDecoder::Open(Stream->ReadAll());
  // DecodeBuffer holds BlockFrames frames of at most MaxChannels samples, so wider streams are
  // refused here rather than overrunning it during a refill.
  if (!Decoder || Decoder->Channels > TAudioSoundOGG::MaxChannels) return nullptr;
  TAudioSoundOGG* Track = new TAudioSoundOGG(Audio, this, std::move(Decoder));
  Items.push_back(Track);
  Track->Name = Name;
  NameIndex.AddObject(Name, Track);
  return Track;
}

// ---------------------------------------------------------------------------
// One track

TAudioSoundOGG::TAudioSoundOGG(TAudio* Audio_, TAudioSoundOGGs* Owner_, std::unique_ptr<TAudioOggDecoder> Decoder_)
    : Audio(Audio_), Owner(Owner_), Decoder(std::move(Decoder_)) {
  ChannelCount = Decoder->Channels;
  SampleRate = Decoder->SampleRate;
  History.assign(2 * BlockFrames, 0);
  OutputFrames.assign(2 * BlockFrames, 0);
  DecodedFrames.assign(2 * BlockFrames, 0);
  DecodeBuffer.assign(static_cast<size_t>(BlockFrames) * static_cast<size_t>(MaxChannels), 0);
  // Windowed sinc (Blackman over the eight taps) with its cut-off at the
  // lower of the two rates, for each of 4,096 phases.
  const double Pi = 3.14159265358979323846;
  // The sinc cut-off as a fraction of the file's band. For a 48,000 Hz file on a 44,100 Hz mixer
  // it is 0.91875; for a file at or below the mixer's rate it is 1.0.
  const double A = std::clamp(static_cast<double>(Audio->SampleRate) / SampleRate, 0.0, 1.0);
  SincTable.resize(BlockFrames * 8);
  for (int32_t i = 0; i < BlockFrames; ++i)
    for (int32_t j = 0; j < 8; ++j) {
      // C places tap j relative to the phase fraction i / 4,096, and X is its distance from the
      // kernel centre. At i = 2,048, X = j - 4, so tap 4 sits on the centre and takes the value A.
      const double C = j - (i / 4096.0 - 0.5), X = C - 4.0;
      const double Value = std::fabs(X) < 1e-12
                               ? A
                               : std::sin(A * X * Pi) / (X * Pi) *
                                     (0.42 - 0.5 * std::cos(C * Pi / 4.0) + 0.08 * std::cos(2.0 * C * Pi / 4.0));
      SincTable[static_cast<size_t>(i * 8 + j)] = RoundToInt32(Value * 32768.0);
    }
}

// The lock keeps Mix from walking Items while this track removes itself. The list destructor also
// relies on this erase to shorten its loop.
TAudioSoundOGG::~TAudioSoundOGG() {
  std::lock_guard<std::recursive_mutex> Lock(Audio->CriticalSection);
  if (Owner) {
    auto It = std::find(Owner->Items.begin(), Owner->Items.end(), this);
    if (It != Owner->Items.end()) Owner->Items.erase(It);
    if (!Name.empty()) Owner->NameIndex.Delete(Name);
  }
}

// P maps Panning from -65,536 .. 65,536 onto 0 .. 131,071. With unit volumes and centre panning, V
// is 4,096 and each side gets 2,048 * 4,096. Each side is capped at 4,095, just under 1.0.
void TAudioSoundOGG::ComputeTargets(int32_t MusicVolume, int32_t& Left, int32_t& Right) const {
  // Linear pan law: the centre gives half the volume on each side.
  const int64_t P = std::clamp<int64_t>(int64_t(Panning) + 65536, 0, 131071);
  const int64_t V = (int64_t(MusicVolume) * Volume) >> 16;
  Left = Clamp32((V * (131072 - P)) >> 17, 0, 4095) * 4096;
  Right = Clamp32((P * V) >> 17, 0, 4095) * 4096;
}

void TAudioSoundOGG::Play(float Volume_, float Panning_, float Rate, bool Loop_) {
  // The last output of a running track is carried into the start de-click, so the restart fades
  // the old sound out instead of cutting it off.
  DeclickStartLeft += DeclickEndLeft;
  DeclickStartRight += DeclickEndRight;
  DeclickEndLeft = DeclickEndRight = 0;
  // A track that cannot go back to its start does not play: it would go on
  // from wherever the failed seek left the decoder.
  const bool Rewound = Decoder->Rewind() == 0;
  DecodedPos = DecodedCount = 0;
  OutputPos = OutputCount = 0;
  EndOfStream = 0;
  Volume = RoundToInt32(static_cast<double>(Volume_) * 65536.0);
  Panning = RoundToInt32(static_cast<double>(Panning_) * 65536.0);
  Loop = AtomicFlag(Loop_);
  VolumeRampRemaining = 0;
  ComputeTargets(Audio->MusicVolume, TargetLeft, TargetRight);
  CurrentLeft = TargetLeft;
  CurrentRight = TargetRight;
  IncrementLeft = IncrementRight = 0;
  Phase = 0;
  const int64_t MixerRate = Audio->SampleRate;
  // File rate over mixer rate in 32.32, rounded to nearest. A 48,000 Hz file on a 44,100 Hz mixer
  // gives about 1.0884 * 2^32.
  if (SampleRate == MixerRate || MixerRate <= 0)
    RateRatio = One;
  else
    RateRatio = ((int64_t(SampleRate) << 32) + MixerRate / 2) / MixerRate;
  // Rate is clamped to -64 .. 64, put in 16.16 and made positive, so 1.0 becomes 65,536 and Step
  // then equals RateRatio exactly.
  const int64_t FixedRate = std::llabs(RoundToInt32(std::clamp(static_cast<double>(Rate), -64.0, 64.0) * 65536.0));
  Step = MulDivSaturate(FixedRate, RateRatio, 65536, MaxStep);
  HistoryWrite = 0;
  // Clearing the ring makes the interpolators start from silence rather than from the previous
  // play.
  std::fill(History.begin(), History.end(), 0);
  Playing = Rewound ? -1 : 0;
}

// The current output moves into the start de-click, so Mix keeps running until that tail has
// decayed to 0.
void TAudioSoundOGG::Stop() {
  Playing = 0;
  DeclickStartLeft += DeclickEndLeft;
  DeclickStartRight += DeclickEndRight;
  DeclickEndLeft = DeclickEndRight = 0;
}

void TAudioSoundOGG::SetVolume(float Volume_) {
  Volume = RoundToInt32(static_cast<double>(Volume_) * 65536.0);
  VolumeRampRemaining = Audio->RampFrames;
}

TAudioSoundOGG::TResamplePath TAudioSoundOGG::ResamplePath() const {
  // Sinc is chosen only for a file faster than the mixer played at its own speed; every other step
  // uses cubic interpolation.
  if (Step == One) return TResamplePath::Copy;
  if (Step > One && Step == RateRatio) return TResamplePath::Sinc;
  return TResamplePath::Cubic;
}

// ---------------------------------------------------------------------------
// One pass

void TAudioSoundOGG::Mix(int32_t* Buffer, int32_t MusicVolume) {
  // Nothing to add: the track is stopped, no glide is pending and both fade tails have reached 0.
  if (!Playing && VolumeRampRemaining == 0 && DeclickStartLeft == 0 && DeclickStartRight == 0) return;
  int32_t Left, Right;
  ComputeTargets(MusicVolume, Left, Right);
  // Targets are recomputed every pass, so a MusicVolume change is picked up here. With a glide
  // pending, the gap is spread over the remaining frames, and integer division leaves a small
  // remainder.
  if (Left != TargetLeft || Right != TargetRight) {
    TargetLeft = Left;
    TargetRight = Right;
    if (VolumeRampRemaining > 0) {
      IncrementLeft = (TargetLeft - CurrentLeft) / VolumeRampRemaining;
      IncrementRight = (TargetRight - CurrentRight) / VolumeRampRemaining;
    } else {
      CurrentLeft = TargetLeft;
      CurrentRight = TargetRight;
      IncrementLeft = IncrementRight = 0;
    }
  }
  const int32_t Frames = Audio->BufferFrames;
  for (int32_t i = 0; i < Frames; ++i) {
    int32_t InLeft = 0, InRight = 0;
    if (Playing) {
      // One resampled block is consumed frame by frame; the next one is made only when this one is
      // used up.
      if (OutputPos >= OutputCount) {
        // The last block (real frames, then silence) has been heard whole.
        if (EndOfStream)
          Playing = 0;
        else
          Resample();
      }
      if (Playing) {
        InLeft = OutputFrames[static_cast<size_t>(2 * OutputPos)];
        InRight = OutputFrames[static_cast<size_t>(2 * OutputPos + 1)];
        ++OutputPos;
      }
    }
    int32_t GainLeft, GainRight;
    if (VolumeRampRemaining > 0) {
      // Gains are held multiplied by 4,096, so shifting by 12 gives a gain where 4,096 = 1.0, and
      // the product is shifted by 12 again.
      GainLeft = CurrentLeft >> 12;
      GainRight = CurrentRight >> 12;
      --VolumeRampRemaining;
      CurrentLeft += IncrementLeft;
      CurrentRight += IncrementRight;
    } else {
      GainLeft = TargetLeft >> 12;
      GainRight = TargetRight >> 12;
    }
    int32_t OutLeft = (GainLeft * InLeft) >> 12, OutRight = (GainRight * InRight) >> 12;
    // The latest output, kept scaled by 4,096, is what Play or Stop hands to the start de-click.
    DeclickEndLeft = OutLeft * 4096;
    DeclickEndRight = OutRight * 4096;
    if ((DeclickStartLeft | DeclickStartRight) != 0) {
      OutLeft += DeclickStep(DeclickStartLeft);
      OutRight += DeclickStep(DeclickStartRight);
    }
    Buffer[2 * i] += OutLeft;
    Buffer[2 * i + 1] += OutRight;
  }
  // Snapping to the target clears the remainder that the truncated increments left behind.
  if (VolumeRampRemaining == 0) {
    CurrentLeft = TargetLeft;
    CurrentRight = TargetRight;
    IncrementLeft = IncrementRight = 0;
  }
}

// ---------------------------------------------------------------------------
// Resampling and decoding

void TAudioSoundOGG::PushHistory() {
  // Moves one decoded frame into the history ring, refilling the decoded block first when it is
  // used up.
  if (DecodedPos >= DecodedCount) Decode();
  History[static_cast<size_t>(2 * HistoryWrite)] = DecodedFrames[static_cast<size_t>(2 * DecodedPos)];
  History[static_cast<size_t>(2 * HistoryWrite + 1)] = DecodedFrames[static_cast<size_t>(2 * DecodedPos + 1)];
  ++DecodedPos;
  HistoryWrite = (HistoryWrite + 1) & BlockMask;
}

void TAudioSoundOGG::Resample() {
  int32_t* Out = OutputFrames.data();
  const int32_t* H = History.data();
  switch (ResamplePath()) {
    case TResamplePath::Copy:
      for (int32_t k = 0; k < BlockFrames; ++k) {
        if (DecodedPos >= DecodedCount) Decode();
        Out[2 * k] = DecodedFrames[static_cast<size_t>(2 * DecodedPos)];
        Out[2 * k + 1] = DecodedFrames[static_cast<size_t>(2 * DecodedPos + 1)];
        ++DecodedPos;
      }
      break;
    case TResamplePath::Sinc:
      for (int32_t k = 0; k < BlockFrames; ++k) {
        Phase += Step;
        // Each whole frame the phase crosses pulls one input frame. A Step above One can pull
        // several frames for one output frame.
        while (Phase >= One) {
          Phase -= One;
          PushHistory();
        }
        // Bits 20 to 31 of the phase are its fraction in 4,096ths, which select the kernel row.
        const int32_t* c = SincTable.data() + 8 * ((Phase >> 20) & 4095);
        for (int32_t Side = 0; Side < 2; ++Side) {
          int64_t Low = 0, High = 0;
          // The eight taps are the last eight frames pushed, oldest first. The & BlockMask wraps
          // negative indices, since BlockFrames is a power of two.
          for (int32_t t = 0; t < 4; ++t) Low += int64_t(H[2 * ((HistoryWrite - 8 + t) & BlockMask) + Side]) * c[t];
          for (int32_t t = 4; t < 8; ++t) High += int64_t(H[2 * ((HistoryWrite - 8 + t) & BlockMask) + Side]) * c[t];
          Out[2 * k + Side] = static_cast<int32_t>(((Low >> 15) + (High >> 15)) >> 1);
        }
      }
      break;
    case TResamplePath::Cubic:
      for (int32_t k = 0; k < BlockFrames; ++k) {
        Phase += Step;
        while (Phase >= One) {
          Phase -= One;
          PushHistory();
        }
        // The weights fall on the four most recent frames. At fraction 0 the row is (0, 4,096, 0,
        // 0), which returns frame HistoryWrite - 3 unchanged.
        const std::array<int32_t, 4>& w = Audio->CubicTable[static_cast<size_t>((Phase >> 20) & 4095)];
        for (int32_t Side = 0; Side < 2; ++Side)
          Out[2 * k + Side] = (w[0] * H[2 * ((HistoryWrite - 4) & BlockMask) + Side] +
                               w[1] * H[2 * ((HistoryWrite - 3) & BlockMask) + Side] +
                               w[2] * H[2 * ((HistoryWrite - 2) & BlockMask) + Side] +
                               w[3] * H[2 * ((HistoryWrite - 1) & BlockMask) + Side]) >>
                              12;
      }
      break;
  }
  OutputPos = 0;
  OutputCount = BlockFrames;
}

void TAudioSoundOGG::Decode() {
  const int32_t C = ChannelCount;
  int32_t Frames = 0, Retries = 0;
  while (Frames == 0) {
    // Read works in bytes of 16-bit samples, so a full request is BlockFrames * C * 2 bytes, and
    // Result is divided by 2C to get frames.
    const int32_t Result = Decoder->Read(DecodeBuffer.data(), BlockFrames * C * 2);
    if (Result > 0) {
      Frames = Result / (2 * C);
    } else if (Result == OV_HOLE) {
      // A hole in the stream is skipped by reading again.
      continue;
    } else if (Loop && Retries < 3 && Decoder->Rewind() == 0) {
      // The end (or a read error) of a looped track: seamlessly back to the
      // start within this refill. A failed rewind ends the track as the end
      // of a plain one does.
      ++Retries;
    } else {
      // A block of silence stands in for the missing frames. Mix stops the track once the output
      // block that drew on it has been heard.
      EndOfStream = -1;
      std::fill(DecodeBuffer.begin(), DecodeBuffer.end(), 0);
      Frames = BlockFrames;
    }
  }
  // The C-channel samples become the interleaved stereo pairs that the copy path and PushHistory
  // read.
  AudioFoldToStereo(DecodeBuffer.data(), C, Frames, DecodedFrames.data());
  DecodedCount = Frames;
  DecodedPos = 0;
}
