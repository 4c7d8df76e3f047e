// 256-bit forms of kernel helpers, for x86-64 processors whose system saves the AVX state.
// This file alone is compiled with AVX enabled (no FMA: every product and sum is rounded on
// its own); a kernel chooses these forms once, at construction, when the probe finds AVX, and
// each reproduces the form it replaces bit for bit.
#include "dsp/DspKernelSse.h"

#if defined(MPENC_HAVE_SSE_KERNEL) && defined(__x86_64__)

#if !defined(__AVX__)
#error "DspKernelAvx.cpp must be compiled with AVX enabled"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "dsp/DspFftSse2.h"
#include "dsp/DspKernelPortable.h"
#include "dsp/DspLinePrediction.h"
#include "dsp/VectorRoutines.h"

namespace HalyxMpEncoder {

namespace {

// Rows first .. first + 7 of BatchedDotAvx from their four lane sums: the lanes combined in
// double four rows at a time, in DotProduct's order, then the tail elements one by one.
inline void FinishEightRows(const __m256 (&lanes)[4], const float* columns, size_t stride,
                            int32_t firstTail, int32_t n, const float* x, int32_t first,
                            float* out) {
    for (int half = 0; half < 2; ++half) {
        __m256d d[4];
        for (int j = 0; j < 4; ++j) {
            d[j] = _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(lanes[j])
                                             : _mm256_extractf128_ps(lanes[j], 1));
        }
        const __m256d sum01 = _mm256_add_pd(d[1], d[0]);
        const __m256d sum012 = _mm256_add_pd(sum01, d[2]);
        const __m256d sum0123 = _mm256_add_pd(sum012, d[3]);
        // + the head's sum, 0.0f for an aligned row.
        __m128 s = _mm256_cvtpd_ps(_mm256_add_pd(sum0123, _mm256_setzero_pd()));
        const int32_t rows = first + 4 * half;
        for (int32_t k = firstTail; k < n; ++k) {
            const __m256d e =
                _mm256_cvtps_pd(_mm_loadu_ps(columns + static_cast<size_t>(k) * stride + rows));
            const __m256d sum = _mm256_add_pd(
                _mm256_cvtps_pd(s), _mm256_mul_pd(e, _mm256_set1_pd(static_cast<double>(x[k]))));
            s = _mm256_cvtpd_ps(sum);
        }
        _mm_storeu_ps(out + rows, s);
    }
}

}  // namespace

// BatchedDotSse with eight rows per register instead of four: lane j of rows r .. r + 7 in one
// register, the lanes combined in double four rows at a time, in DotProduct's order. Sixteen
// rows go through each pass where there are that many, so that one broadcast of x[k] serves
// two registers of rows; the rows' sums are independent, so the order across rows is free.
void BatchedDotAvx(const float* columns, int32_t rows, int32_t n, const float* x, float* out) {
    if (n < CHxDSP_SSE::kMinVectorLength) {
        BatchedDotPortable(columns, rows, n, x, out);
        return;
    }
    const int32_t groups = n / 4;
    const int32_t firstTail = 4 * groups;
    const size_t stride = static_cast<size_t>(rows);
    int32_t r = 0;
    for (; r + 16 <= rows; r += 16) {
        __m256 low[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                         _mm256_setzero_ps()};
        __m256 high[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                          _mm256_setzero_ps()};
        const float* c = columns + r;
        for (int32_t g = 0; g < groups; ++g) {
            for (int j = 0; j < 4; ++j) {
                const int32_t k = 4 * g + j;
                const __m256 xk = _mm256_broadcast_ss(x + k);
                const float* e = c + static_cast<size_t>(k) * stride;
                low[j] = _mm256_add_ps(low[j], _mm256_mul_ps(_mm256_loadu_ps(e), xk));
                high[j] = _mm256_add_ps(high[j], _mm256_mul_ps(_mm256_loadu_ps(e + 8), xk));
            }
        }
        FinishEightRows(low, columns, stride, firstTail, n, x, r, out);
        FinishEightRows(high, columns, stride, firstTail, n, x, r + 8, out);
    }
    for (; r < rows; r += 8) {
        __m256 lanes[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                           _mm256_setzero_ps()};
        const float* c = columns + r;
        for (int32_t g = 0; g < groups; ++g) {
            for (int j = 0; j < 4; ++j) {
                const int32_t k = 4 * g + j;
                const __m256 xk = _mm256_broadcast_ss(x + k);
                const __m256 e = _mm256_loadu_ps(c + static_cast<size_t>(k) * stride);
                lanes[j] = _mm256_add_ps(lanes[j], _mm256_mul_ps(e, xk));
            }
        }
        FinishEightRows(lanes, columns, stride, firstTail, n, x, r, out);
    }
}

