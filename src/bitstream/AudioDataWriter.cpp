#include "bitstream/AudioDataWriter.h"

namespace HalyxMpEncoder {

void WriteAllocationLayer1(BitWriter& writer, const BitAllocation& allocation,
                           const FrameParams& params) {
    for (int sb = 0; sb < kSubbands; ++sb) {
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            writer.PutBits(static_cast<uint32_t>(allocation[ch][sb]), 4);
        }
    }
}

void WriteScaleFactorsLayer1(BitWriter& writer, const ScaleFactorIndices& indices,
                             const BitAllocation& allocation, const FrameParams& params) {
    // Every channel sends its own scale factor, in the joint region too.
    for (int sb = 0; sb < kSubbands; ++sb) {
        for (int ch = 0; ch < params.channels; ++ch) {
            if (allocation[ch][sb] != 0) {
                writer.PutBits(static_cast<uint32_t>(indices[ch][0][sb]), 6);
            }
        }
    }
}

void WriteSamplesLayer1(BitWriter& writer, const QuantizedSamples& codes,
                        const BitAllocation& allocation, const FrameParams& params) {
    for (int g = 0; g < kGranules; ++g) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
                const int a = allocation[ch][sb];
                if (a != 0) writer.PutBits(codes[ch][0][g][sb], a + 1);
            }
        }
    }
}

void WriteAllocationLayer2(BitWriter& writer, const BitAllocation& allocation,
                           const FrameParams& params, const AllocationTable* allocationTables) {
    const AllocationTable& table = allocationTables[params.tableIndex];
    for (int sb = 0; sb < params.sblimit; ++sb) {
        const int nbal = table[sb][0].bits;
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            writer.PutBits(static_cast<uint32_t>(allocation[ch][sb]), nbal);
        }
    }
}

void WriteScfsiAndScaleFactorsLayer2(BitWriter& writer, const BitAllocation& allocation,
                                     const ScfsiTable& scfsi, const ScaleFactorIndices& indices,
                                     const FrameParams& params) {
    for (int sb = 0; sb < params.sblimit; ++sb) {
        for (int ch = 0; ch < params.channels; ++ch) {
            if (allocation[ch][sb] != 0) writer.PutBits(static_cast<uint32_t>(scfsi[ch][sb]), 2);
        }
    }
    for (int sb = 0; sb < params.sblimit; ++sb) {
        for (int ch = 0; ch < params.channels; ++ch) {
            if (allocation[ch][sb] == 0) continue;
            const auto put = [&](int part) {
                writer.PutBits(static_cast<uint32_t>(indices[ch][part][sb]), 6);
            };
            switch (scfsi[ch][sb]) {
                case 0:  // one scale factor per part
                    put(0);
                    put(1);
                    put(2);
                    break;
                case 2:  // one for all three parts
                    put(0);
                    break;
                default:
                    // 1: parts 0 and 1 share the first; 3: parts 1 and 2 share the second.
                    // Selection has made part 1's index equal to part 2's under 3, so part 2
                    // serves for both.
                    put(0);
                    put(2);
                    break;
            }
        }
    }
}

void WriteSamplesLayer2(BitWriter& writer, const QuantizedSamples& codes,
                        const BitAllocation& allocation, const FrameParams& params,
                        const AllocationTable* allocationTables) {
    const AllocationTable& table = allocationTables[params.tableIndex];
    for (int p = 0; p < kParts; ++p) {
        for (int t = 0; t < kGranules / 3; ++t) {
            const int g = 3 * t;
            for (int sb = 0; sb < params.sblimit; ++sb) {
                for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
                    const int a = allocation[ch][sb];
                    if (a == 0) continue;
                    const AllocationEntry& e = table[sb][a];
                    const unsigned s0 = codes[ch][p][g][sb];
                    const unsigned s1 = codes[ch][p][g + 1][sb];
                    const unsigned s2 = codes[ch][p][g + 2][sb];
                    if (e.group == 3) {
                        writer.PutBits(s0, e.bits);
                        writer.PutBits(s1, e.bits);
                        writer.PutBits(s2, e.bits);
                    } else {
                        // 3, 5 and 9 levels: one codeword for the triple, base steps.
                        const unsigned steps = static_cast<unsigned>(e.steps);
                        writer.PutBits(s0 + steps * (s1 + steps * s2), e.bits);
                    }
                }
            }
        }
    }
}

}  // namespace HalyxMpEncoder
