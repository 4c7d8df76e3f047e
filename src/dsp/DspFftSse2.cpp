// The butterfly stages of the complex FFT in SSE2 double registers (see DspFftSse2.h). This file
// alone is compiled with SSE2 enabled, and its vector code exists in x86-64 builds only, where
// SSE2 is part of the architecture: no processor probe is needed.
#include "dsp/DspFftSse2.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace HalyxMpEncoder {

#if defined(__x86_64__)

namespace {

// tr + i ti = w * b for one complex value b = (bre, bim) held as doubles, with w given as
// (wr, wr) and (-wi, wi): (wr bre + (-wi) bim, wr bim + wi bre), which is the scalar
// (wr bre - wi bim, wr bim + wi bre) rounding for rounding (x + (-y) is x - y).
inline __m128d Twiddle(__m128d b, __m128d wr, __m128d wi) {
    return _mm_add_pd(_mm_mul_pd(wr, b), _mm_mul_pd(wi, _mm_shuffle_pd(b, b, 1)));
}

}  // namespace

void RunButterfliesSse2(float* data, std::size_t n, const double* twiddles) {
    const double* tw = twiddles;
    for (std::size_t le = 1; le < n; le *= 2) {
        if (le == 1) {
            // One butterfly per group: a and b are neighbours, (are, aim, bre, bim).
            const __m128d wr = _mm_loadu_pd(tw);
            const __m128d wi = _mm_loadu_pd(tw + 2);
            for (std::size_t group = 0; group < n; group += 2) {
                float* a = data + 2 * group;
                const __m128 ab = _mm_loadu_ps(a);
                const __m128 t = _mm_cvtpd_ps(Twiddle(_mm_cvtps_pd(_mm_movehl_ps(ab, ab)), wr, wi));
                // Lanes 0 and 1: a + t for a, a - t for b; t is rounded to float first.
                _mm_storeu_ps(a, _mm_movelh_ps(_mm_add_ps(ab, t), _mm_sub_ps(ab, t)));
            }
        } else {
            // Two butterflies (twiddles j and j + 1) per step.
            for (std::size_t group = 0; group < n; group += 2 * le) {
                float* a = data + 2 * group;
                float* b = a + 2 * le;
                const double* w = tw;
                for (std::size_t j = 0; j < le; j += 2, w += 8) {
                    const __m128 bv = _mm_loadu_ps(b + 2 * j);
                    const __m128d t0 =
                        Twiddle(_mm_cvtps_pd(bv), _mm_loadu_pd(w), _mm_loadu_pd(w + 4));
                    const __m128d t1 = Twiddle(_mm_cvtps_pd(_mm_movehl_ps(bv, bv)),
                                               _mm_loadu_pd(w + 2), _mm_loadu_pd(w + 6));
                    const __m128 t = _mm_movelh_ps(_mm_cvtpd_ps(t0), _mm_cvtpd_ps(t1));
                    const __m128 av = _mm_loadu_ps(a + 2 * j);
                    _mm_storeu_ps(b + 2 * j, _mm_sub_ps(av, t));
                    _mm_storeu_ps(a + 2 * j, _mm_add_ps(av, t));
                }
            }
        }
        tw += 4 * le;
    }
}

namespace {

// A double product rounded to float and widened back (exact), as the named floats of the
// scalar step hold it.
inline __m128d RoundedToFloat(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

}  // namespace

int SeparateBinPairsSse2(float* data, int n, const double* wr, const double* wi, double c1,
                         double c2, int first) {
    const int middle = n / 4;
    const __m128d c1v = _mm_set1_pd(c1);
    const __m128d c2v = _mm_set1_pd(c2);
    const __m128d minusC2 = _mm_set1_pd(-c2);
    int i = first;
    // Bins i, i + 1 and their mirrors n/2 - i, n/2 - i - 1 are four different bins.
    for (; i + 1 < middle; i += 2) {
        float* binI = data + 2 * i;
        float* binMirror = data + (n - 2 * i - 2);  // bin n/2 - i - 1, then bin n/2 - i
        const __m128 a = _mm_loadu_ps(binI);        // ar_i ai_i ar_i+1 ai_i+1
        const __m128 b = _mm_loadu_ps(binMirror);   // br_i+1 bi_i+1 br_i bi_i
        const __m128d ar = _mm_cvtps_pd(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128d ai = _mm_cvtps_pd(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128d br = _mm_cvtps_pd(_mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 2, 0, 2)));
        const __m128d bi = _mm_cvtps_pd(_mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 3, 1, 3)));
        const __m128d h1r = RoundedToFloat(_mm_mul_pd(c1v, _mm_add_pd(ar, br)));
        const __m128d h1i = RoundedToFloat(_mm_mul_pd(c1v, _mm_sub_pd(ai, bi)));
        const __m128d h2r = RoundedToFloat(_mm_mul_pd(minusC2, _mm_add_pd(ai, bi)));
        const __m128d h2i = RoundedToFloat(_mm_mul_pd(c2v, _mm_sub_pd(ar, br)));
        const __m128d wrf = _mm_loadu_pd(wr + i);
        const __m128d wif = _mm_loadu_pd(wi + i);
        const __m128d wrh2r = _mm_mul_pd(wrf, h2r);
        const __m128d wih2i = _mm_mul_pd(wif, h2i);
        const __m128d wrh2i = _mm_mul_pd(wrf, h2i);
        const __m128d wih2r = _mm_mul_pd(wif, h2r);
        const __m128 outRe = _mm_cvtpd_ps(_mm_sub_pd(_mm_add_pd(h1r, wrh2r), wih2i));
        const __m128 outIm = _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(h1i, wrh2i), wih2r));
        const __m128 mirRe = _mm_cvtpd_ps(_mm_add_pd(_mm_sub_pd(h1r, wrh2r), wih2i));
        const __m128 mirIm = _mm_cvtpd_ps(_mm_add_pd(_mm_sub_pd(wrh2i, h1i), wih2r));
        _mm_storeu_ps(binI, _mm_unpacklo_ps(outRe, outIm));
        const __m128 mirror = _mm_unpacklo_ps(mirRe, mirIm);  // bin n/2 - i, then n/2 - i - 1
        _mm_storeu_ps(binMirror, _mm_shuffle_ps(mirror, mirror, _MM_SHUFFLE(1, 0, 3, 2)));
    }
    return i;
}

#endif

}  // namespace HalyxMpEncoder