namespace {

// One step of the portable running sum for four rows: the product exact in double, the sum
// rounded to float, held widened to double (exact) for the next step.
inline __m256d AccumulateExactQuad(__m256d sums, const float* elements, __m256d x) {
    const __m256d s =
        _mm256_add_pd(sums, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(elements)), x));
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(s));
}

// kQuads x 4 rows from row r: independent running sums side by side, so their rounding steps
// overlap.
template <int kQuads>
void PortableRows(const float* columns, int32_t rows, int32_t r, int32_t n, const float* x,
                  float* out) {
    __m256d sums[kQuads];
    for (int q = 0; q < kQuads; ++q) sums[q] = _mm256_setzero_pd();
    const size_t stride = static_cast<size_t>(rows);
    for (int32_t k = 0; k < n; ++k) {
        const float* c = columns + static_cast<size_t>(k) * stride + r;
        const __m256d xk = _mm256_set1_pd(static_cast<double>(x[k]));
        for (int q = 0; q < kQuads; ++q) sums[q] = AccumulateExactQuad(sums[q], c + 4 * q, xk);
    }
    for (int q = 0; q < kQuads; ++q) _mm_storeu_ps(out + r + 4 * q, _mm256_cvtpd_ps(sums[q]));
}

}  // namespace

// BatchedDotPortable four rows per register: each row's sum still takes its elements in order
// and rounds to float after each, as CHxDSP_Imp::DotProduct does.
void BatchedDotPortableAvx(const float* columns, int32_t rows, int32_t n, const float* x,
                           float* out) {
    int32_t r = 0;
    for (; r + 32 <= rows; r += 32) PortableRows<8>(columns, rows, r, n, x, out);
    for (; r + 16 <= rows; r += 16) PortableRows<4>(columns, rows, r, n, x, out);
    for (; r < rows; r += 8) PortableRows<2>(columns, rows, r, n, x, out);
}

namespace {

// The AVX step of two butterflies (twiddles j and j + 1, w as RunButterfliesSse2 lays them
// out): t = w * b widened to double and rounded to float, then a + t and a - t in float.
struct ButterflyPair {
    __m128 sum;
    __m128 difference;
};
inline ButterflyPair TwoButterflies(__m128 a, __m128 b, const double* w) {
    const __m256d bd = _mm256_cvtps_pd(b);
    const __m256d t =
        _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(w), bd),
                      _mm256_mul_pd(_mm256_loadu_pd(w + 4), _mm256_permute_pd(bd, 5)));
    const __m128 tf = _mm256_cvtpd_ps(t);
    return {_mm_add_ps(a, tf), _mm_sub_ps(a, tf)};
}

}  // namespace

