// The SSE2 forms of the vector routines (see VectorRoutines.h). Their vector code exists in
// x86-64 builds only, where SSE2 is part of the architecture and the scalar double arithmetic
// is SSE2's too, so a packed operation rounds each lane exactly as the scalar code does.
#include "dsp/VectorRoutines.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace HalyxMpEncoder {

#if defined(__x86_64__)

namespace {

// Eight shorts as two registers of four floats, each short into the top half of a 32-bit lane
// and then shifted down with its sign; the conversion to float is exact.
inline void ShortsToFloats(const short* in, __m128& lo, __m128& hi) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
}

}  // namespace

void WindowShortsSse2(const short* in, const float* window, float* out, int32_t n) {
    for (int32_t j = 0; j < n; j += 8) {
        __m128 lo, hi;
        ShortsToFloats(in + j, lo, hi);
        _mm_store_ps(out + j, _mm_mul_ps(_mm_load_ps(window + j), lo));
        _mm_store_ps(out + j + 4, _mm_mul_ps(_mm_load_ps(window + j + 4), hi));
    }
}

void ScaleShortsReversedSse2(const short* in, float scale, float* out, int32_t n) {
    const __m128 vScale = _mm_set1_ps(scale);
    const auto reversed = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); };
    for (int32_t j = 0; j < n; j += 8) {
        __m128 lo, hi;
        ShortsToFloats(in + j, lo, hi);
        _mm_storeu_ps(out + n - 4 - j, reversed(_mm_mul_ps(lo, vScale)));
        _mm_storeu_ps(out + n - 8 - j, reversed(_mm_mul_ps(hi, vScale)));
    }
}

void MultiplyAlignedSse2(const float* a, const float* b, float* out, int32_t n) {
    for (int32_t k = 0; k < n; k += 4) {
        _mm_store_ps(out + k, _mm_mul_ps(_mm_load_ps(a + k), _mm_load_ps(b + k)));
    }
}

void QuotientsOrZeroSse2(const double* numerator, const double* denominator, double* out,
                         int32_t n) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        // A divisor of 1 where the quotient is not kept, so no lane divides by zero.
        const __m128d d = _mm_loadu_pd(denominator + k);
        const __m128d keep = _mm_cmpneq_pd(d, zero);  // true for NaN
        const __m128d divisor = _mm_or_pd(_mm_and_pd(keep, d), _mm_andnot_pd(keep, one));
        const __m128d q = _mm_div_pd(_mm_loadu_pd(numerator + k), divisor);
        _mm_storeu_pd(out + k, _mm_and_pd(keep, q));
    }
    for (; k < n; ++k) {
        out[k] = denominator[k] != 0.0 ? numerator[k] / denominator[k] : 0.0;
    }
}

namespace {

// The lowest of eight keys in both lanes. Each block minimum is stored whole, 16 bytes, and
// read back the same way, so the read is served from the store.
inline void StoreLowestOfEight(const double* k, double* lowest) {
    const __m128d m = _mm_min_pd(_mm_min_pd(_mm_load_pd(k), _mm_load_pd(k + 2)),
                                 _mm_min_pd(_mm_load_pd(k + 4), _mm_load_pd(k + 6)));
    _mm_store_pd(lowest, _mm_min_pd(m, _mm_shuffle_pd(m, m, 1)));
}

// The index of the first of eight keys equal to m (in its low lane), which one of them is.
inline int32_t FirstKeyEqual(const double* k, __m128d m) {
    const int first = _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(k), m)) |
                      _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(k + 2), m)) << 2 |
                      _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(k + 4), m)) << 4 |
                      _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(k + 6), m)) << 6;
    return __builtin_ctz(static_cast<unsigned>(first));
}

// Over the block minimums: their lowest, the first block holding it, then the first key of
// that block equal to it; two short scans with no data-dependent branch.
int32_t FirstLowestOfBlocks(const double* keys, const double* blockLowest, int32_t blocks,
                            double limit) {
    __m128d m = _mm_load_pd(blockLowest);
    for (int32_t b = 1; b < blocks; ++b) m = _mm_min_pd(m, _mm_load_pd(blockLowest + 2 * b));
    if (!(_mm_cvtsd_f64(m) < limit)) return -1;
    unsigned equal = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        equal |= static_cast<unsigned>(
                     _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(blockLowest + 2 * b), m)) & 1)
                 << b;
    }
    const int32_t b = __builtin_ctz(equal);
    return 8 * b + FirstKeyEqual(keys + 8 * b, m);
}

