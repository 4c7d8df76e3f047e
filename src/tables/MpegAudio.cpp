/*
 * Construction copies the constant tables byte for byte into the object's members, each length
 * taken from the destination.
 */
#include "tables/MpegAudio.h"

#include <cstring>

namespace HalyxMpEncoder {

CMPEGAudio::CMPEGAudio() {
    std::memcpy(SampleRateTable, kSampleRateTable, sizeof(SampleRateTable));
    std::memcpy(BitrateTable, kBitrateTable, sizeof(BitrateTable));
    std::memcpy(ScaleFactorTable, kScaleFactorTable, sizeof(ScaleFactorTable));
    std::memcpy(AllocationTables, kAllocationTables.t, sizeof(AllocationTables));
    std::memcpy(SblimitTable, kSblimitTable, sizeof(SblimitTable));
}

// A smaller source would be read past its end by the constructor's memcpy, a larger one cut short.
static_assert(sizeof(CMPEGAudio::AllocationTables) == sizeof(kAllocationTables.t), "same shape");

}  // namespace HalyxMpEncoder