// RunButterfliesSse2 with the two butterflies of a step in one register: (bre, bim) of both
// widened to double, w * b as (wr bre + (-wi) bim, wr bim + wi bre), rounded to float, then
// the float sum and difference. From the second stage on, two stages run per pass: the four
// values a stage pair combines are loaded once, take both stages' butterflies in registers
// and are stored once, each butterfly's operations as in the stage-by-stage order.
void RunButterfliesAvx(float* data, std::size_t n, const double* twiddles) {
    const double* tw = twiddles;
    std::size_t le = 1;
    if (n > 1) {
        const __m128d wr = _mm_loadu_pd(tw);
        const __m128d wi = _mm_loadu_pd(tw + 2);
        for (std::size_t group = 0; group < n; group += 2) {
            float* a = data + 2 * group;
            const __m128 ab = _mm_loadu_ps(a);
            const __m128d b = _mm_cvtps_pd(_mm_movehl_ps(ab, ab));
            const __m128d t =
                _mm_add_pd(_mm_mul_pd(wr, b), _mm_mul_pd(wi, _mm_shuffle_pd(b, b, 1)));
            const __m128 tf = _mm_cvtpd_ps(t);
            _mm_storeu_ps(a, _mm_movelh_ps(_mm_add_ps(ab, tf), _mm_sub_ps(ab, tf)));
        }
        tw += 4;
        le = 2;
    }
    for (; 2 * le < n; le *= 4) {
        // Stage le pairs j with j + le inside groups of 2 le; stage 2 le pairs j with j + 2 le
        // inside groups of 4 le, taking the first stage's outputs.
        const double* tw1 = tw;
        const double* tw2 = tw + 4 * le;
        for (std::size_t group = 0; group < n; group += 4 * le) {
            float* p = data + 2 * group;
            for (std::size_t j = 0; j < le; j += 2) {
                float* a = p + 2 * j;
                float* b = a + 2 * le;
                float* c = b + 2 * le;
                float* d = c + 2 * le;
                const double* w1 = tw1 + 4 * j;
                const ButterflyPair ab = TwoButterflies(_mm_loadu_ps(a), _mm_loadu_ps(b), w1);
                const ButterflyPair cd = TwoButterflies(_mm_loadu_ps(c), _mm_loadu_ps(d), w1);
                const ButterflyPair ac = TwoButterflies(ab.sum, cd.sum, tw2 + 4 * j);
                const ButterflyPair bd =
                    TwoButterflies(ab.difference, cd.difference, tw2 + 4 * (j + le));
                _mm_storeu_ps(a, ac.sum);
                _mm_storeu_ps(c, ac.difference);
                _mm_storeu_ps(b, bd.sum);
                _mm_storeu_ps(d, bd.difference);
            }
        }
        tw = tw2 + 8 * le;
    }
    for (; le < n; le *= 2) {
        for (std::size_t group = 0; group < n; group += 2 * le) {
            float* a = data + 2 * group;
            float* b = a + 2 * le;
            for (std::size_t j = 0; j < le; j += 2) {
                const ButterflyPair r =
                    TwoButterflies(_mm_loadu_ps(a + 2 * j), _mm_loadu_ps(b + 2 * j), tw + 4 * j);
                _mm_storeu_ps(b + 2 * j, r.difference);
                _mm_storeu_ps(a + 2 * j, r.sum);
            }
        }
        tw += 4 * le;
    }
}

namespace {

// where ? a : b, lane by lane (masks, not a blend: the compiler keeps these in registers).
inline __m256d Select(__m256d where, __m256d a, __m256d b) {
    return _mm256_or_pd(_mm256_and_pd(where, a), _mm256_andnot_pd(where, b));
}

}  // namespace

