// The two music tracks the build makes into the assets folder: streams the
// game's music player can loop without a seam, at a sensible loudness.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/audio/SoundFileProbe.h"

using namespace SoundFileProbe;

namespace {

class MusicAssets : public testing::TestWithParam<const char*> {
protected:
  static const TOgg& Track(const std::string& Name) {
    // Decoding takes a moment; each file is decoded once for all its tests.
    static std::map<std::string, TOgg> Decoded;
    auto Found = Decoded.find(Name);
    if (Found == Decoded.end()) Found = Decoded.emplace(Name, ReadOgg(TestBinaryDir() / "assets" / Name)).first;
    return Found->second;
  }
};

}  // namespace

TEST_P(MusicAssets, IsAStereoStreamOfOneToTwoMinutes) {
  const TOgg& o = Track(GetParam());
  ASSERT_EQ(o.Error, "");
  EXPECT_TRUE(o.FirstPageBegins);
  EXPECT_TRUE(o.LastPageEnds);
  EXPECT_EQ(o.HeaderChannels, 2u);
  EXPECT_EQ(o.HeaderRate, 44100u);
  EXPECT_EQ(o.Channels, 2);
  EXPECT_EQ(o.Rate, 44100);
  const double Seconds = double(o.Frames()) / 44100.0;
  EXPECT_GE(Seconds, 60.0);
  EXPECT_LE(Seconds, 120.0);
  // A quality near libvorbis' q4: about 128 kbit/s nominal for stereo.
  EXPECT_GE(o.NominalBitrate, 96000);
  EXPECT_LE(o.NominalBitrate, 192000);
}

// The player rewinds when the decoder reports the end of the stream, so the
// stream must end exactly at the loop's last frame: the length the stream
// announces, its last granule and what decodes must all agree, and the last
// frames must flow into the first ones.
TEST_P(MusicAssets, LoopsWithoutASeam) {
  const TOgg& o = Track(GetParam());
  ASSERT_EQ(o.Error, "");
  ASSERT_EQ(o.Channels, 2);
  EXPECT_EQ(o.PcmTotal, int64_t(o.Frames()));
  EXPECT_EQ(o.LastGranule, o.Frames());

  const size_t Window = 4096;
  ASSERT_GT(o.Frames(), 2 * Window);
  const TSeam Seam = SeamContinuity(MonoFrames(o.Samples, 2, o.Frames() - Window, Window), MonoFrames(o.Samples, 2, 0, Window));
  // The codec's error at the stream's two ends is independent (some -45 dBFS
  // at q4), so the join may show up to about the neighbourhood's own
  // curvature on top of the music's; a wrap that drops the tails of the last
  // bar makes a step far above that.
  EXPECT_LE(Seam.AtJoin, 2.0 * Seam.Around) << "click where the music wraps";
  // Tails of the last bar ring on into the first: neither end of the loop is
  // a stretch of silence or a fade.
  const size_t Edge = 882 * 2;  // 20 ms
  EXPECT_GT(ToDecibels(Rms(o.Samples, 0, Edge)), -45.0);
  EXPECT_GT(ToDecibels(Rms(o.Samples, o.Samples.size() - Edge, Edge)), -45.0);
}

TEST_P(MusicAssets, LevelsAreInRange) {
  const TOgg& o = Track(GetParam());
  ASSERT_EQ(o.Error, "");
  ASSERT_EQ(o.Channels, 2);
  const double PeakDecibels = ToDecibels(Peak(o.Samples));
  EXPECT_LT(PeakDecibels, -0.5) << "headroom below full scale";
  EXPECT_GT(PeakDecibels, -6.0);
  EXPECT_EQ(RailSamples(o.Samples), 0u) << "clipped samples";
  EXPECT_LT(DcOffset(o.Samples, 2), 0.001);
  EXPECT_NEAR(IntegratedLoudness(o.Samples, 2, 44100.0), -14.0, 1.5);
  // Real stereo: the sides differ, but they are not out of phase.
  double LeftRight = 0, LeftLeft = 0, RightRight = 0;
  for (size_t i = 0; i + 1 < o.Samples.size(); i += 2) {
    const double l = o.Samples[i], r = o.Samples[i + 1];
    LeftRight += l * r;
    LeftLeft += l * l;
    RightRight += r * r;
  }
  const double Correlation = LeftRight / std::sqrt(LeftLeft * RightRight);
  EXPECT_LT(Correlation, 0.99);
  EXPECT_GT(Correlation, 0.3);
}

// The meter behind the loudness check reads the standard's reference: a
// 1 kHz sine at -23 dBFS in both channels is -23 LUFS, in one channel 3 LU
// less; a tone 10 dB quieter reads 10 LU less.
TEST(LoudnessMeter, ReadsTheReferenceTones) {
  struct TCase {
    double Decibels;
    bool BothChannels;
    double Lufs;
  } const Cases[] = {{-23.0, true, -23.0}, {-23.0, false, -26.01}, {-33.0, true, -33.0}};
  for (const TCase& c : Cases) {
    std::vector<int16_t> Tone(44100 * 5 * 2);
    const double Amplitude = std::pow(10.0, c.Decibels / 20.0) * 32768.0;
    for (size_t i = 0; i < Tone.size() / 2; ++i) {
      const int16_t v = int16_t(std::lround(Amplitude * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 44100.0)));
      Tone[2 * i] = v;
      Tone[2 * i + 1] = c.BothChannels ? v : 0;
    }
    EXPECT_NEAR(IntegratedLoudness(Tone, 2, 44100.0), c.Lufs, 0.1) << c.Decibels << " dBFS";
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, MusicAssets, testing::Values("musicmenu.ogg", "music0.ogg"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                           std::string Name = Info.param;
                           return Name.substr(0, Name.find('.'));
                         });
