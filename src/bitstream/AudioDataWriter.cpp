#include "bitstream/AudioData.h"

#include "tables/Quantizer.h"

namespace HalyxMpEncoder {
namespace {

// Channels that carry their own allocation and samples in subband sb; in the joint region
// (from the bound up, two channels) one set serves both, held in channel 0.
int CodedChannels(const FrameParams& params, int sb) {
    return sb < params.bound ? params.channels : 1;
}

bool InJointRegion(const FrameParams& params, int sb) {
    return params.channels == 2 && sb >= params.bound;
}

// The quantizer of ISO/IEC 11172-3 Annex C: y = A x + B, then the nb most significant bits of
// y with the top one inverted, where m = 2^(nb - 1). A sample at full scale (|x| = 1, which
// the scale factor search allows when the peak equals a table entry) or beyond it (peaks
// above 2.0 keep index 0) would give a code outside 0..steps - 1; such a code is not a valid
// level and, grouped or written unmasked, would spill into the neighbouring fields, so the
// code is held to the nearest valid level.
unsigned QuantizeSample(double y, unsigned m, unsigned maxCode) {
    if (y >= 0.0) {
        const double t = y * m;
        if (t >= m) return maxCode;
        const unsigned code = static_cast<unsigned>(t) | m;
        return code < maxCode ? code : maxCode;
    }
    const double t = (y + 1.0) * m;
    // B is a rounded value, so -A + B may lie a hair below -1; negative (or NaN) gives level 0.
    if (!(t > 0.0)) return 0;
    return static_cast<unsigned>(t);  // below m, since y < 0
}

// Half the code range of a Layer II quantizer: 2^(k-1) for the smallest k in 1..16 with
// 2^k >= steps.
unsigned HalfRange(int steps) {
    int k = 1;
    while (k < 16 && (1 << k) < steps) ++k;
    return 1u << (k - 1);
}

}  // namespace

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

void QuantizeLayer1(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                    const JointScaleFactorIndices& jointIndices,
                    const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                    QuantizedSamples& codes, const FrameParams& params,
                    const QuantizerTables& tables) {
    for (int sb = 0; sb < kSubbands; ++sb) {
        const bool joint = InJointRegion(params, sb);
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            const int a = allocation[ch][sb];
            if (a == 0) continue;
            // Allocation a codes a + 1 bits, 2^(a+1) - 1 levels; the all-ones code is not
            // a level (it could imitate the sync word).
            const int c = Layer1QuantClass(a);
            const double coeffA = tables.quantCoeffA[c];
            const double coeffB = tables.quantCoeffB[c];
            const unsigned m = 1u << a;
            const unsigned maxCode = (1u << (a + 1)) - 2u;
            const double scale =
                tables.scaleFactors[joint ? jointIndices[0][sb] : indices[ch][0][sb]];
            for (int g = 0; g < kGranules; ++g) {
                const float s = joint ? jointSamples[0][g][sb] : samples[ch][0][g][sb];
                const double x = static_cast<double>(s) / scale;
                codes[ch][0][g][sb] = QuantizeSample(coeffA * x + coeffB, m, maxCode);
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

void QuantizeLayer2(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                    const JointScaleFactorIndices& jointIndices,
                    const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                    QuantizedSamples& codes, const FrameParams& params,
                    const QuantizerTables& tables) {
    const AllocationTable& table = tables.allocationTables[params.tableIndex];
    for (int sb = 0; sb < params.sblimit; ++sb) {
        const bool joint = InJointRegion(params, sb);
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            const int a = allocation[ch][sb];
            if (a == 0) continue;
            const AllocationEntry& e = table[sb][a];
            const double coeffA = tables.quantCoeffA[e.quantClass];
            const double coeffB = tables.quantCoeffB[e.quantClass];
            const unsigned m = HalfRange(e.steps);
            const unsigned maxCode = static_cast<unsigned>(e.steps) - 1u;
            for (int p = 0; p < kParts; ++p) {
                const double scale =
                    tables.scaleFactors[joint ? jointIndices[p][sb] : indices[ch][p][sb]];
                for (int g = 0; g < kGranules; ++g) {
                    const float s = joint ? jointSamples[p][g][sb] : samples[ch][p][g][sb];
                    const double x = static_cast<double>(s) / scale;
                    codes[ch][p][g][sb] = QuantizeSample(coeffA * x + coeffB, m, maxCode);
                }
            }
        }
    }
    for (int ch = 0; ch < params.channels; ++ch) {
        for (int p = 0; p < kParts; ++p) {
            for (int g = 0; g < kGranules; ++g) {
                for (int sb = params.sblimit; sb < kSubbands; ++sb) codes[ch][p][g][sb] = 0;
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
