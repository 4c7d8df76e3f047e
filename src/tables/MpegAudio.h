// CMPEGAudio: the base of the encoder object, holding its own copy of the stream tables.
#pragma once

#include "tables/AllocLayer2.h"
#include "tables/Bitrates.h"
#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {

class CMPEGAudio {
public:
    CMPEGAudio();
    CMPEGAudio(const CMPEGAudio&) = delete;
    CMPEGAudio& operator=(const CMPEGAudio&) = delete;
    virtual ~CMPEGAudio() = default;

    double SampleRateTable[2][4];  // kHz, [version][samplingFrequency]
    int BitrateTable[2][3][15];    // kbit/s, [version][layer - 1][bitrateIndex]
    double ScaleFactorTable[64];
    AllocationTable AllocationTables[kAllocationTableCount];
    int SblimitTable[kAllocationTableCount];
};

}  // namespace HalyxMpEncoder
