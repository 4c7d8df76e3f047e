// 512-bit forms of the AVX helpers (DspKernelAvx.cpp), for x86-64 processors whose system saves
// the AVX-512 state. This file alone is compiled with AVX-512 enabled (F, DQ, BW, VL; no FMA:
// every product and sum is rounded on its own); a kernel chooses these forms once, at
// construction, when the probe finds AVX-512, and each gives the bits of the AVX form it
// replaces: the same operations per value, only more values per register.
#include "dsp/DspKernelSse.h"

#if defined(MPENC_HAVE_SSE_KERNEL) && defined(__x86_64__)

#if !defined(__AVX512F__) || !defined(__AVX512DQ__) || !defined(__AVX512VL__)
#error "DspKernelAvx512.cpp must be compiled with AVX-512 F, DQ and VL enabled"
#endif

// GCC 12's AVX-512 conversions start from a self-initialised "undefined" register, which its
// own uninitialised-use warnings then report in the header; the values are all defined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

#include "dsp/DspFftSse2.h"
#include "dsp/DspKernelPortable.h"
#include "dsp/DspLinePrediction.h"
#include "dsp/VectorRoutines.h"

namespace HalyxMpEncoder {

namespace {

// Rows first .. first + 15 of BatchedDotAvx512 from their four lane sums, as FinishEightRows
// of the AVX form does it eight rows at a time: the lanes combined in double in DotProduct's
// order ((lane 1 + lane 0) + lane 2) + lane 3, plus the head's sum (0 for an aligned row),
// rounded to float, then the tail elements one by one.
inline void FinishSixteenRows(const __m512 (&lanes)[4], const float* columns, size_t stride,
                              int32_t firstTail, int32_t n, const float* x, int32_t first,
                              float* out) {
    for (int half = 0; half < 2; ++half) {
        __m512d d[4];
        for (int j = 0; j < 4; ++j) {
            d[j] = _mm512_cvtps_pd(half == 0 ? _mm512_castps512_ps256(lanes[j])
                                             : _mm512_extractf32x8_ps(lanes[j], 1));
        }
        const __m512d sum01 = _mm512_add_pd(d[1], d[0]);
        const __m512d sum012 = _mm512_add_pd(sum01, d[2]);
        const __m512d sum0123 = _mm512_add_pd(sum012, d[3]);
        __m256 s = _mm512_cvtpd_ps(_mm512_add_pd(sum0123, _mm512_setzero_pd()));
        const int32_t rows = first + 8 * half;
        for (int32_t k = firstTail; k < n; ++k) {
            const __m512d e =
                _mm512_cvtps_pd(_mm256_loadu_ps(columns + static_cast<size_t>(k) * stride + rows));
            const __m512d sum = _mm512_add_pd(
                _mm512_cvtps_pd(s), _mm512_mul_pd(e, _mm512_set1_pd(static_cast<double>(x[k]))));
            s = _mm512_cvtpd_ps(sum);
        }
        _mm256_storeu_ps(out + rows, s);
    }
}

// kRegs x 16 rows from row r: lane j (element k with k mod 4 = j) of each row in its own
// register, so one broadcast of x[k] serves every register of the pass.
template <int kRegs>
void SseRows(const float* columns, int32_t rows, int32_t r, int32_t n, const float* x, float* out) {
    const int32_t groups = n / 4;
    const size_t stride = static_cast<size_t>(rows);
    __m512 lanes[kRegs][4];
    for (int q = 0; q < kRegs; ++q) {
        for (int j = 0; j < 4; ++j) lanes[q][j] = _mm512_setzero_ps();
    }
    const float* c = columns + r;
    for (int32_t g = 0; g < groups; ++g) {
        for (int j = 0; j < 4; ++j) {
            const int32_t k = 4 * g + j;
            const __m512 xk = _mm512_set1_ps(x[k]);
            const float* e = c + static_cast<size_t>(k) * stride;
            for (int q = 0; q < kRegs; ++q) {
                lanes[q][j] =
                    _mm512_add_ps(lanes[q][j], _mm512_mul_ps(_mm512_loadu_ps(e + 16 * q), xk));
            }
        }
    }
    for (int q = 0; q < kRegs; ++q) {
        FinishSixteenRows(lanes[q], columns, stride, 4 * groups, n, x, r + 16 * q, out);
    }
}

}  // namespace

// BatchedDotAvx with sixteen rows per register. Row counts that are not a multiple of 16 take
// the AVX form.
void BatchedDotAvx512(const float* columns, int32_t rows, int32_t n, const float* x, float* out) {
    if (n < CHxDSP_SSE::kMinVectorLength || rows % 16 != 0) {
        BatchedDotAvx(columns, rows, n, x, out);
        return;
    }
    int32_t r = 0;
    for (; r + 64 <= rows; r += 64) SseRows<4>(columns, rows, r, n, x, out);
    for (; r + 32 <= rows; r += 32) SseRows<2>(columns, rows, r, n, x, out);
    for (; r < rows; r += 16) SseRows<1>(columns, rows, r, n, x, out);
}

namespace {

// One step of the portable running sum for eight rows: the product exact in double, the sum
// rounded to float, held widened to double (exact) for the next step.
inline __m512d AccumulateExactOctet(__m512d sums, const float* elements, __m512d x) {
    const __m512d s =
        _mm512_add_pd(sums, _mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(elements)), x));
    return _mm512_cvtps_pd(_mm512_cvtpd_ps(s));
}

template <int kOctets>
void PortableRows(const float* columns, int32_t rows, int32_t r, int32_t n, const float* x,
                  float* out) {
    __m512d sums[kOctets];
    for (int q = 0; q < kOctets; ++q) sums[q] = _mm512_setzero_pd();
    const size_t stride = static_cast<size_t>(rows);
    for (int32_t k = 0; k < n; ++k) {
        const float* c = columns + static_cast<size_t>(k) * stride + r;
        const __m512d xk = _mm512_set1_pd(static_cast<double>(x[k]));
        for (int q = 0; q < kOctets; ++q) sums[q] = AccumulateExactOctet(sums[q], c + 8 * q, xk);
    }
    for (int q = 0; q < kOctets; ++q) _mm256_storeu_ps(out + r + 8 * q, _mm512_cvtpd_ps(sums[q]));
}

}  // namespace

