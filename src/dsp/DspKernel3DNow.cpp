// CHxDSP_3DNow. This file alone is compiled with 3DNow! enabled; its code runs only once the
// probe has found 3DNow!.
//
// The 3DNow! registers are the x87 registers. Inside an MMX section no float may pass through
// the x87 unit, so every float enters and leaves as its 32-bit pattern (movd), and each
// operation ends with FEMMS, after which a compiler barrier keeps any x87 load or store from
// being moved into the section.
#include "dsp/DspKernel3DNow.h"

#if defined(MPENC_HAVE_3DNOW_KERNEL)

#if !defined(__3dNOW__)
#error "DspKernel3DNow.cpp must be compiled with 3DNow! enabled"
#endif

#include <mm3dnow.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/RsqrtRefine.h"

namespace HalyxMpEncoder {

namespace {

// Two floats at any 4-byte-aligned address; MOVQ does not need 8-byte alignment.
typedef int UnalignedPair __attribute__((__vector_size__(8), __may_alias__, __aligned__(4)));

inline __m64 LoadPair(const float* p) {
    return reinterpret_cast<__m64>(*reinterpret_cast<const UnalignedPair*>(p));
}
inline void StorePair(float* p, __m64 x) {
    *reinterpret_cast<UnalignedPair*>(p) = reinterpret_cast<UnalignedPair>(x);
}
// One float into the low lane, zero in the high lane.
inline __m64 LoadOne(const float* p) {
    int32_t bits;
    std::memcpy(&bits, p, sizeof bits);
    return _mm_cvtsi32_si64(bits);
}
inline void StoreOne(float* p, __m64 x) {
    const int32_t bits = _mm_cvtsi64_si32(x);
    std::memcpy(p, &bits, sizeof bits);
}
inline __m64 Broadcast(float x) {
    int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return _mm_set1_pi32(bits);
}
inline void Prefetch(const float* p) { _m_prefetch(const_cast<float*>(p)); }

// Leaves the MMX state so that the x87 unit can be used again. The barrier stops the compiler
// from moving memory accesses (and so x87 loads of the results) to before the switch.
inline void EndMmx() {
    _m_femms();
    __asm__ __volatile__("" ::: "memory");
}

// Read-ahead distance of the prefetch hints: two 32-byte blocks.
constexpr int32_t kPrefetchFloats = 16;

// v[i] = op(v[i]): element 0 alone when n is odd, then pairs.
template <typename Op>
void ScalarPairs(float* v, int32_t n, Op op) {
    int32_t i = 0;
    if (n & 1) {
        StoreOne(v, op(LoadOne(v)));
        i = 1;
    }
    for (; i < n; i += 2) {
        if (i + kPrefetchFloats < n) Prefetch(v + i + kPrefetchFloats);
        StorePair(v + i, op(LoadPair(v + i)));
    }
    EndMmx();
}

// dst[i] = op(src[i], dst[i]): one element if bit 0 of n is set, two if bit 1 is, four if
// bit 2 is, then blocks of eight.
template <typename Op>
void VectorBlocks(const float* src, float* dst, int32_t n, Op op) {
    int32_t i = 0;
    if (n & 1) {
        StoreOne(dst, op(LoadOne(src), LoadOne(dst)));
        i = 1;
    }
    if (n & 2) {
        StorePair(dst + i, op(LoadPair(src + i), LoadPair(dst + i)));
        i += 2;
    }
    if (n & 4) {
        StorePair(dst + i, op(LoadPair(src + i), LoadPair(dst + i)));
        StorePair(dst + i + 2, op(LoadPair(src + i + 2), LoadPair(dst + i + 2)));
        i += 4;
    }
    for (; i < n; i += 8) {
        if (i + kPrefetchFloats < n) {
            Prefetch(src + i + kPrefetchFloats);
            Prefetch(dst + i + kPrefetchFloats);
        }
        const __m64 r0 = op(LoadPair(src + i), LoadPair(dst + i));
        const __m64 r1 = op(LoadPair(src + i + 2), LoadPair(dst + i + 2));
        const __m64 r2 = op(LoadPair(src + i + 4), LoadPair(dst + i + 4));
        const __m64 r3 = op(LoadPair(src + i + 6), LoadPair(dst + i + 6));
        StorePair(dst + i, r0);
        StorePair(dst + i + 2, r1);
        StorePair(dst + i + 4, r2);
        StorePair(dst + i + 6, r3);
    }
    EndMmx();
}

// The unit's operations for the Newton-Raphson step (see RsqrtRefine.h).
struct Ops3DNow {
    using Value = __m64;
    static __m64 Multiply(__m64 a, __m64 b) { return _m_pfmul(a, b); }
    static __m64 RsqrtStep1(__m64 x, __m64 squared) { return _m_pfrsqit1(x, squared); }
    static __m64 RecipStep2(__m64 step, __m64 estimate) { return _m_pfrcpit2(step, estimate); }
};

// Squared magnitudes of complex elements k and k + 1 (re^2 + im^2 in single precision).
inline __m64 SquaredPair(const float* z) {
    const __m64 p0 = LoadPair(z);
    const __m64 p1 = LoadPair(z + 2);
    return _m_pfacc(_m_pfmul(p0, p0), _m_pfmul(p1, p1));
}
// The same for one element, in the low lane.
inline __m64 SquaredOne(const float* z) {
    const __m64 p = LoadPair(z);
    const __m64 sq = _m_pfmul(p, p);
    return _m_pfacc(sq, sq);
}

// x * (estimate of 1 / sqrt(x)) in both lanes. PFRSQRT reads only the low lane, so the high
// lane gets its own estimate. A zero x gives 0: the hardware's estimate for 0 is finite, but
// an emulated one may be infinite, and 0 * infinity would not be a magnitude.
template <bool kRefine>
inline __m64 MagnitudeOfSquares(__m64 x) {
    const __m64 estLow = _m_pfrsqrt(x);
    const __m64 estHigh = _m_pfrsqrt(_mm_unpackhi_pi32(x, x));
    __m64 estimate = _mm_unpacklo_pi32(estLow, estHigh);
    if (kRefine) estimate = RefineReciprocalSqrt<Ops3DNow>(x, estimate);
    const __m64 positive = _m_pfcmpgt(x, _mm_setzero_si64());
    return _mm_and_si64(_m_pfmul(x, estimate), positive);
}

template <bool kRefine>
void MagnitudeLoop(const float* z, float* out, int32_t n) {
    int32_t k = 0;
    for (; k + 1 < n; k += 2) {
        if (2 * (k + kPrefetchFloats) < 2 * n) Prefetch(z + 2 * (k + kPrefetchFloats));
        StorePair(out + k, MagnitudeOfSquares<kRefine>(SquaredPair(z + 2 * k)));
    }
    if (k < n) StoreOne(out + k, MagnitudeOfSquares<kRefine>(SquaredOne(z + 2 * k)));
    EndMmx();
}

}  // namespace

void CHxDSP_3DNow::AddScalar(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    const __m64 xs = Broadcast(x);
    ScalarPairs(v, n, [xs](__m64 e) { return _m_pfadd(xs, e); });
}

void CHxDSP_3DNow::SubtractScalar(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    const __m64 xs = Broadcast(x);
    ScalarPairs(v, n, [xs](__m64 e) { return _m_pfsub(e, xs); });
}

void CHxDSP_3DNow::ScaleVector(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    const __m64 xs = Broadcast(x);
    ScalarPairs(v, n, [xs](__m64 e) { return _m_pfmul(xs, e); });
}

void CHxDSP_3DNow::AddVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    VectorBlocks(src, dst, n, [](__m64 s, __m64 d) { return _m_pfadd(s, d); });
}

