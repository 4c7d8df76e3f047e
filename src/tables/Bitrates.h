// Sampling rates and bitrates of ISO/IEC 11172-3 and ISO/IEC 13818-3.
#pragma once

namespace HalyxMpEncoder {

// Sampling rate in kHz by [version][sampling_frequency]; version 0 is MPEG-2 lower sampling
// frequencies (ISO/IEC 13818-3), version 1 is MPEG-1 (ISO/IEC 11172-3, 2.4.2.3).
constexpr double kSampleRateTable[2][4] = {
    {22.05, 24.0, 16.0, 0.0},
    {44.1, 48.0, 32.0, 0.0},
};

// Bitrate in kbit/s by [version][layer - 1][bitrate_index]: the bitrate_index tables of
// ISO/IEC 11172-3 (version 1) and of ISO/IEC 13818-3 for the lower sampling frequencies
// (version 0, whose Layer II and Layer III share one row). Index 0 is free format; the
// forbidden index 15 is not held.
constexpr int kBitrateTable[2][3][15] = {
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    },
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    },
};

// The bitrate index that an unlisted or zero bitrate falls back to: the row's highest rate.
constexpr int kFallbackBitrateIndex = 14;

}  // namespace HalyxMpEncoder