// The same for eight blocks, their minimums paired into four registers: the lowest as a tree,
// and one comparison per pair of blocks. The minimum's value may differ in the sign of a zero
// from the scan's, which changes no comparison.
int32_t FirstLowestOfEightBlocks(const double* keys, const double* blockLowest, double limit) {
    const auto pair = [&](int b) {
        return _mm_unpacklo_pd(_mm_load_pd(blockLowest + 2 * b),
                               _mm_load_pd(blockLowest + 2 * b + 2));
    };
    const __m128d p0 = pair(0), p1 = pair(2), p2 = pair(4), p3 = pair(6);
    __m128d m = _mm_min_pd(_mm_min_pd(p0, p1), _mm_min_pd(p2, p3));
    m = _mm_min_pd(m, _mm_shuffle_pd(m, m, 1));
    if (!(_mm_cvtsd_f64(m) < limit)) return -1;
    const unsigned equal = static_cast<unsigned>(
        _mm_movemask_pd(_mm_cmpeq_pd(p0, m)) | _mm_movemask_pd(_mm_cmpeq_pd(p1, m)) << 2 |
        _mm_movemask_pd(_mm_cmpeq_pd(p2, m)) << 4 | _mm_movemask_pd(_mm_cmpeq_pd(p3, m)) << 6);
    const int32_t b = __builtin_ctz(equal);
    return 8 * b + FirstKeyEqual(keys + 8 * b, m);
}

}  // namespace

void LowestOfEightSse2(const double* k, double* lowest) { StoreLowestOfEight(k, lowest); }

// The changed keys stored and their blocks' minimums refreshed, then the scans; the
// allocation's 64 keys, eight blocks, take the paired form.
int32_t FindLowestKeySse2(double* keys, double* blockLowest, int32_t blocks, int32_t changedA,
                          double keyA, int32_t changedB, double keyB, double limit) {
    constexpr int32_t kBlock = 8;
    if (changedA >= 0) keys[changedA] = keyA;
    if (changedB >= 0) keys[changedB] = keyB;
    if (changedA >= 0) {
        const int32_t b = changedA / kBlock;
        StoreLowestOfEight(keys + kBlock * b, blockLowest + 2 * b);
    }
    if (changedB >= 0) {
        const int32_t b = changedB / kBlock;
        StoreLowestOfEight(keys + kBlock * b, blockLowest + 2 * b);
    }
    return blocks == 8 ? FirstLowestOfEightBlocks(keys, blockLowest, limit)
                       : FirstLowestOfBlocks(keys, blockLowest, blocks, limit);
}

void QuantizePartSse2(const float* src, double scale, double coeffA, double coeffB, unsigned m,
                      unsigned maxCode, unsigned* dst) {
    // Four samples per step, the scalar quantizer's branches replaced by masks. With t = y m
    // where y >= 0 and t = (y + 1) m elsewhere (NaN included: the comparison is false there):
    //  - y >= 0: the code is min(trunc(t) + m, maxCode) (trunc(t) + m >= 2m > maxCode wherever
    //    t >= m, and the top bit m is free below that), and for t >= 0 capping t at
    //    maxCode - m + 1/2 before truncating gives the same as capping the integer;
    //  - otherwise the code is trunc(t) for t > 0 and 0 else; max(t, 0) gives 0 for a NaN t
    //    (maxpd returns its second operand then), and t <= m, so a cap of m changes nothing.
    constexpr int kGranuleStride = 32;
    constexpr int kPartGranules = 12;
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
    for (int g = 0; g < kPartGranules; g += 4) {
        const float* s = src + g * kGranuleStride;
        unsigned* d = dst + g * kGranuleStride;
        __m128d maskLo, maskHi;
        const __m128i lo = truncated(
            _mm_set_pd(static_cast<double>(s[kGranuleStride]), static_cast<double>(s[0])), maskLo);
        const __m128i hi = truncated(_mm_set_pd(static_cast<double>(s[3 * kGranuleStride]),
                                                static_cast<double>(s[2 * kGranuleStride])),
                                     maskHi);
        const __m128i mask = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castpd_ps(maskLo), _mm_castpd_ps(maskHi), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i code = _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_and_si128(mask, topBit));
        d[0] = static_cast<unsigned>(_mm_cvtsi128_si32(code));
        d[kGranuleStride] = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(code, 1)));
        d[2 * kGranuleStride] =
            static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(code, 2)));
        d[3 * kGranuleStride] =
            static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(code, 3)));
    }
}