void CHxDSP_3DNow::SubtractVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    VectorBlocks(src, dst, n, [](__m64 s, __m64 d) { return _m_pfsub(d, s); });
}

void CHxDSP_3DNow::MultiplyVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    VectorBlocks(src, dst, n, [](__m64 s, __m64 d) { return _m_pfmul(s, d); });
}

float CHxDSP_3DNow::DotProduct(const float* a, const float* b, int32_t n) {
    if (a == nullptr || b == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return 0.0f;
    }
    // Two lanes: P0 sums the even positions of each pair, P1 the odd ones.
    __m64 p = _mm_setzero_si64();
    int32_t i = 0;
    if (n & 1) {
        p = _m_pfmul(LoadOne(a), LoadOne(b));  // (a0 * b0, 0)
        i = 1;
    }
    if (n & 2) {
        p = _m_pfadd(p, _m_pfmul(LoadPair(a + i), LoadPair(b + i)));
        i += 2;
    }
    if (n & 4) {
        p = _m_pfadd(p, _m_pfmul(LoadPair(a + i), LoadPair(b + i)));
        p = _m_pfadd(p, _m_pfmul(LoadPair(a + i + 2), LoadPair(b + i + 2)));
        i += 4;
    }
    for (; i < n; i += 8) {
        if (i + kPrefetchFloats < n) {
            Prefetch(a + i + kPrefetchFloats);
            Prefetch(b + i + kPrefetchFloats);
        }
        const __m64 q0 = _m_pfmul(LoadPair(a + i), LoadPair(b + i));
        const __m64 q1 = _m_pfmul(LoadPair(a + i + 2), LoadPair(b + i + 2));
        const __m64 q2 = _m_pfmul(LoadPair(a + i + 4), LoadPair(b + i + 4));
        const __m64 q3 = _m_pfmul(LoadPair(a + i + 6), LoadPair(b + i + 6));
        p = _m_pfadd(p, _m_pfadd(q0, q1));
        p = _m_pfadd(p, _m_pfadd(q2, q3));
    }
    float result;
    StoreOne(&result, _m_pfacc(p, p));  // P0 + P1
    EndMmx();
    return result;
}

