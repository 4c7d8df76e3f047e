// One frame's allocation inputs and outputs, and a bit count of the frame the bitstream stage
// would write from them, derived from the coding rules rather than from the allocator.
#pragma once

#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder::test {

struct AllocationFrame {
    FrameHeader header{};
    FrameParams params{header, kModeStereo, -1, 2, 32, 32};
    SmrTable smr{};
    ScfsiTable scfsi{};
    BitAllocation allocation{};

    AllocationFrame() = default;
    AllocationFrame(const AllocationFrame&) = delete;
    AllocationFrame& operator=(const AllocationFrame&) = delete;

    // mode: a header channel mode; single channel implies one channel.
    void ConfigureLayer1(int mode, bool crc) {
        Configure(1, mode, crc);
        params.sblimit = 32;
        params.bound = 32;
    }
    void ConfigureLayer2(int table, int mode, bool crc) {
        Configure(2, mode, crc);
        params.tableIndex = table;
        params.sblimit = kSblimitTable[table];
        params.bound = params.sblimit;
    }
    // What the pipeline does with allocation's result: the frame's stereo layout goes into
    // the header and the bound.
    void Apply(const StereoLayout& layout) {
        header.mode = layout.mode;
        header.modeExtension = layout.modeExtension;
        params.bound = layout.bound;
    }
    void FillSmr(double db) {
        for (auto& row : smr)
            for (double& v : row) v = db;
    }
    void FillScfsi(int value) {
        for (auto& row : scfsi)
            for (int& v : row) v = value;
    }
    void FillAllocation(int value) {
        for (auto& row : allocation)
            for (int& v : row) v = value;
    }

private:
    void Configure(int layer, int mode, bool crc) {
        header.version = 1;
        header.layer = layer;
        header.errorProtection = crc ? 1 : 0;
        header.mode = mode;
        header.modeExtension = 0;
        params.mode = mode;
        params.channels = mode == kModeSingleChannel ? 1 : 2;
    }
};

// Bits of a Layer II frame: header, CRC, allocation fields, scfsi, scale factors by scfsi and
// 3 parts x 4 triples of samples, as the audio_data syntax lays them out.
inline int WrittenBitsLayer2(const AllocationFrame& f) {
    static constexpr int kScaleFactorsSent[4] = {3, 2, 1, 2};
    const FrameParams& p = f.params;
    const AllocationTable& table = kAllocationTables.t[p.tableIndex];
    int bits = 32 + (f.header.errorProtection != 0 ? 16 : 0);
    for (int sb = 0; sb < p.sblimit; ++sb) bits += CodedChannels(p, sb) * table[sb][0].bits;
    for (int sb = 0; sb < p.sblimit; ++sb) {
        for (int ch = 0; ch < p.channels; ++ch) {
            if (f.allocation[ch][sb] != 0) bits += 2 + 6 * kScaleFactorsSent[f.scfsi[ch][sb]];
        }
    }
    for (int part = 0; part < 3; ++part) {
        for (int triple = 0; triple < 4; ++triple) {
            for (int sb = 0; sb < p.sblimit; ++sb) {
                for (int ch = 0; ch < CodedChannels(p, sb); ++ch) {
                    const int a = f.allocation[ch][sb];
                    if (a == 0) continue;
                    const AllocationEntry& e = table[sb][a];
                    bits += e.group == 3 ? 3 * e.bits : e.bits;
                }
            }
        }
    }
    return bits;
}

// Bits of a Layer I frame: header, CRC, 4-bit allocation fields, one 6-bit scale factor per
// channel and coded subband, 12 samples of a + 1 bits.
inline int WrittenBitsLayer1(const AllocationFrame& f) {
    const FrameParams& p = f.params;
    int bits = 32 + (f.header.errorProtection != 0 ? 16 : 0);
    for (int sb = 0; sb < 32; ++sb) bits += 4 * CodedChannels(p, sb);
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < p.channels; ++ch) {
            if (f.allocation[ch][sb] != 0) bits += 6;
        }
    }
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < CodedChannels(p, sb); ++ch) {
            const int a = f.allocation[ch][sb];
            if (a != 0) bits += 12 * (a + 1);
        }
    }
    return bits;
}

}  // namespace HalyxMpEncoder::test