// BatchedDotPortableAvx eight rows per register.
void BatchedDotPortableAvx512(const float* columns, int32_t rows, int32_t n, const float* x,
                              float* out) {
    int32_t r = 0;
    for (; r + 64 <= rows; r += 64) PortableRows<8>(columns, rows, r, n, x, out);
    for (; r + 32 <= rows; r += 32) PortableRows<4>(columns, rows, r, n, x, out);
    for (; r < rows; r += 8) PortableRows<1>(columns, rows, r, n, x, out);
}

// WindowFoldAvx sixteen partial sums per step. A start that is not a multiple of 16 could put
// a step across the ring's wrap; it takes the AVX form.
void WindowFoldAvx512(const float* window, const float* ring, int32_t start, float* y) {
    constexpr int32_t kRing = 512;
    constexpr int32_t kWidth = 64;
    if (start % 16 != 0) {
        WindowFoldAvx(window, ring, start, y);
        return;
    }
    for (int32_t k = 0; k < kWidth; k += 16) {
        __m512 sum = _mm512_mul_ps(_mm512_loadu_ps(window + k),
                                   _mm512_loadu_ps(ring + ((start + k) & (kRing - 1))));
        for (int32_t j = 1; j < kRing / kWidth; ++j) {
            const int32_t i = kWidth * j + k;
            const __m512 z = _mm512_mul_ps(_mm512_loadu_ps(window + i),
                                           _mm512_loadu_ps(ring + ((start + i) & (kRing - 1))));
            sum = _mm512_add_ps(z, sum);
        }
        _mm512_storeu_ps(y + k, sum);
    }
}

namespace {

// The AVX form's butterfly step for four butterflies (twiddles j .. j + 3, from two of the
// table's groups of eight doubles): t = w * b widened to double and rounded to float, then
// a + t and a - t in float.
struct ButterflyQuad {
    __m256 sum;
    __m256 difference;
};
// The twiddles j .. j + 3 of a stage, real and imaginary parts, from two of the table's groups
// of eight doubles.
struct TwiddleQuad {
    __m512d re;
    __m512d im;
};
inline TwiddleQuad LoadTwiddles(const double* w) {
    return {
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(w)), _mm256_loadu_pd(w + 8), 1),
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(w + 4)), _mm256_loadu_pd(w + 12),
                           1)};
}
inline ButterflyQuad FourButterflies(__m256 a, __m256 b, const TwiddleQuad& w) {
    const __m512d bd = _mm512_cvtps_pd(b);
    const __m512d t =
        _mm512_add_pd(_mm512_mul_pd(w.re, bd), _mm512_mul_pd(w.im, _mm512_permute_pd(bd, 0x55)));
    const __m256 tf = _mm512_cvtpd_ps(t);
    return {_mm256_add_ps(a, tf), _mm256_sub_ps(a, tf)};
}

// Stages 1, 2 and 4 of RunButterfliesAvx512 (n >= 32); returns the twiddles of stage 8.
const double* RunFirstStagesAvx512(float* data, std::size_t n, const double* twiddles) {
    // Stages 1, 2 and 4 (le = 1, 2, 4) as the AVX form has them: stage 1 alone, then the pair
    // (2, 4) of its loop, whose first stage has groups of two.
    const double* tw = twiddles;
    {
        // Four groups per step, each butterfly's operations those of the step below: the
        // sixteen floats of four groups split into their first points (a) and second points
        // (b), b widened, t = w * b in double and rounded, then a + t and a - t put back in
        // the groups' order.
        const __m512i split =
            _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        const __m512i join =
            _mm512_setr_epi32(0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23);
        const __m512d wr4 = _mm512_broadcast_f64x2(_mm_loadu_pd(tw));
        const __m512d wi4 = _mm512_broadcast_f64x2(_mm_loadu_pd(tw + 2));
        std::size_t group = 0;
        for (; group + 8 <= n; group += 8) {
            float* a = data + 2 * group;
            const __m512 parts = _mm512_permutexvar_ps(split, _mm512_loadu_ps(a));
            const __m256 first = _mm512_castps512_ps256(parts);
            const __m512d b = _mm512_cvtps_pd(_mm512_extractf32x8_ps(parts, 1));
            const __m512d t = _mm512_add_pd(_mm512_mul_pd(wr4, b),
                                            _mm512_mul_pd(wi4, _mm512_permute_pd(b, 0x55)));
            const __m256 tf = _mm512_cvtpd_ps(t);
            const __m512 sum = _mm512_castps256_ps512(_mm256_add_ps(first, tf));
            const __m512 difference = _mm512_castps256_ps512(_mm256_sub_ps(first, tf));
            _mm512_storeu_ps(a, _mm512_permutex2var_ps(sum, join, difference));
        }
        const __m128d wr = _mm_loadu_pd(tw);
        const __m128d wi = _mm_loadu_pd(tw + 2);
        for (; group < n; group += 2) {
            float* a = data + 2 * group;
            const __m128 ab = _mm_loadu_ps(a);
            const __m128d b = _mm_cvtps_pd(_mm_movehl_ps(ab, ab));
            const __m128d t =
                _mm_add_pd(_mm_mul_pd(wr, b), _mm_mul_pd(wi, _mm_shuffle_pd(b, b, 1)));
            const __m128 tf = _mm_cvtpd_ps(t);
            _mm_storeu_ps(a, _mm_movelh_ps(_mm_add_ps(ab, tf), _mm_sub_ps(ab, tf)));
        }
        tw += 4;
    }
    std::size_t le = 2;
    {
        // le = 2 and 4 in one pass over groups of eight points, twiddle pairs of two.
        const double* tw1 = tw;
        const double* tw2 = tw + 4 * le;
        // A group's eight points (a, b, c, d of two points each) are one 512-bit register:
        // stage le on (a, b) and (c, d) side by side, then stage 2 le on the sums and on the
        // differences side by side, each butterfly's operations and their order the AVX form's.
        const __m512i pairsApart =
            _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
        const __m512d w1r = _mm512_broadcast_f64x4(_mm256_loadu_pd(tw1));
        const __m512d w1i = _mm512_broadcast_f64x4(_mm256_loadu_pd(tw1 + 4));
        const __m512d w2r = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(tw2)),
                                               _mm256_loadu_pd(tw2 + 8), 1);
        const __m512d w2i = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(tw2 + 4)),
                                               _mm256_loadu_pd(tw2 + 12), 1);
        const auto four = [](__m256 x, __m256 y, __m512d wr, __m512d wi, __m256& sum,
                             __m256& difference) {
            const __m512d yd = _mm512_cvtps_pd(y);
            const __m512d t = _mm512_add_pd(_mm512_mul_pd(wr, yd),
                                            _mm512_mul_pd(wi, _mm512_permute_pd(yd, 0x55)));
            const __m256 tf = _mm512_cvtpd_ps(t);
            sum = _mm256_add_ps(x, tf);
            difference = _mm256_sub_ps(x, tf);
        };
        for (std::size_t group = 0; group < n; group += 4 * le) {
            float* a = data + 2 * group;
            const __m512 apart = _mm512_permutexvar_ps(pairsApart, _mm512_loadu_ps(a));
            __m256 sums, differences;  // (ab, cd) sums and differences of stage le
            four(_mm512_castps512_ps256(apart), _mm512_extractf32x8_ps(apart, 1), w1r, w1i, sums,
                 differences);
            __m256 upper, lower;  // (ac sum, bd sum) and (ac difference, bd difference)
            four(_mm256_permute2f128_ps(sums, differences, 0x20),
                 _mm256_permute2f128_ps(sums, differences, 0x31), w2r, w2i, upper, lower);
            _mm512_storeu_ps(a, _mm512_insertf32x8(_mm512_castps256_ps512(upper), lower, 1));
        }
        tw = tw2 + 8 * le;
    }
    return tw;
}

}  // namespace

