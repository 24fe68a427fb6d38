#pragma once
// The renderer tests' golden images: each named camera rendered at
// GoldenWidth x GoldenHeight and reduced GoldenScale times, stored as
// "<camera>.png" in tests/engine/golden/. Regenerate them after a deliberate
// change of the look with
//
//   build/release/tools/racegame_frame --golden tests/engine/golden
//
// (under Xvfb: tests/with-xvfb.sh build/release/tools/racegame_frame ...).
// The test allows a mean channel difference of GoldenMeanTolerance and at
// most GoldenOutlierShare of the channels beyond GoldenChannelTolerance,
// which covers llvmpipe's small differences between machines.
#include <cstdint>
#include <string>

inline constexpr int32_t GoldenWidth = 640;
inline constexpr int32_t GoldenHeight = 360;
inline constexpr int32_t GoldenScale = 4;
inline constexpr double GoldenMeanTolerance = 1.5;
inline constexpr int32_t GoldenChannelTolerance = 24;
inline constexpr double GoldenOutlierShare = 0.01;

// Renders and writes every golden image into Folder.
void WriteGoldenFrames(const std::string& AssetsFolder, const std::string& Folder);
