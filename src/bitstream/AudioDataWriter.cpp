#include "bitstream/AudioDataWriter.h"

namespace HalyxMpEncoder {

void WriteAllocationLayer1(BitWriter& writer, const BitAllocation& allocation,
                           const FrameParams& params) {
    BitWriter out = writer;  // a local copy, kept in registers (see WriteSamplesLayer2)
    for (int sb = 0; sb < kSubbands; ++sb) {
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            out.PutBits(static_cast<uint32_t>(allocation[ch][sb]), 4);
        }
    }
    writer = out;
}

void WriteScaleFactorsLayer1(BitWriter& writer, const ScaleFactorIndices& indices,
                             const BitAllocation& allocation, const FrameParams& params) {
    BitWriter out = writer;  // a local copy, kept in registers (see WriteSamplesLayer2)
    // Every channel sends its own scale factor, in the joint region too.
    for (int sb = 0; sb < kSubbands; ++sb) {
        for (int ch = 0; ch < params.channels; ++ch) {
            if (allocation[ch][sb] != 0) {
                out.PutBits(static_cast<uint32_t>(indices[ch][0][sb]), 6);
            }
        }
    }
    writer = out;
}

void WriteSamplesLayer1(BitWriter& writer, const QuantizedSamples& codes,
                        const BitAllocation& allocation, const FrameParams& params) {
    BitWriter out = writer;  // a local copy, kept in registers (see WriteSamplesLayer2)
    for (int g = 0; g < kGranules; ++g) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
                const int a = allocation[ch][sb];
                if (a != 0) out.PutBits(codes[ch][0][g][sb], a + 1);
            }
        }
    }
    writer = out;
}

void WriteAllocationLayer2(BitWriter& writer, const BitAllocation& allocation,
                           const FrameParams& params, const AllocationTable* allocationTables) {
    BitWriter out = writer;  // a local copy, kept in registers (see WriteSamplesLayer2)
    const AllocationTable& table = allocationTables[params.tableIndex];
    for (int sb = 0; sb < params.sblimit; ++sb) {
        const int nbal = table[sb][0].bits;
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            out.PutBits(static_cast<uint32_t>(allocation[ch][sb]), nbal);
        }
    }
    writer = out;
}

void WriteScfsiAndScaleFactorsLayer2(BitWriter& writer, const BitAllocation& allocation,
                                     const ScfsiTable& scfsi, const ScaleFactorIndices& indices,
                                     const FrameParams& params) {
    BitWriter out = writer;  // a local copy, kept in registers (see WriteSamplesLayer2)
    for (int sb = 0; sb < params.sblimit; ++sb) {
        for (int ch = 0; ch < params.channels; ++ch) {
            if (allocation[ch][sb] != 0) out.PutBits(static_cast<uint32_t>(scfsi[ch][sb]), 2);
        }
    }
    for (int sb = 0; sb < params.sblimit; ++sb) {
        for (int ch = 0; ch < params.channels; ++ch) {
            if (allocation[ch][sb] == 0) continue;
            const auto put = [&](int part) {
                out.PutBits(static_cast<uint32_t>(indices[ch][part][sb]), 6);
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
    writer = out;
}

void WriteSamplesLayer2(BitWriter& writer, const QuantizedSamples& codes,
                        const BitAllocation& allocation, const FrameParams& params,
                        const AllocationTable* allocationTables) {
    // The coded (subband, channel) pairs in stream order with what their codewords need,
    // looked up once per frame rather than once per triple. A triple of up to 30 bits is one
    // field s0 w0 + s1 w1 + s2 w2, so grouped and side-by-side codewords take the same
    // arithmetic and no branch: grouped (3, 5 and 9 levels) with base steps, w = (1, steps,
    // steps^2); side by side, w = (2^(2 bits), 2^bits, 1), the codes below 2^bits so that the
    // fields do not overlap. Wider codewords (more than 10 bits) go as two fields.
    struct Coded {
        const unsigned* codes;  // codes[ch][0][0] + sb
        unsigned weight[3];     // of s0, s1 and s2 in a one-field triple
        int fieldBits;          // width of a one-field triple; 0 for a split one
        int bits;               // width of one codeword
    };
    Coded coded[kMaxChannels * kSubbands];
    int count = 0;
    const AllocationTable& table = allocationTables[params.tableIndex];
    for (int sb = 0; sb < params.sblimit; ++sb) {
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            const int a = allocation[ch][sb];
            if (a == 0) continue;
            const AllocationEntry& e = table[sb][a];
            Coded& c = coded[count++];
            c.codes = &codes[ch][0][0][sb];
            c.bits = e.bits;
            if (e.group != 3) {
                const auto steps = static_cast<unsigned>(e.steps);
                c.weight[0] = 1;
                c.weight[1] = steps;
                c.weight[2] = steps * steps;
                c.fieldBits = e.bits;
            } else {
                c.weight[0] = 1u << (2 * e.bits % 32);
                c.weight[1] = 1u << (e.bits % 32);
                c.weight[2] = 1;
                c.fieldBits = e.bits <= 10 ? 3 * e.bits : 0;
            }
        }
    }
    // A local copy of the writer: the stores into the frame's bytes may alias any object the
    // caller can see, so the caller's writer would be reread and rewritten around every word
    // stored; the copy's fields stay in registers.
    BitWriter out = writer;
    // The fields of one row of triples go through the staged writer, which holds the words of
    // the widest row: every pair coded, three 16-bit codewords each.
    StagedBitWriter staged(out);
    static_assert(kMaxChannels * kSubbands * 3 * 16 / 32 < StagedBitWriter::kCapacity,
                  "a row of triples fits the staged words");
    constexpr int kPartStride = kGranules * kSubbands;
    for (int p = 0; p < kParts; ++p) {
        for (int t = 0; t < kGranules / 3; ++t) {
            const int offset = p * kPartStride + 3 * t * kSubbands;
            for (int i = 0; i < count; ++i) {
                const Coded& c = coded[i];
                const unsigned* q = c.codes + offset;
                const unsigned s0 = q[0];
                const unsigned s1 = q[kSubbands];
                const unsigned s2 = q[2 * kSubbands];
                if (c.fieldBits != 0) {
                    staged.PutBits(s0 * c.weight[0] + s1 * c.weight[1] + s2 * c.weight[2],
                                   c.fieldBits);
                } else {
                    staged.PutBits((s0 << c.bits) | s1, 2 * c.bits);
                    staged.PutBits(s2, c.bits);
                }
            }
            staged.Commit();
        }
    }
    writer = out;
}

}  // namespace HalyxMpEncoder