// RunButterfliesAvx with four butterflies per register where a stage's groups hold four or more
// (half-span 4 and up); the first stages, whose groups are shorter, run as the AVX form runs
// them. The stage pairs and the order of every butterfly's operations are the AVX form's.
void RunButterfliesAvx512(float* data, std::size_t n, const double* twiddles) {
    if (n < 32) {
        RunButterfliesAvx(data, n, twiddles);
        return;
    }
    const double* tw = RunFirstStagesAvx512(data, n, twiddles);
    std::size_t le = 8;
    // From here every group holds four or more butterflies of a stage. The butterflies of a
    // stage touch disjoint values, so the groups run innermost: each twiddle is loaded once
    // per stage rather than once per group.
    for (; 2 * le < n; le *= 4) {
        const double* tw1 = tw;
        const double* tw2 = tw + 4 * le;
        for (std::size_t j = 0; j < le; j += 4) {
            const TwiddleQuad w1 = LoadTwiddles(tw1 + 4 * j);
            const TwiddleQuad w2 = LoadTwiddles(tw2 + 4 * j);
            const TwiddleQuad w3 = LoadTwiddles(tw2 + 4 * (j + le));
            for (std::size_t group = 0; group < n; group += 4 * le) {
                float* a = data + 2 * group + 2 * j;
                float* b = a + 2 * le;
                float* c = b + 2 * le;
                float* d = c + 2 * le;
                const ButterflyQuad ab =
                    FourButterflies(_mm256_loadu_ps(a), _mm256_loadu_ps(b), w1);
                const ButterflyQuad cd =
                    FourButterflies(_mm256_loadu_ps(c), _mm256_loadu_ps(d), w1);
                const ButterflyQuad ac = FourButterflies(ab.sum, cd.sum, w2);
                const ButterflyQuad bd = FourButterflies(ab.difference, cd.difference, w3);
                _mm256_storeu_ps(a, ac.sum);
                _mm256_storeu_ps(c, ac.difference);
                _mm256_storeu_ps(b, bd.sum);
                _mm256_storeu_ps(d, bd.difference);
            }
        }
        tw = tw2 + 8 * le;
    }
    for (; le < n; le *= 2) {
        for (std::size_t j = 0; j < le; j += 4) {
            const TwiddleQuad w = LoadTwiddles(tw + 4 * j);
            for (std::size_t group = 0; group < n; group += 2 * le) {
                float* a = data + 2 * group + 2 * j;
                float* b = a + 2 * le;
                const ButterflyQuad r = FourButterflies(_mm256_loadu_ps(a), _mm256_loadu_ps(b), w);
                _mm256_storeu_ps(b, r.difference);
                _mm256_storeu_ps(a, r.sum);
            }
        }
        tw += 4 * le;
    }
}

namespace {

// Lanes 0, 2, .. 14 (the real parts of eight bins) and 1, 3, .. 15 (the imaginary parts) of
// sixteen interleaved floats.
inline __m256 EvenOfSixteen(__m512 v) {
    const __m512i index = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    return _mm512_castps512_ps256(_mm512_permutexvar_ps(index, v));
}
inline __m256 OddOfSixteen(__m512 v) {
    const __m512i index = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
    return _mm512_castps512_ps256(_mm512_permutexvar_ps(index, v));
}

}  // namespace

void WindowShortsAvx512(const short* in, const float* window, float* out, int32_t n) {
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m256i shorts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
        const __m512 samples = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(shorts));  // exact
        _mm512_storeu_ps(out + j, _mm512_mul_ps(_mm512_loadu_ps(window + j), samples));
    }
    if (j < n) WindowShortsSse2(in + j, window + j, out + j, n - j);
}

