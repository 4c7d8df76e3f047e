// Model 2's line prediction in SSE2 (see DspLinePrediction.h). This file alone is compiled with
// SSE2 enabled, and its vector code exists in x86-64 builds only, where SSE2 is part of the
// architecture.
#include "dsp/DspLinePrediction.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace HalyxMpEncoder {

#if defined(__x86_64__)

namespace {

// where ? a : b, lane by lane.
inline __m128d Select(__m128d where, __m128d a, __m128d b) {
    return _mm_or_pd(_mm_and_pd(where, a), _mm_andnot_pd(where, b));
}

}  // namespace

int32_t PredictLinesSse2(const LinePredictionArrays& a, int32_t lines) {
    const int32_t pairs = lines / 2;
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    for (int32_t p = 0; p < pairs; ++p) {
        const int32_t j = 2 * p;
        // Bins j and j + 1: (re0, im0, re1, im1) into (re0, re1) and (im0, im1).
        const __m128 bins = _mm_loadu_ps(a.bins + 2 * j);
        const __m128 reFloats = _mm_shuffle_ps(bins, bins, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 imFloats = _mm_shuffle_ps(bins, bins, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128d re = _mm_cvtps_pd(reFloats);
        const __m128d im = _mm_cvtps_pd(imFloats);
        const __m128d energy =
            _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a.energy + j))));

        const __m128d m1 = _mm_loadu_pd(a.magnitude1 + j);
        const __m128d c1 = _mm_loadu_pd(a.cosine1 + j);
        const __m128d s1 = _mm_loadu_pd(a.sine1 + j);
        const __m128d m2 = _mm_loadu_pd(a.magnitude2 + j);
        const __m128d c2 = _mm_loadu_pd(a.cosine2 + j);
        const __m128d s2 = _mm_loadu_pd(a.sine2 + j);

        const __m128d predictedMagnitude = _mm_sub_pd(_mm_mul_pd(two, m1), m2);
        const __m128d cd = _mm_add_pd(_mm_mul_pd(c1, c2), _mm_mul_pd(s1, s2));
        const __m128d sd = _mm_sub_pd(_mm_mul_pd(s1, c2), _mm_mul_pd(c1, s2));
        const __m128d predictedRe =
            _mm_mul_pd(predictedMagnitude, _mm_sub_pd(_mm_mul_pd(c1, cd), _mm_mul_pd(s1, sd)));
        const __m128d predictedIm =
            _mm_mul_pd(predictedMagnitude, _mm_add_pd(_mm_mul_pd(s1, cd), _mm_mul_pd(c1, sd)));

        const __m128d magnitude = _mm_sqrt_pd(energy);
        const __m128d hasMagnitude = _mm_cmpgt_pd(magnitude, zero);
        const __m128d magnitudeDivisor = Select(hasMagnitude, magnitude, one);
        const __m128d cosine = _mm_div_pd(re, magnitudeDivisor);
        const __m128d sine = _mm_div_pd(im, magnitudeDivisor);
        _mm_storeu_pd(a.magnitude2 + j, magnitude);
        _mm_storeu_pd(a.cosine2 + j, Select(hasMagnitude, cosine, one));
        _mm_storeu_pd(a.sine2 + j, Select(hasMagnitude, sine, zero));

        const __m128d d = _mm_add_pd(magnitude, _mm_and_pd(predictedMagnitude, absMask));
        const __m128d hasSum = _mm_cmpneq_pd(d, zero);
        const __m128d dr = _mm_sub_pd(predictedRe, re);
        const __m128d di = _mm_sub_pd(predictedIm, im);
        const __m128d sumDivisor = Select(hasSum, d, one);
        const __m128d quotient =
            _mm_div_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dr, dr), _mm_mul_pd(di, di))), sumDivisor);
        // 0 where the sum was 0, then rounded to float: 0.0 rounds to 0.0f, so this is the
        // scalar step's choice between the rounded quotient and 0.0f.
        const __m128 u = _mm_cvtpd_ps(Select(hasSum, quotient, zero));
        _mm_store_sd(reinterpret_cast<double*>(a.unpredictability + j), _mm_castps_pd(u));
    }
    return 2 * pairs;
}

#endif

}  // namespace HalyxMpEncoder