// PredictLinesSse2 four lines per step; the same operations per line.
int32_t PredictLinesAvx(const LinePredictionArrays& a, int32_t lines) {
    const int32_t quads = lines / 4;
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    for (int32_t q = 0; q < quads; ++q) {
        const int32_t j = 4 * q;
        const __m128 bins01 = _mm_loadu_ps(a.bins + 2 * j);
        const __m128 bins23 = _mm_loadu_ps(a.bins + 2 * j + 4);
        const __m256d re = _mm256_cvtps_pd(_mm_shuffle_ps(bins01, bins23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d im = _mm256_cvtps_pd(_mm_shuffle_ps(bins01, bins23, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256d energy = _mm256_cvtps_pd(_mm_loadu_ps(a.energy + j));

        const __m256d m1 = _mm256_loadu_pd(a.magnitude1 + j);
        const __m256d c1 = _mm256_loadu_pd(a.cosine1 + j);
        const __m256d s1 = _mm256_loadu_pd(a.sine1 + j);
        const __m256d m2 = _mm256_loadu_pd(a.magnitude2 + j);
        const __m256d c2 = _mm256_loadu_pd(a.cosine2 + j);
        const __m256d s2 = _mm256_loadu_pd(a.sine2 + j);

        const __m256d predictedMagnitude = _mm256_sub_pd(_mm256_mul_pd(two, m1), m2);
        const __m256d cd = _mm256_add_pd(_mm256_mul_pd(c1, c2), _mm256_mul_pd(s1, s2));
        const __m256d sd = _mm256_sub_pd(_mm256_mul_pd(s1, c2), _mm256_mul_pd(c1, s2));
        const __m256d predictedRe = _mm256_mul_pd(
            predictedMagnitude, _mm256_sub_pd(_mm256_mul_pd(c1, cd), _mm256_mul_pd(s1, sd)));
        const __m256d predictedIm = _mm256_mul_pd(
            predictedMagnitude, _mm256_add_pd(_mm256_mul_pd(s1, cd), _mm256_mul_pd(c1, sd)));

        const __m256d magnitude = _mm256_sqrt_pd(energy);
        const __m256d hasMagnitude = _mm256_cmp_pd(magnitude, zero, _CMP_GT_OQ);
        const __m256d magnitudeDivisor = Select(hasMagnitude, magnitude, one);
        const __m256d cosine = _mm256_div_pd(re, magnitudeDivisor);
        const __m256d sine = _mm256_div_pd(im, magnitudeDivisor);
        _mm256_storeu_pd(a.magnitude2 + j, magnitude);
        _mm256_storeu_pd(a.cosine2 + j, Select(hasMagnitude, cosine, one));
        _mm256_storeu_pd(a.sine2 + j, Select(hasMagnitude, sine, zero));

        const __m256d d = _mm256_add_pd(magnitude, _mm256_and_pd(predictedMagnitude, absMask));
        const __m256d hasSum = _mm256_cmp_pd(d, zero, _CMP_NEQ_UQ);  // true for NaN, as !=
        const __m256d dr = _mm256_sub_pd(predictedRe, re);
        const __m256d di = _mm256_sub_pd(predictedIm, im);
        const __m256d sumDivisor = Select(hasSum, d, one);
        const __m256d quotient = _mm256_div_pd(
            _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(di, di))),
            sumDivisor);
        _mm_storeu_ps(a.unpredictability + j, _mm256_cvtpd_ps(Select(hasSum, quotient, zero)));
    }
    return 4 * quads;
}

// Eight products per step, each a single float multiplication.
void MultiplyFloatsAvx(const float* a, const float* b, float* out, int32_t n) {
    for (int32_t k = 0; k < n; k += 8) {
        _mm256_storeu_ps(out + k, _mm256_mul_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k)));
    }
}

// Eight sums per step, the blocks added in order: ((z0 + z1) + z2) + ..., rounded to float.
void FoldBlocksAvx(const float* z, int32_t blocks, int32_t width, float* y) {
    if (blocks == 8) {  // the filterbank's fold, unrolled
        const size_t w = static_cast<size_t>(width);
        for (int32_t k = 0; k < width; k += 8) {
            const float* c = z + k;
            __m256 sum = _mm256_add_ps(_mm256_loadu_ps(c + w), _mm256_loadu_ps(c));
            sum = _mm256_add_ps(_mm256_loadu_ps(c + 2 * w), sum);
            sum = _mm256_add_ps(_mm256_loadu_ps(c + 3 * w), sum);
            sum = _mm256_add_ps(_mm256_loadu_ps(c + 4 * w), sum);
            sum = _mm256_add_ps(_mm256_loadu_ps(c + 5 * w), sum);
            sum = _mm256_add_ps(_mm256_loadu_ps(c + 6 * w), sum);
            sum = _mm256_add_ps(_mm256_loadu_ps(c + 7 * w), sum);
            _mm256_storeu_ps(y + k, sum);
        }
        return;
    }
    for (int32_t k = 0; k < width; k += 8) {
        __m256 sum = _mm256_loadu_ps(z + k);
        for (int32_t j = 1; j < blocks; ++j) {
            sum = _mm256_add_ps(_mm256_loadu_ps(z + static_cast<size_t>(j) * width + k), sum);
        }
        _mm256_storeu_ps(y + k, sum);
    }
}

namespace {

// Four floats a0 a2 ... of an interleaved register of eight: lanes 0 and 2 of each pair,
// in order (the real parts of four bins); Odd takes lanes 1 and 3 (the imaginary parts).
inline __m128 EvenOfEight(__m256 v) {
    const __m256 t = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_movelh_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
}
inline __m128 OddOfEight(__m256 v) {
    const __m256 t = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_movelh_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
}
// The same for eight floats of bins in descending order (b3 b2 b1 b0 by pairs), put back in
// ascending order b0 b1 b2 b3.
inline __m128 EvenOfEightReversed(__m256 v) {
    const __m256 t = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(0, 2, 0, 2));
    return _mm_movelh_ps(_mm256_extractf128_ps(t, 1), _mm256_castps256_ps128(t));
}
inline __m128 OddOfEightReversed(__m256 v) {
    const __m256 t = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(1, 3, 1, 3));
    return _mm_movelh_ps(_mm256_extractf128_ps(t, 1), _mm256_castps256_ps128(t));
}
inline __m256d RoundedToFloat(__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }

}  // namespace