void MultiplyAlignedAvx512(const float* a, const float* b, float* out, int32_t n) {
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        _mm512_storeu_ps(out + k, _mm512_mul_ps(_mm512_loadu_ps(a + k), _mm512_loadu_ps(b + k)));
    }
    if (k < n) MultiplyAlignedSse2(a + k, b + k, out + k, n - k);
}

void LineThresholdsAvx512(const double* partitionValue, const int* linePartition,
                          const double* floor, double* out, int32_t n) {
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i index =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(linePartition + j));
        // Partitions run in line order, each over one line or more, so eight lines take
        // values from at most eight consecutive partitions: one load and a permutation, the
        // load no further than the last of them. Any other map takes the scalar rule.
        const int first = linePartition[j];
        const int span = linePartition[j + 7] - first;
        const __m256i offsets = _mm256_sub_epi32(index, _mm256_set1_epi32(first));
        if (span < 0 || span > 7 ||
            _mm256_cmpgt_epu32_mask(offsets, _mm256_set1_epi32(span)) != 0) {
            for (int32_t k = j; k < j + 8; ++k) {
                double t = partitionValue[linePartition[k]];
                if (t < floor[k]) t = floor[k];
                out[k] = t;
            }
            continue;
        }
        const __m512d values =
            _mm512_maskz_loadu_pd(static_cast<__mmask8>((2u << span) - 1u), partitionValue + first);
        const __m512d value = _mm512_permutexvar_pd(_mm512_cvtepi32_epi64(offsets), values);
        // floor > value ? floor : value, which is the scalar raise, NaN included.
        const __m512d t = _mm512_max_pd(_mm512_loadu_pd(floor + j), value);
        _mm512_storeu_pd(out + j, t);
    }
    for (; j < n; ++j) {
        double t = partitionValue[linePartition[j]];
        if (t < floor[j]) t = floor[j];
        out[j] = t;
    }
}

namespace {

// Column k of eight rows of eight doubles into c[k].
inline void TransposeEight(const __m512d (&r)[8], __m512d (&c)[8]) {
    __m512d t[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm512_unpacklo_pd(r[2 * i], r[2 * i + 1]);      // columns 0, 2, 4, 6
        t[2 * i + 1] = _mm512_unpackhi_pd(r[2 * i], r[2 * i + 1]);  // columns 1, 3, 5, 7
    }
    __m512d u[8];
    for (int h = 0; h < 2; ++h) {  // rows 0-3, then 4-7
        const __m512d* q = t + 4 * h;
        u[4 * h + 0] = _mm512_shuffle_f64x2(q[0], q[2], 0x88);  // columns 0 and 4
        u[4 * h + 1] = _mm512_shuffle_f64x2(q[1], q[3], 0x88);  // 1 and 5
        u[4 * h + 2] = _mm512_shuffle_f64x2(q[0], q[2], 0xDD);  // 2 and 6
        u[4 * h + 3] = _mm512_shuffle_f64x2(q[1], q[3], 0xDD);  // 3 and 7
    }
    for (int k = 0; k < 4; ++k) {
        c[k] = _mm512_shuffle_f64x2(u[k], u[4 + k], 0x88);
        c[k + 4] = _mm512_shuffle_f64x2(u[k], u[4 + k], 0xDD);
    }
}

// Lines k = 0 .. 16 of eight subbands (lane s: line 16 s + k) from the 129 values at v, as
// columns: the rows' first and second halves transposed, and line 16 the next row's first.
inline void SubbandColumns(const __m512d (&low)[8], const __m512d (&high)[8], double next,
                           __m512d (&column)[17]) {
    __m512d c[8];
    TransposeEight(low, c);
    for (int k = 0; k < 8; ++k) column[k] = c[k];
    TransposeEight(high, c);
    for (int k = 0; k < 8; ++k) column[8 + k] = c[k];
    column[16] = _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(_mm512_set1_pd(next)),
                                                         _mm512_castpd_si512(column[0]), 1));
}

}  // namespace

void SubbandArgumentsAvx512(const float* energy, const double* threshold, double minimumStart,
                            int32_t firstSummed, double* out) {
    const __m512d lines = _mm512_set1_pd(17.0);
    for (int32_t g = 0; g < 4; ++g) {
        const int32_t base = 128 * g;
        __m512d low[8], high[8];
        __m512d energyColumn[17], thresholdColumn[17];
        for (int s = 0; s < 8; ++s) {
            const float* row = energy + base + 16 * s;
            low[s] = _mm512_cvtps_pd(_mm256_loadu_ps(row));  // exact
            high[s] = _mm512_cvtps_pd(_mm256_loadu_ps(row + 8));
        }
        SubbandColumns(low, high, static_cast<double>(energy[base + 128]), energyColumn);
        for (int s = 0; s < 8; ++s) {
            const double* row = threshold + base + 16 * s;
            low[s] = _mm512_loadu_pd(row);
            high[s] = _mm512_loadu_pd(row + 8);
        }
        SubbandColumns(low, high, threshold[base + 128], thresholdColumn);

        __m512d e = _mm512_set1_pd(1.0);
        __m512d lowest = _mm512_set1_pd(minimumStart);
        __m512d sum = _mm512_setzero_pd();
        for (int k = 0; k < 17; ++k) {
            e = _mm512_add_pd(e, energyColumn[k]);
            lowest = _mm512_min_pd(thresholdColumn[k], lowest);  // t < lowest ? t : lowest
            sum = _mm512_add_pd(sum, thresholdColumn[k]);
        }
        const int32_t summedFrom = firstSummed - 8 * g;  // first summed lane of the group
        const __mmask8 summed =
            summedFrom <= 0 ? static_cast<__mmask8>(0xFF)
                            : (summedFrom >= 8 ? static_cast<__mmask8>(0)
                                               : static_cast<__mmask8>(0xFFu << summedFrom));
        const __m512d byLowest = _mm512_div_pd(e, _mm512_mul_pd(lines, lowest));
        const __m512d bySum = _mm512_div_pd(e, sum);
        _mm512_storeu_pd(out + 8 * g, _mm512_mask_blend_pd(summed, byLowest, bySum));
    }
}