void CHxDSP_3DNow::Magnitude(const float* z, float* out, int32_t n) {
    if (z == nullptr || out == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    MagnitudeLoop<true>(z, out, n);
}

void CHxDSP_3DNow::MagnitudeApprox(const float* z, float* out, int32_t n) {
    if (z == nullptr || out == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    MagnitudeLoop<false>(z, out, n);
}

void CHxDSP_3DNow::PowerSpectrum(const float* z, float* out, int32_t n) {
    if (z == nullptr || out == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    int32_t k = 0;
    for (; k + 1 < n; k += 2) {
        if (k + kPrefetchFloats < n) Prefetch(z + 2 * (k + kPrefetchFloats));
        StorePair(out + k, SquaredPair(z + 2 * k));
    }
    if (k < n) StoreOne(out + k, SquaredOne(z + 2 * k));
    EndMmx();
}

void CHxDSP_3DNow::ComplexFft(float* data, int32_t m, int32_t direction) {
    if (!BeginComplexFft(data, m)) return;
    // Bit reversal: each complex value moves as one 8-byte unit.
    if (swapPairCount_ > 0) {
        for (int32_t p = 0; p < swapPairCount_; ++p) {
            float* x = data + 2 * static_cast<size_t>(swapPairs_[2 * p]);
            float* y = data + 2 * static_cast<size_t>(swapPairs_[2 * p + 1]);
            const __m64 vx = LoadPair(x);
            const __m64 vy = LoadPair(y);
            StorePair(x, vy);
            StorePair(y, vx);
        }
        EndMmx();
    }
    // The butterflies are the portable kernel's, so the results are identical to it.
    RunButterflies(data, m, direction);
}

}  // namespace HalyxMpEncoder

#endif  // MPENC_HAVE_3DNOW_KERNEL
