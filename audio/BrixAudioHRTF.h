#pragma once
// The built-in head-related data set: left-ear impulse responses and onset
// delays for 828 directions, measured on 19 elevation rows from -90 degrees
// (row 0) to +90 degrees (row 18) in 10-degree steps. Within a row, column 0
// is straight ahead and the columns run clockwise seen from above (toward the
// listener's right) in equal azimuth steps. The right ear uses the response
// of the mirrored column, (count - column) mod count, of the same row.
//
// The values come from a spherical-head model (interaural time difference and
// head-shadow filtering per direction) that the content tool "hrtftable"
// evaluates at build time.
#include <cstdint>

struct TAudioHRTFData {
  static constexpr int32_t Rows = 19;
  static constexpr int32_t Responses = 828;
  static constexpr int32_t Taps = 32;

  int32_t SampleRate;                  // 44,100
  int32_t IRSize;                      // taps per response (32)
  int32_t ElevationCount;              // rows (19)
  int32_t AzimuthCounts[Rows];         // responses per row, 828 in all
  int32_t ElevationOffsets[Rows];      // index of each row's first response
  int32_t Coefficients[Responses * Taps];  // Q15 (32,768 = 1.0), response r tap t at r * 32 + t
  int32_t Delays[Responses];           // left-ear onset delay in whole frames, 0 .. 30
};

// The shape every part of the mixer relies on.
static_assert(sizeof(TAudioHRTFData) == (3 + 2 * 19 + 828 * 32 + 828) * 4, "the data set is a packed table of Int32");

extern const TAudioHRTFData AudioHRTFData;