void QuotientsOrZeroAvx512(const double* numerator, const double* denominator, double* out,
                           int32_t n) {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    for (int32_t k = 0; k < n; k += 8) {
        // Lanes past n are neither read nor written; they and the lanes not kept divide by 1.
        const __mmask8 lanes =
            n - k >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << (n - k)) - 1u);
        const __m512d d = _mm512_maskz_loadu_pd(lanes, denominator + k);
        const __mmask8 keep = _mm512_cmp_pd_mask(d, zero, _CMP_NEQ_UQ);  // true for NaN
        const __m512d q = _mm512_div_pd(_mm512_maskz_loadu_pd(lanes, numerator + k),
                                        _mm512_mask_blend_pd(keep, one, d));
        _mm512_mask_storeu_pd(out + k, lanes, _mm512_maskz_mov_pd(keep, q));
    }
}

// PredictLinesAvx eight lines per step; the same operations per line, the selections by mask.
int32_t PredictLinesAvx512(const LinePredictionArrays& a, int32_t lines) {
    const int32_t octets = lines / 8;
    const __m512d two = _mm512_set1_pd(2.0);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d zero = _mm512_setzero_pd();
    for (int32_t q = 0; q < octets; ++q) {
        const int32_t j = 8 * q;
        const __m512 bins = _mm512_loadu_ps(a.bins + 2 * j);
        const __m512d re = _mm512_cvtps_pd(EvenOfSixteen(bins));
        const __m512d im = _mm512_cvtps_pd(OddOfSixteen(bins));
        const __m512d energy = _mm512_cvtps_pd(_mm256_loadu_ps(a.energy + j));

        const __m512d m1 = _mm512_loadu_pd(a.magnitude1 + j);
        const __m512d c1 = _mm512_loadu_pd(a.cosine1 + j);
        const __m512d s1 = _mm512_loadu_pd(a.sine1 + j);
        const __m512d m2 = _mm512_loadu_pd(a.magnitude2 + j);
        const __m512d c2 = _mm512_loadu_pd(a.cosine2 + j);
        const __m512d s2 = _mm512_loadu_pd(a.sine2 + j);

        const __m512d predictedMagnitude = _mm512_sub_pd(_mm512_mul_pd(two, m1), m2);
        const __m512d cd = _mm512_add_pd(_mm512_mul_pd(c1, c2), _mm512_mul_pd(s1, s2));
        const __m512d sd = _mm512_sub_pd(_mm512_mul_pd(s1, c2), _mm512_mul_pd(c1, s2));
        const __m512d predictedRe = _mm512_mul_pd(
            predictedMagnitude, _mm512_sub_pd(_mm512_mul_pd(c1, cd), _mm512_mul_pd(s1, sd)));
        const __m512d predictedIm = _mm512_mul_pd(
            predictedMagnitude, _mm512_add_pd(_mm512_mul_pd(s1, cd), _mm512_mul_pd(c1, sd)));

        const __m512d magnitude = _mm512_sqrt_pd(energy);
        const __mmask8 hasMagnitude = _mm512_cmp_pd_mask(magnitude, zero, _CMP_GT_OQ);
        const __m512d magnitudeDivisor = _mm512_mask_blend_pd(hasMagnitude, one, magnitude);
        const __m512d cosine = _mm512_div_pd(re, magnitudeDivisor);
        const __m512d sine = _mm512_div_pd(im, magnitudeDivisor);
        _mm512_storeu_pd(a.magnitude2 + j, magnitude);
        _mm512_storeu_pd(a.cosine2 + j, _mm512_mask_blend_pd(hasMagnitude, one, cosine));
        _mm512_storeu_pd(a.sine2 + j, _mm512_mask_blend_pd(hasMagnitude, zero, sine));

        const __m512d d = _mm512_add_pd(magnitude, _mm512_abs_pd(predictedMagnitude));
        const __mmask8 hasSum = _mm512_cmp_pd_mask(d, zero, _CMP_NEQ_UQ);  // true for NaN
        const __m512d dr = _mm512_sub_pd(predictedRe, re);
        const __m512d di = _mm512_sub_pd(predictedIm, im);
        const __m512d sumDivisor = _mm512_mask_blend_pd(hasSum, one, d);
        const __m512d quotient = _mm512_div_pd(
            _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(dr, dr), _mm512_mul_pd(di, di))),
            sumDivisor);
        _mm256_storeu_ps(a.unpredictability + j,
                         _mm512_cvtpd_ps(_mm512_mask_blend_pd(hasSum, zero, quotient)));
    }
    return 8 * octets;
}

namespace {

// The even (real) and odd (imaginary) lanes of sixteen interleaved floats of eight bins held in
// descending order, put back in ascending order.
inline __m256 EvenOfSixteenReversed(__m512 v) {
    const __m512i index = _mm512_setr_epi32(14, 12, 10, 8, 6, 4, 2, 0, 15, 13, 11, 9, 7, 5, 3, 1);
    return _mm512_castps512_ps256(_mm512_permutexvar_ps(index, v));
}
inline __m256 OddOfSixteenReversed(__m512 v) {
    const __m512i index = _mm512_setr_epi32(15, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 0);
    return _mm512_castps512_ps256(_mm512_permutexvar_ps(index, v));
}
inline __m512d RoundedToFloat(__m512d x) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(x)); }
// Eight real parts and eight imaginary parts as sixteen interleaved floats: ascending, or with
// the bins in reverse order.
inline __m512 Interleaved(__m256 re, __m256 im) {
    const __m512i index = _mm512_setr_epi32(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm512_permutexvar_ps(index, _mm512_insertf32x8(_mm512_castps256_ps512(re), im, 1));
}
inline __m512 InterleavedReversed(__m256 re, __m256 im) {
    const __m512i index = _mm512_setr_epi32(7, 15, 6, 14, 5, 13, 4, 12, 3, 11, 2, 10, 1, 9, 0, 8);
    return _mm512_permutexvar_ps(index, _mm512_insertf32x8(_mm512_castps256_ps512(re), im, 1));
}

}  // namespace