// SeparateBinPairsSse2 four pairs per step: bins i .. i + 3 and their mirrors n/2 - i - 3 ..
// n/2 - i, each bin's operations as the pair step has them; the two-at-a-time step then takes
// what is left below the middle.
int SeparateBinPairsAvx(float* data, int n, const double* wr, const double* wi, double c1,
                        double c2, int first) {
    const int middle = n / 4;
    const __m256d c1v = _mm256_set1_pd(c1);
    const __m256d c2v = _mm256_set1_pd(c2);
    const __m256d minusC2 = _mm256_set1_pd(-c2);
    int i = first;
    // Bins i .. i + 3 and their mirrors are eight different bins while i + 3 < n/4.
    for (; i + 3 < middle; i += 4) {
        float* binI = data + 2 * i;
        float* binMirror = data + (n - 2 * i - 6);  // bins n/2 - i - 3 .. n/2 - i
        const __m256 a = _mm256_loadu_ps(binI);
        const __m256 b = _mm256_loadu_ps(binMirror);
        const __m256d ar = _mm256_cvtps_pd(EvenOfEight(a));
        const __m256d ai = _mm256_cvtps_pd(OddOfEight(a));
        const __m256d br = _mm256_cvtps_pd(EvenOfEightReversed(b));
        const __m256d bi = _mm256_cvtps_pd(OddOfEightReversed(b));
        const __m256d h1r = RoundedToFloat(_mm256_mul_pd(c1v, _mm256_add_pd(ar, br)));
        const __m256d h1i = RoundedToFloat(_mm256_mul_pd(c1v, _mm256_sub_pd(ai, bi)));
        const __m256d h2r = RoundedToFloat(_mm256_mul_pd(minusC2, _mm256_add_pd(ai, bi)));
        const __m256d h2i = RoundedToFloat(_mm256_mul_pd(c2v, _mm256_sub_pd(ar, br)));
        const __m256d wrf = _mm256_loadu_pd(wr + i);
        const __m256d wif = _mm256_loadu_pd(wi + i);
        const __m256d wrh2r = _mm256_mul_pd(wrf, h2r);
        const __m256d wih2i = _mm256_mul_pd(wif, h2i);
        const __m256d wrh2i = _mm256_mul_pd(wrf, h2i);
        const __m256d wih2r = _mm256_mul_pd(wif, h2r);
        const __m128 outRe = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_add_pd(h1r, wrh2r), wih2i));
        const __m128 outIm = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(h1i, wrh2i), wih2r));
        const __m128 mirRe = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_sub_pd(h1r, wrh2r), wih2i));
        const __m128 mirIm = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_sub_pd(wrh2i, h1i), wih2r));
        _mm_storeu_ps(binI, _mm_unpacklo_ps(outRe, outIm));
        _mm_storeu_ps(binI + 4, _mm_unpackhi_ps(outRe, outIm));
        // Mirrors of i, i + 1 (bins n/2 - i, n/2 - i - 1) and of i + 2, i + 3, stored highest
        // bin last.
        const __m128 nearer = _mm_unpacklo_ps(mirRe, mirIm);
        const __m128 farther = _mm_unpackhi_ps(mirRe, mirIm);
        _mm_storeu_ps(binMirror, _mm_shuffle_ps(farther, farther, _MM_SHUFFLE(1, 0, 3, 2)));
        _mm_storeu_ps(binMirror + 4, _mm_shuffle_ps(nearer, nearer, _MM_SHUFFLE(1, 0, 3, 2)));
    }
    return SeparateBinPairsSse2(data, n, wr, wi, c1, c2, i);
}

