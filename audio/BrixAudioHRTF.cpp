#include "audio/BrixAudioHRTF.h"

// The tables are generated at build time by tools/HRTFTable.cpp.
const TAudioHRTFData AudioHRTFData = {
    44100,
    32,
    19,
    {1, 12, 24, 36, 45, 56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1},
    {0, 1, 13, 37, 73, 118, 174, 234, 306, 378, 450, 522, 594, 654, 710, 755, 791, 815, 827},
    {
#include "audio/AudioHRTFCoefficients.inc"
    },
    {
#include "audio/AudioHRTFDelays.inc"
    },
};