// SeparateBinPairsAvx eight pairs per step: bins i .. i + 7 and their mirrors n/2 - i - 7 ..
// n/2 - i, each bin's operations as the pair step has them; the AVX form then takes what is
// left below the middle.
int SeparateBinPairsAvx512(float* data, int n, const double* wr, const double* wi, double c1,
                           double c2, int first) {
    const int middle = n / 4;
    const __m512d c1v = _mm512_set1_pd(c1);
    const __m512d c2v = _mm512_set1_pd(c2);
    const __m512d minusC2 = _mm512_set1_pd(-c2);
    int i = first;
    // Bins i .. i + 7 and their mirrors are sixteen different bins while i + 7 < n/4.
    for (; i + 7 < middle; i += 8) {
        float* binI = data + 2 * i;
        float* binMirror = data + (n - 2 * i - 14);  // bins n/2 - i - 7 .. n/2 - i
        const __m512 a = _mm512_loadu_ps(binI);
        const __m512 b = _mm512_loadu_ps(binMirror);
        const __m512d ar = _mm512_cvtps_pd(EvenOfSixteen(a));
        const __m512d ai = _mm512_cvtps_pd(OddOfSixteen(a));
        const __m512d br = _mm512_cvtps_pd(EvenOfSixteenReversed(b));
        const __m512d bi = _mm512_cvtps_pd(OddOfSixteenReversed(b));
        const __m512d h1r = RoundedToFloat(_mm512_mul_pd(c1v, _mm512_add_pd(ar, br)));
        const __m512d h1i = RoundedToFloat(_mm512_mul_pd(c1v, _mm512_sub_pd(ai, bi)));
        const __m512d h2r = RoundedToFloat(_mm512_mul_pd(minusC2, _mm512_add_pd(ai, bi)));
        const __m512d h2i = RoundedToFloat(_mm512_mul_pd(c2v, _mm512_sub_pd(ar, br)));
        const __m512d wrf = _mm512_loadu_pd(wr + i);
        const __m512d wif = _mm512_loadu_pd(wi + i);
        const __m512d wrh2r = _mm512_mul_pd(wrf, h2r);
        const __m512d wih2i = _mm512_mul_pd(wif, h2i);
        const __m512d wrh2i = _mm512_mul_pd(wrf, h2i);
        const __m512d wih2r = _mm512_mul_pd(wif, h2r);
        const __m256 outRe = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_add_pd(h1r, wrh2r), wih2i));
        const __m256 outIm = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_add_pd(h1i, wrh2i), wih2r));
        const __m256 mirRe = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_sub_pd(h1r, wrh2r), wih2i));
        const __m256 mirIm = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_sub_pd(wrh2i, h1i), wih2r));
        _mm512_storeu_ps(binI, Interleaved(outRe, outIm));
        _mm512_storeu_ps(binMirror, InterleavedReversed(mirRe, mirIm));
    }
    return SeparateBinPairsAvx(data, n, wr, wi, c1, c2, i);
}

// PowerSpectrumAvx eight bins per step; a last group of four takes the AVX form.
void PowerSpectrumAvx512(const float* z, float* out, int32_t n) {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m512 bins = _mm512_loadu_ps(z + 2 * k);
        const __m512d re = _mm512_cvtps_pd(EvenOfSixteen(bins));
        const __m512d im = _mm512_cvtps_pd(OddOfSixteen(bins));
        const __m512d realSquare = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_mul_pd(re, re)));
        _mm256_storeu_ps(out + k,
                         _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(im, im), realSquare)));
    }
    if (k < n) PowerSpectrumAvx(z + 2 * k, out + k, n - k);
}