// MultiplyFloatsAvx and FoldBlocksAvx of the filterbank in one pass: eight partial sums per
// step, each block's eight products read from the ring where they are (the ring is read from
// start onward, wrapping at its end; start and each step are multiples of 8, so no step
// straddles the wrap) and added to the sum of the blocks before them.
void WindowFoldAvx(const float* window, const float* ring, int32_t start, float* y) {
    constexpr int32_t kRing = 512;
    constexpr int32_t kWidth = 64;
    for (int32_t k = 0; k < kWidth; k += 8) {
        __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(window + k),
                                   _mm256_loadu_ps(ring + ((start + k) & (kRing - 1))));
        for (int32_t j = 1; j < kRing / kWidth; ++j) {
            const int32_t i = kWidth * j + k;
            const __m256 z = _mm256_mul_ps(_mm256_loadu_ps(window + i),
                                           _mm256_loadu_ps(ring + ((start + i) & (kRing - 1))));
            sum = _mm256_add_ps(z, sum);
        }
        _mm256_storeu_ps(y + k, sum);
    }
}

// Four bins per step in double lanes: the same exact squares, the real one rounded to float,
// the sum rounded to double and then to float, as CHxDSP_Imp::PowerSpectrum does per bin.
void PowerSpectrumAvx(const float* z, float* out, int32_t n) {
    for (int32_t k = 0; k < n; k += 4) {
        const __m128 lo = _mm_loadu_ps(z + 2 * k);      // re0 im0 re1 im1
        const __m128 hi = _mm_loadu_ps(z + 2 * k + 4);  // re2 im2 re3 im3
        const __m256d re = _mm256_cvtps_pd(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d im = _mm256_cvtps_pd(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256d realSquare = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(re, re)));
        _mm_storeu_ps(out + k, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(im, im), realSquare)));
    }
}

// mask ? a : b per lane, mask all ones or all zeros. As bit operations rather than a blend:
// GCC 12 turns a blend that feeds a division into one branch per lane.
inline __m256 SelectBits(__m256 mask, __m256 a, __m256 b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

// Eight lines per step, each lane the scalar definition's float operations in its order (no
// FMA in this file), so the results are its bits.
int32_t PredictLinesFloatAvx(const FloatLinePredictionArrays& a, int32_t lines) {
    const int32_t steps = lines / 8;
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    for (int32_t step = 0; step < steps; ++step) {
        const int32_t j = 8 * step;
        const __m256 re = _mm256_loadu_ps(a.re + j);
        const __m256 im = _mm256_loadu_ps(a.im + j);
        const __m256 r =
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im)));
        const __m256 c1 = _mm256_loadu_ps(a.cosine1 + j);
        const __m256 s1 = _mm256_loadu_ps(a.sine1 + j);
        const __m256 c2 = _mm256_loadu_ps(a.cosine2 + j);
        const __m256 s2 = _mm256_loadu_ps(a.sine2 + j);
        const __m256 cd = _mm256_add_ps(_mm256_mul_ps(c1, c2), _mm256_mul_ps(s1, s2));
        const __m256 sd = _mm256_sub_ps(_mm256_mul_ps(s1, c2), _mm256_mul_ps(c1, s2));
        const __m256 rp = _mm256_sub_ps(_mm256_mul_ps(two, _mm256_loadu_ps(a.magnitude1 + j)),
                                        _mm256_loadu_ps(a.magnitude2 + j));
        const __m256 dr = _mm256_sub_ps(
            re, _mm256_mul_ps(rp, _mm256_sub_ps(_mm256_mul_ps(c1, cd), _mm256_mul_ps(s1, sd))));
        const __m256 di = _mm256_sub_ps(
            im, _mm256_mul_ps(rp, _mm256_add_ps(_mm256_mul_ps(s1, cd), _mm256_mul_ps(c1, sd))));
        const __m256 d = _mm256_add_ps(r, _mm256_and_ps(rp, absMask));
        const __m256 distance =
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(di, di)));
        const __m256 hasSum = _mm256_cmp_ps(d, zero, _CMP_GT_OQ);
        _mm256_storeu_ps(a.unpredictability + j,
                         _mm256_div_ps(distance, SelectBits(hasSum, d, one)));
        const __m256 hasMagnitude = _mm256_cmp_ps(r, zero, _CMP_GT_OQ);
        const __m256 inverse = _mm256_div_ps(one, SelectBits(hasMagnitude, r, one));
        _mm256_storeu_ps(a.magnitude2 + j, r);
        _mm256_storeu_ps(a.cosine2 + j, _mm256_add_ps(_mm256_mul_ps(re, inverse),
                                                      _mm256_andnot_ps(hasMagnitude, one)));
        _mm256_storeu_ps(a.sine2 + j, _mm256_mul_ps(im, inverse));
    }
    return 8 * steps;
}