double QuantizedEnergySse2(const float* src, double scale, int32_t levels) {
    // Two samples per step. The floor is the truncation less one where that lies above the
    // value; the value is first held within a step beyond the highest code, which keeps it far
    // inside int's range and changes no code (a value past the highest code takes the highest
    // code either way), so the floor is exact.
    constexpr int kGranuleStride = 32;
    constexpr int kPartGranules = 12;
    const double half = 0.5 * levels;
    const double highest = 0.5 * (levels - 1);
    const __m128d vScale = _mm_set1_pd(scale);
    const __m128d vHalf = _mm_set1_pd(half);
    const __m128d vRound = _mm_set1_pd(0.5);
    const __m128d vOne = _mm_set1_pd(1.0);
    const __m128d top = _mm_set1_pd(highest);
    const __m128d bottom = _mm_set1_pd(-highest);
    const __m128d beyondTop = _mm_set1_pd(highest + 1.0);
    const __m128d beyondBottom = _mm_set1_pd(-highest - 1.0);
    alignas(16) double squares[kPartGranules];
    for (int g = 0; g < kPartGranules; g += 2) {
        const __m128d v = _mm_set_pd(static_cast<double>(src[(g + 1) * kGranuleStride]),
                                     static_cast<double>(src[g * kGranuleStride]));
        __m128d x = _mm_add_pd(_mm_mul_pd(_mm_div_pd(v, vScale), vHalf), vRound);
        x = _mm_min_pd(_mm_max_pd(x, beyondBottom), beyondTop);
        const __m128d truncated = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
        __m128d q = _mm_sub_pd(truncated, _mm_and_pd(_mm_cmpgt_pd(truncated, x), vOne));
        q = _mm_min_pd(_mm_max_pd(q, bottom), top);
        const __m128d r = _mm_div_pd(q, vHalf);
        _mm_store_pd(squares + g, _mm_mul_pd(r, r));
    }
    double energy = 0.0;
    for (int g = 0; g < kPartGranules; ++g) energy += squares[g];
    return energy;
}

void IntensitySumsSse2(const float* left, const float* right, double* sums) {
    // The two subbands side by side, the five sums held in registers over the granules.
    constexpr int kGranuleStride = 32;
    constexpr int kPartGranules = 12;
    const __m128d half = _mm_set1_pd(0.5);
    __m128d ll = _mm_setzero_pd();
    __m128d rr = _mm_setzero_pd();
    __m128d lm = _mm_setzero_pd();
    __m128d rm = _mm_setzero_pd();
    __m128d mm = _mm_setzero_pd();
    for (int g = 0; g < kPartGranules; ++g) {
        const __m128d l = _mm_cvtps_pd(_mm_castsi128_ps(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + g * kGranuleStride))));
        const __m128d r = _mm_cvtps_pd(_mm_castsi128_ps(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(right + g * kGranuleStride))));
        const __m128d m = _mm_mul_pd(half, _mm_add_pd(l, r));
        ll = _mm_add_pd(ll, _mm_mul_pd(l, l));
        rr = _mm_add_pd(rr, _mm_mul_pd(r, r));
        lm = _mm_add_pd(lm, _mm_mul_pd(l, m));
        rm = _mm_add_pd(rm, _mm_mul_pd(r, m));
        mm = _mm_add_pd(mm, _mm_mul_pd(m, m));
    }
    _mm_storeu_pd(sums, ll);
    _mm_storeu_pd(sums + 2, rr);
    _mm_storeu_pd(sums + 4, lm);
    _mm_storeu_pd(sums + 6, rm);
    _mm_storeu_pd(sums + 8, mm);
}

#endif

}  // namespace HalyxMpEncoder
