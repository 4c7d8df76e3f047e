#include "bitstream/SampleQuantizer.h"

#include "tables/Quantizer.h"

// x86-64 has SSE2 in every processor, and its scalar double arithmetic is SSE2's, so a packed
// division, product or sum rounds each lane exactly as the scalar code does. 32-bit builds,
// whose double arithmetic may be x87's, keep the scalar loop.
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define MPENC_QUANTIZER_SSE2 1
#endif

namespace HalyxMpEncoder {
namespace {

// The quantizer of ISO/IEC 11172-3 Annex C: y = A x + B, then the nb most significant bits of
// y with the top one inverted, where m = 2^(nb - 1). A sample at full scale (|x| = 1, which
// the scale factor search allows when the peak equals a table entry) or beyond it (peaks
// above 2.0 keep index 0) would give a code outside 0..steps - 1; such a code is not a valid
// level and, grouped or written unmasked, would spill into the neighbouring fields, so the
// code is held to the nearest valid level.
#ifndef MPENC_QUANTIZER_SSE2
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
#endif

// The codes of the twelve samples of one part of one subband; src and dst step by one
// granule (kSubbands elements).
void QuantizePart(const float* src, double scale, double coeffA, double coeffB, unsigned m,
                  unsigned maxCode, unsigned* dst) {
#ifdef MPENC_QUANTIZER_SSE2
    // Four samples per step, QuantizeSample's branches replaced by masks. With t = y m where
    // y >= 0 and t = (y + 1) m elsewhere (NaN included: the comparison is false there):
    //  - y >= 0: the code is min(trunc(t) + m, maxCode) (trunc(t) + m >= 2m > maxCode wherever
    //    t >= m, and the top bit m is free below that), and for t >= 0 capping t at
    //    maxCode - m + 1/2 before truncating gives the same as capping the integer;
    //  - otherwise the code is trunc(t) for t > 0 and 0 else; max(t, 0) gives 0 for a NaN t
    //    (maxpd returns its second operand then), and t <= m, so a cap of m changes nothing.
    const __m128d vScale = _mm_set1_pd(scale);
    const __m128d vA = _mm_set1_pd(coeffA);
    const __m128d vB = _mm_set1_pd(coeffB);
    const __m128d vM = _mm_set1_pd(static_cast<double>(m));
    const __m128d vOne = _mm_set1_pd(1.0);
    const __m128d vZero = _mm_setzero_pd();
    const __m128d capNeg = vM;
    // Small integers and halves: the difference and its sum with capNeg are exact.
    const __m128d capDiff = _mm_set1_pd(static_cast<double>(maxCode) - m + 0.5 - m);
    const __m128i topBit = _mm_set1_epi32(static_cast<int>(m));
    const auto truncated = [&](__m128d x, __m128d& nonNegative) {
        const __m128d y = _mm_add_pd(_mm_mul_pd(vA, _mm_div_pd(x, vScale)), vB);
        nonNegative = _mm_cmpge_pd(y, vZero);
        const __m128d shifted = _mm_add_pd(y, _mm_andnot_pd(nonNegative, vOne));
        const __m128d t = _mm_max_pd(_mm_mul_pd(shifted, vM), vZero);
        const __m128d cap = _mm_add_pd(capNeg, _mm_and_pd(nonNegative, capDiff));
        return _mm_cvttpd_epi32(_mm_min_pd(t, cap));  // two codes in the low lanes
    };
    for (int g = 0; g < kGranules; g += 4) {
        const float* s = src + g * kSubbands;
        unsigned* d = dst + g * kSubbands;
        __m128d maskLo, maskHi;
        const __m128i lo = truncated(
            _mm_set_pd(static_cast<double>(s[kSubbands]), static_cast<double>(s[0])), maskLo);
        const __m128i hi = truncated(_mm_set_pd(static_cast<double>(s[3 * kSubbands]),
                                                static_cast<double>(s[2 * kSubbands])),
                                     maskHi);
        const __m128i mask = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castpd_ps(maskLo), _mm_castpd_ps(maskHi), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i code = _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_and_si128(mask, topBit));
        d[0] = static_cast<unsigned>(_mm_cvtsi128_si32(code));
        d[kSubbands] = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(code, 1)));
        d[2 * kSubbands] = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(code, 2)));
        d[3 * kSubbands] = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(code, 3)));
    }
#else
    for (int g = 0; g < kGranules; ++g) {
        const double x = static_cast<double>(src[g * kSubbands]) / scale;
        dst[g * kSubbands] = QuantizeSample(coeffA * x + coeffB, m, maxCode);
    }
#endif
}

// Half the code range of a Layer II quantizer: 2^(k-1) for the smallest k in 1..16 with
// 2^k >= steps.
unsigned HalfRange(int steps) {
    int k = 1;
    while (k < 16 && (1 << k) < steps) ++k;
    return 1u << (k - 1);
}

}  // namespace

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
            const float* src = joint ? &jointSamples[0][0][sb] : &samples[ch][0][0][sb];
            QuantizePart(src, scale, coeffA, coeffB, m, maxCode, &codes[ch][0][0][sb]);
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
                const float* src = joint ? &jointSamples[p][0][sb] : &samples[ch][p][0][sb];
                QuantizePart(src, scale, coeffA, coeffB, m, maxCode, &codes[ch][p][0][sb]);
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

}  // namespace HalyxMpEncoder