// Eight receivers per step, the rest one by one: each receiver's product and sum are the scalar
// rule's, in its order.
void SpreadMaskerAvx(const float* column, float maskerEnergy, float maskerWeighted, float* energy,
                     float* weighted, int32_t first, int32_t end) {
    const __m256 e = _mm256_set1_ps(maskerEnergy);
    const __m256 w = _mm256_set1_ps(maskerWeighted);
    int32_t b = first;
    for (; b + 8 <= end; b += 8) {
        const __m256 c = _mm256_loadu_ps(column + b);
        _mm256_storeu_ps(energy + b,
                         _mm256_add_ps(_mm256_loadu_ps(energy + b), _mm256_mul_ps(c, e)));
        _mm256_storeu_ps(weighted + b,
                         _mm256_add_ps(_mm256_loadu_ps(weighted + b), _mm256_mul_ps(c, w)));
    }
    for (; b < end; ++b) {
        energy[b] += column[b] * maskerEnergy;
        weighted[b] += column[b] * maskerWeighted;
    }
}

// QuantizePartSse2 four samples to a register: the same operations per sample, the part's
// twelve samples in three steps instead of six.
void QuantizePartAvx(const float* src, double scale, double coeffA, double coeffB, unsigned m,
                     unsigned maxCode, unsigned* dst) {
    constexpr int kGranuleStride = 32;
    constexpr int kPartGranules = 12;
    const __m256d vScale = _mm256_set1_pd(scale);
    const __m256d vA = _mm256_set1_pd(coeffA);
    const __m256d vB = _mm256_set1_pd(coeffB);
    const __m256d vM = _mm256_set1_pd(static_cast<double>(m));
    const __m256d vOne = _mm256_set1_pd(1.0);
    const __m256d vZero = _mm256_setzero_pd();
    const __m256d capNeg = vM;
    const __m256d capDiff = _mm256_set1_pd(static_cast<double>(maxCode) - m + 0.5 - m);
    const __m128i topBit = _mm_set1_epi32(static_cast<int>(m));
    for (int g = 0; g < kPartGranules; g += 4) {
        const float* s = src + g * kGranuleStride;
        unsigned* d = dst + g * kGranuleStride;
        const __m256d x = _mm256_cvtps_pd(
            _mm_set_ps(s[3 * kGranuleStride], s[2 * kGranuleStride], s[kGranuleStride], s[0]));
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(vA, _mm256_div_pd(x, vScale)), vB);
        const __m256d nonNegative = _mm256_cmp_pd(y, vZero, _CMP_GE_OS);
        const __m256d shifted = _mm256_add_pd(y, _mm256_andnot_pd(nonNegative, vOne));
        const __m256d t = _mm256_max_pd(_mm256_mul_pd(shifted, vM), vZero);
        const __m256d cap = _mm256_add_pd(capNeg, _mm256_and_pd(nonNegative, capDiff));
        const __m128i truncated = _mm256_cvttpd_epi32(_mm256_min_pd(t, cap));
        // The four 64-bit masks as 32-bit lanes.
        const __m256 wide = _mm256_castpd_ps(nonNegative);
        const __m128i mask = _mm_castps_si128(_mm_shuffle_ps(
            _mm256_castps256_ps128(wide), _mm256_extractf128_ps(wide, 1), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i code = _mm_add_epi32(truncated, _mm_and_si128(mask, topBit));
        d[0] = static_cast<unsigned>(_mm_cvtsi128_si32(code));
        d[kGranuleStride] = static_cast<unsigned>(_mm_extract_epi32(code, 1));
        d[2 * kGranuleStride] = static_cast<unsigned>(_mm_extract_epi32(code, 2));
        d[3 * kGranuleStride] = static_cast<unsigned>(_mm_extract_epi32(code, 3));
    }
}

}  // namespace HalyxMpEncoder

#endif  // MPENC_HAVE_SSE_KERNEL && __x86_64__
