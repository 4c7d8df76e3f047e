#include "bitstream/SampleQuantizer.h"

#include "tables/Quantizer.h"

namespace HalyxMpEncoder {
namespace {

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

// The codes of the twelve samples of one part of one subband; src and dst step by one
// granule (kSubbands elements). The table's vector form, where it has one, gives the same
// codes (see dsp/VectorRoutines.h); 32-bit builds, whose double arithmetic may be x87's, keep
// this loop.
void QuantizePart(const float* src, double scale, double coeffA, double coeffB, unsigned m,
                  unsigned maxCode, unsigned* dst, QuantizePartFn vector) {
    if (vector != nullptr) {
        vector(src, scale, coeffA, coeffB, m, maxCode, dst);
        return;
    }
    for (int g = 0; g < kGranules; ++g) {
        const double x = static_cast<double>(src[g * kSubbands]) / scale;
        dst[g * kSubbands] = QuantizeSample(coeffA * x + coeffB, m, maxCode);
    }
}

// Half the code range of a Layer II quantizer: 2^(k-1) for the smallest k in 1..16 with
// 2^k >= steps.
unsigned HalfRange(int steps) {
    int k = 1;
    while (k < 16 && (1 << k) < steps) ++k;
    return 1u << (k - 1);
}

void ClearAboveSblimit(QuantizedSamples& codes, const FrameParams& params) {
    for (int ch = 0; ch < params.channels; ++ch) {
        for (int p = 0; p < kParts; ++p) {
            for (int g = 0; g < kGranules; ++g) {
                for (int sb = params.sblimit; sb < kSubbands; ++sb) codes[ch][p][g][sb] = 0;
            }
        }
    }
}

// A row of the row form with no subband coded. Uncoded lanes are computed and not stored:
// any finite values serve.
QuantizeRowParams UncodedRow() {
    QuantizeRowParams row;
    for (int sb = 0; sb < kSubbands; ++sb) {
        row.coeffA[sb] = 0.0;
        row.coeffB[sb] = 0.0;
        row.m[sb] = 1;
        row.maxCode[sb] = 0;
        row.scale[sb] = 1.0;
    }
    row.coded = 0;
    row.fromJoint = 0;
    return row;
}

// Codes subband sb of a row with quantizer class quantClass, m and maxCode as the scalar
// rule takes them; joint subbands take their samples from the joint signal.
void CodeLane(QuantizeRowParams& row, int sb, const QuantizerTables& tables, int quantClass,
              unsigned m, unsigned maxCode, bool joint) {
    row.coeffA[sb] = tables.quantCoeffA[quantClass];
    row.coeffB[sb] = tables.quantCoeffB[quantClass];
    row.m[sb] = m;
    row.maxCode[sb] = maxCode;
    row.coded |= 1u << sb;
    if (joint) row.fromJoint |= 1u << sb;
}

// QuantizeLayer2 through the table's row form: each channel's coded subbands and their
// quantizers gathered once, each part's scale factors, then one call per part; the same
// codes for the same subbands as the loop of QuantizePart calls.
void QuantizeRowsLayer2(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                        const JointScaleFactorIndices& jointIndices,
                        const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                        QuantizedSamples& codes, const FrameParams& params,
                        const QuantizerTables& tables, const AllocationTable& table) {
    for (int ch = 0; ch < params.channels; ++ch) {
        QuantizeRowParams row = UncodedRow();
        for (int sb = 0; sb < params.sblimit; ++sb) {
            if (ch >= CodedChannels(params, sb)) continue;
            const int a = allocation[ch][sb];
            if (a == 0) continue;
            const AllocationEntry& e = table[sb][a];
            CodeLane(row, sb, tables, e.quantClass, HalfRange(e.steps),
                     static_cast<unsigned>(e.steps) - 1u, InJointRegion(params, sb));
        }
        for (int p = 0; p < kParts; ++p) {
            for (int sb = 0; sb < kSubbands; ++sb) {
                if ((row.coded >> sb & 1u) == 0) continue;
                const bool joint = (row.fromJoint >> sb & 1u) != 0;
                row.scale[sb] =
                    tables.scaleFactors[joint ? jointIndices[p][sb] : indices[ch][p][sb]];
            }
            tables.quantizeRows(&samples[ch][p][0][0], &jointSamples[p][0][0], row,
                                &codes[ch][p][0][0]);
        }
    }
    ClearAboveSblimit(codes, params);
}

}  // namespace

void QuantizeLayer1(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                    const JointScaleFactorIndices& jointIndices,
                    const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                    QuantizedSamples& codes, const FrameParams& params,
                    const QuantizerTables& tables) {
    if (tables.quantizeRows != nullptr) {
        // The row form, one call per channel for its one part: the same codes for the same
        // subbands as the loop below.
        for (int ch = 0; ch < params.channels; ++ch) {
            QuantizeRowParams row = UncodedRow();
            for (int sb = 0; sb < kSubbands; ++sb) {
                const int a = allocation[ch][sb];
                if (ch >= CodedChannels(params, sb) || a == 0) continue;
                const bool joint = InJointRegion(params, sb);
                CodeLane(row, sb, tables, Layer1QuantClass(a), 1u << a, (1u << (a + 1)) - 2u,
                         joint);
                row.scale[sb] =
                    tables.scaleFactors[joint ? jointIndices[0][sb] : indices[ch][0][sb]];
            }
            tables.quantizeRows(&samples[ch][0][0][0], &jointSamples[0][0][0], row,
                                &codes[ch][0][0][0]);
        }
        return;
    }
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
            const float* src = joint ? &jointSamples[0][0][sb] : &samples[ch][0][0][sb];
            QuantizePart(src, scale, coeffA, coeffB, m, maxCode, &codes[ch][0][0][sb],
                         tables.quantizePart);
        }
    }
}

void QuantizeLayer2(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                    const JointScaleFactorIndices& jointIndices,
                    const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                    QuantizedSamples& codes, const FrameParams& params,
                    const QuantizerTables& tables) {
    const AllocationTable& table = tables.allocationTables[params.tableIndex];
    if (tables.quantizeRows != nullptr) {
        QuantizeRowsLayer2(indices, samples, jointIndices, jointSamples, allocation, codes, params,
                           tables, table);
        return;
    }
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
                const float* src = joint ? &jointSamples[p][0][sb] : &samples[ch][p][0][sb];
                QuantizePart(src, scale, coeffA, coeffB, m, maxCode, &codes[ch][p][0][sb],
                             tables.quantizePart);
            }
        }
    }
    ClearAboveSblimit(codes, params);
}

}  // namespace HalyxMpEncoder
