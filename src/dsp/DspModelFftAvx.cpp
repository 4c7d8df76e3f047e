// The improved model's transform compiled for AVX registers (x86-64 builds): the loops of
// DspModelFftBody.h, eight floats a step, each lane the portable form's operations; the
// windowed samples' loop in a form of its own, which the compiler did not find.
#include "dsp/DspModelFft.h"

#if defined(MPENC_HAVE_SSE_KERNEL) && defined(__x86_64__)

#include <immintrin.h>

#include "dsp/DspModelFftBody.h"

namespace HalyxMpEncoder {

namespace {
struct AvxIsa {};
}  // namespace

// Sixteen samples a step: each 32-bit lane of a load holds an even sample in its low half and
// the odd one after it in its high half, so shifts sign-extend each (the arithmetic shift of
// the lane its odd sample, the shifts left and back its even one); the conversion of a short
// is exact, and each product is one float multiplication, as in the loop it replaces.
template <>
void WindowedPairs<AvxIsa>(const short* __restrict pcm, const float* __restrict window,
                           float* __restrict xr, float* __restrict xi) {
    constexpr int n = ModelFftTables::kComplex;
    static_assert(n % 8 == 0, "whole steps");
    for (int p = 0; p < n; p += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + 2 * p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + 2 * p + 8));
        const __m128i evenA = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        const __m128i evenB = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        const __m256 even =
            _mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(evenA), evenB, 1));
        const __m256 odd = _mm256_cvtepi32_ps(_mm256_insertf128_si256(
            _mm256_castsi128_si256(_mm_srai_epi32(a, 16)), _mm_srai_epi32(b, 16), 1));
        _mm256_storeu_ps(xr + p, _mm256_mul_ps(even, _mm256_loadu_ps(window + p)));
        _mm256_storeu_ps(xi + p, _mm256_mul_ps(odd, _mm256_loadu_ps(window + n + p)));
    }
}

void ModelRealFftAvx(const ModelFftTables& tables, const short* pcm, const float* window, float* re,
                     float* im, float* energy, float* scratch) {
    ModelRealFftBody<AvxIsa>(tables, pcm, window, re, im, energy, scratch);
}

}  // namespace HalyxMpEncoder

#endif  // MPENC_HAVE_SSE_KERNEL && __x86_64__