namespace {

// The lowest of eight doubles in every lane, by minimums over halves, quarters and pairs. Keys
// hold no NaN, so each minimum is one of the keys; only the sign of a zero may differ from a
// scan's, which no comparison sees.
inline __m512d LowestInEveryLane(__m512d m) {
    m = _mm512_min_pd(m, _mm512_shuffle_f64x2(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm512_min_pd(m, _mm512_shuffle_f64x2(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm512_min_pd(m, _mm512_permute_pd(m, 0x55));
}

}  // namespace

// The 64 keys of eight blocks in eight registers: the changed keys put in by mask from the
// values given (so no key just stored is read back) and stored whole, block by block; the
// lowest as a tree; the first key equal to it from one 64-bit mask of equal keys. The
// changed blocks' minimums are stored as the SSE2 form stores them, so that a call with
// another block count finds them current.
int32_t FindLowestKeyAvx512(double* keys, double* blockLowest, int32_t blocks, int32_t changedA,
                            double keyA, int32_t changedB, double keyB, double limit) {
    constexpr int32_t kBlocks = 8;
    constexpr int32_t kBlock = 8;
    if (blocks != kBlocks) {
        return FindLowestKeySse2(keys, blockLowest, blocks, changedA, keyA, changedB, keyB, limit);
    }
    const uint64_t maskA = changedA >= 0 ? uint64_t{1} << changedA : 0;
    const uint64_t maskB = changedB >= 0 ? uint64_t{1} << changedB : 0;
    const __m512d valueA = _mm512_set1_pd(keyA);
    const __m512d valueB = _mm512_set1_pd(keyB);
    __m512d k[kBlocks];
    for (int32_t b = 0; b < kBlocks; ++b) {
        const __m512d old = _mm512_loadu_pd(keys + kBlock * b);
        // B after A, as two stores in that order would leave them.
        const __m512d withA =
            _mm512_mask_mov_pd(old, static_cast<__mmask8>(maskA >> (kBlock * b)), valueA);
        k[b] = _mm512_mask_mov_pd(withA, static_cast<__mmask8>(maskB >> (kBlock * b)), valueB);
        // Every block, changed or not: no branch on where the change fell, and the next
        // call's whole-block reads are served from these stores.
        _mm512_storeu_pd(keys + kBlock * b, k[b]);
    }
    const __m512d m = LowestInEveryLane(
        _mm512_min_pd(_mm512_min_pd(_mm512_min_pd(k[0], k[1]), _mm512_min_pd(k[2], k[3])),
                      _mm512_min_pd(_mm512_min_pd(k[4], k[5]), _mm512_min_pd(k[6], k[7]))));
    for (const int32_t changed : {changedA, changedB}) {
        if (changed < 0) continue;
        const int32_t b = changed / kBlock;
        const __m512d lowest = LowestInEveryLane(_mm512_loadu_pd(keys + kBlock * b));
        _mm_store_pd(blockLowest + 2 * b, _mm512_castpd512_pd128(lowest));
    }
    if (!(_mm512_cvtsd_f64(m) < limit)) return -1;
    uint64_t equal = 0;
    for (int32_t b = 0; b < kBlocks; ++b) {
        equal |= static_cast<uint64_t>(_mm512_cmp_pd_mask(k[b], m, _CMP_EQ_OQ)) << (kBlock * b);
    }
    return static_cast<int32_t>(__builtin_ctzll(equal));
}

// Each entry as the largest float at or below it: for a float peak p and a double entry t,
// t >= p exactly when that float is >= p, so the bisection runs sixteen peaks to a register
// in float, its entries looked up from four registers by permutation.
void ScaleFactorIndicesAvx512(const float* peaks, const double* table, int32_t* indices) {
    constexpr int kEntries = 63;
    alignas(64) float below[64];
    for (int n = 0; n < 64; n += 8) {
        const auto lanes = static_cast<__mmask8>(n + 8 <= kEntries ? 0xFF : 0x7F);
        const __m512d t = _mm512_maskz_loadu_pd(lanes, table + n);
        const __m256 nearest = _mm512_cvtpd_ps(t);
        // Rounded up: one float step toward -infinity (the bits one down for a positive
        // float, one up for a negative one; -0 becomes the negative subnormal nearest it).
        const __mmask8 above = _mm512_cmp_pd_mask(_mm512_cvtps_pd(nearest), t, _CMP_GT_OQ);
        const __m256i bits = _mm256_castps_si256(nearest);
        const __m256i step = _mm256_sub_epi32(_mm256_set1_epi32(-1),
                                              _mm256_slli_epi32(_mm256_srai_epi32(bits, 31), 1));
        _mm256_store_ps(below + n,
                        _mm256_castsi256_ps(_mm256_mask_add_epi32(bits, above, bits, step)));
    }
    const __m512 entries[4] = {_mm512_load_ps(below), _mm512_load_ps(below + 16),
                               _mm512_load_ps(below + 32), _mm512_load_ps(below + 48)};
    const __m512i half = _mm512_set1_epi32(32);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i zero = _mm512_setzero_si512();
    for (int h = 0; h < 2; ++h) {
        const __m512 p = _mm512_loadu_ps(peaks + 16 * h);
        // BisectScaleFactorIndex's halvings: entry covered + step - 1 covers the peak, or not.
        __m512i covered = zero;
        for (int step = 32; step > 0; step /= 2) {
            const __m512i at = _mm512_add_epi32(covered, _mm512_set1_epi32(step - 1));
            const __m512 entry =
                _mm512_mask_blend_ps(_mm512_test_epi32_mask(at, half),
                                     _mm512_permutex2var_ps(entries[0], at, entries[1]),
                                     _mm512_permutex2var_ps(entries[2], at, entries[3]));
            covered = _mm512_mask_add_epi32(covered, _mm512_cmp_ps_mask(p, entry, _CMP_LE_OQ),
                                            covered, _mm512_set1_epi32(step));
        }
        _mm512_storeu_si512(indices + 16 * h,
                            _mm512_max_epi32(_mm512_sub_epi32(covered, one), zero));
    }
}

// QuantizePartAvx's operations eight subbands to a register, each lane with its subband's
// parameters: the samples of a granule are side by side, so they load and store whole, and a
// group of eight subbands none of which is coded is skipped.
void QuantizeRowsAvx512(const float* src, const float* joint, const QuantizeRowParams& params,
                        unsigned* dst) {
    constexpr int kGranuleStride = 32;
    constexpr int kPartGranules = 12;
    constexpr int kLanes = 8;
    const __m512d vOne = _mm512_set1_pd(1.0);
    const __m512d vZero = _mm512_setzero_pd();
    for (int sb = 0; sb < kGranuleStride; sb += kLanes) {
        const auto coded = static_cast<__mmask8>(params.coded >> sb);
        if (coded == 0) continue;
        const auto fromJoint = static_cast<__mmask8>(params.fromJoint >> sb);
        const __m512d vScale = _mm512_loadu_pd(params.scale + sb);
        const __m512d vA = _mm512_loadu_pd(params.coeffA + sb);
        const __m512d vB = _mm512_loadu_pd(params.coeffB + sb);
        const __m256i mBits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(params.m + sb));
        const __m512d vM = _mm512_cvtepu32_pd(mBits);
        const __m512d capNeg = vM;
        // (maxCode - m + 0.5) - m, as the AVX form forms it for one subband.
        const __m512d capDiff = _mm512_sub_pd(
            _mm512_add_pd(_mm512_sub_pd(_mm512_cvtepu32_pd(_mm256_loadu_si256(
                                            reinterpret_cast<const __m256i*>(params.maxCode + sb))),
                                        vM),
                          _mm512_set1_pd(0.5)),
            vM);
        for (int g = 0; g < kPartGranules; ++g) {
            const size_t at = static_cast<size_t>(g * kGranuleStride + sb);
            const __m256 samples =
                _mm256_mask_loadu_ps(_mm256_loadu_ps(src + at), fromJoint, joint + at);
            const __m512d x = _mm512_cvtps_pd(samples);
            const __m512d y = _mm512_add_pd(_mm512_mul_pd(vA, _mm512_div_pd(x, vScale)), vB);
            const __mmask8 nonNegative = _mm512_cmp_pd_mask(y, vZero, _CMP_GE_OS);
            const __m512d shifted = _mm512_add_pd(y, _mm512_mask_mov_pd(vOne, nonNegative, vZero));
            const __m512d t = _mm512_max_pd(_mm512_mul_pd(shifted, vM), vZero);
            const __m512d cap = _mm512_add_pd(capNeg, _mm512_maskz_mov_pd(nonNegative, capDiff));
            const __m256i truncated = _mm512_cvttpd_epi32(_mm512_min_pd(t, cap));
            const __m256i code =
                _mm256_add_epi32(truncated, _mm256_maskz_mov_epi32(nonNegative, mBits));
            _mm256_mask_storeu_epi32(dst + at, coded, code);
        }
    }
}

// FindLowestKeyAvx512's search, step after step, with the 64 keys in eight registers for the
// whole search: a step reads the chosen entry's step bits and next key, worked out when it
// last moved, and puts the new keys in by mask, so no key goes through memory between two
// searches and the next search waits on one load.
int32_t LadderSearchAvx512(const LadderSearch& search, int32_t* rungs) {
    constexpr int32_t kBlocks = 8;
    constexpr int32_t kBlock = 8;
    static_assert(kBlocks * kBlock == kLadderEntries, "eight blocks of eight entries");
    const double closed = __builtin_inf();
    const auto keyAt = [&](int32_t e, int32_t r) {
        const double key = search.snr[kLadderRungs * (e >> search.rowShift) + r] - search.smr[e];
        return key == key ? key : closed;
    };
    // Each entry's next step: its bits and the key it leaves.
    alignas(64) int32_t stepBits[kLadderEntries];
    double nextKey[kLadderEntries];
    alignas(64) double start[kLadderEntries];
    for (int32_t e = 0; e < kLadderEntries; ++e) {
        if (e < search.count) {
            start[e] = keyAt(e, 0);
            stepBits[e] = search.bits[kLadderRungs * (e >> search.rowShift)] + search.open[e];
            nextKey[e] = keyAt(e, 1);
        } else {
            start[e] = closed;
            stepBits[e] = 0;
        }
    }
    __m512d k[kBlocks];
    for (int32_t b = 0; b < kBlocks; ++b) k[b] = _mm512_load_pd(start + kBlock * b);
    // Entry e moved to its next rung, whose key is key: its next step worked out ahead. A
    // closed entry (key +infinity) is never chosen again, and its row may end at this rung,
    // so it reads the rung below instead.
    const auto advance = [&](int32_t e, double key) {
        const int32_t r = rungs[e] + 1;
        rungs[e] = r;
        const int32_t at = key < closed ? r : r - 1;
        stepBits[e] = search.bits[kLadderRungs * (e >> search.rowShift) + at];
        nextKey[e] = keyAt(e, at + 1);
    };
    int32_t spent = 0;
    for (;;) {
        const __m512d m = LowestInEveryLane(
            _mm512_min_pd(_mm512_min_pd(_mm512_min_pd(k[0], k[1]), _mm512_min_pd(k[2], k[3])),
                          _mm512_min_pd(_mm512_min_pd(k[4], k[5]), _mm512_min_pd(k[6], k[7]))));
        if (!(_mm512_cvtsd_f64(m) < search.limit)) break;
        // The 64 equality bits by a tree of mask unpacks (block b in bits 8b .. 8b + 7).
        __mmask16 pair[kBlocks / 2];
        for (int32_t b = 0; b < kBlocks / 2; ++b) {
            pair[b] = _mm512_kunpackb(_mm512_cmp_pd_mask(k[2 * b + 1], m, _CMP_EQ_OQ),
                                      _mm512_cmp_pd_mask(k[2 * b], m, _CMP_EQ_OQ));
        }
        const __mmask64 equal =
            _mm512_kunpackd(_mm512_kunpackw(pair[3], pair[2]), _mm512_kunpackw(pair[1], pair[0]));
        const int32_t found = static_cast<int32_t>(__builtin_ctzll(_cvtmask64_u64(equal)));
        const int32_t partner = found ^ 1;
        const bool paired = ((search.pairs >> found) & 1u) != 0;
        const int32_t cost = stepBits[found];
        const bool fits = search.available - spent >= cost;
        const double key = fits ? nextKey[found] : closed;
        const double partnerKey = fits ? nextKey[partner] : closed;
        // The pair shares a block (found ^ 1 differs in the lowest bit only): one vector of
        // the block's new keys, put in where either changed.
        const __m512d values =
            _mm512_mask_mov_pd(_mm512_set1_pd(partnerKey),
                               static_cast<__mmask8>(1u << (found % kBlock)), _mm512_set1_pd(key));
        const uint64_t changed = (uint64_t{1} << found) | (uint64_t{paired} << partner);
        for (int32_t b = 0; b < kBlocks; ++b) {
            k[b] = _mm512_mask_mov_pd(k[b], static_cast<__mmask8>(changed >> (kBlock * b)), values);
        }
        if (fits) {
            spent += cost;
            advance(found, key);
            if (paired) advance(partner, partnerKey);
        } else {
            // What is left only shrinks, so an entry whose next step exceeds it now would be
            // chosen later only to be closed, changing nothing else: every such entry closes
            // at once (the chosen one and its pair among them), saving a search for each.
            const __m512i left = _mm512_set1_epi32(search.available - spent);
            for (int32_t q = 0; q < kBlocks / 2; ++q) {
                const __mmask16 over =
                    _mm512_cmpgt_epi32_mask(_mm512_load_si512(stepBits + 2 * kBlock * q), left);
                k[2 * q] = _mm512_mask_mov_pd(k[2 * q], static_cast<__mmask8>(over),
                                              _mm512_set1_pd(closed));
                k[2 * q + 1] = _mm512_mask_mov_pd(k[2 * q + 1], static_cast<__mmask8>(over >> 8),
                                                  _mm512_set1_pd(closed));
            }
        }
    }
    return spent;
}

}  // namespace HalyxMpEncoder

#endif  // MPENC_HAVE_SSE_KERNEL && __x86_64__
