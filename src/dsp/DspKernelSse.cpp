// CHxDSP_SSE. This file alone is compiled with SSE enabled; its code runs only once the probe
// has found SSE. Every array is processed in three pieces: up to three scalar elements until
// the written array reaches a 16-byte boundary, packed groups of four, and a scalar tail.
#include "dsp/DspKernelSse.h"

#if defined(MPENC_HAVE_SSE_KERNEL)

#if !defined(__SSE__)
#error "DspKernelSse.cpp must be compiled with SSE enabled"
#endif

#include <xmmintrin.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "dsp/CpuFeatures.h"

namespace HalyxMpEncoder {

namespace {

// Elements before the first one of p on a 16-byte boundary (0 .. 3; p is float-aligned).
int32_t ElementsToAlignment(const float* p) {
    const auto misalignment = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) & 15u);
    return static_cast<int32_t>(((16u - misalignment) & 15u) / 4u);
}

// The three pieces of an SSE loop over n >= kMinVectorLength elements of the array p.
struct Split {
    int32_t head;    // scalar elements before the first aligned group
    int32_t groups;  // groups of four
    int32_t tail;    // scalar elements after them
};

Split SplitFor(const float* p, int32_t n) {
    Split s{};
    s.head = ElementsToAlignment(p);
    s.groups = (n - s.head) / 4;
    s.tail = (n - s.head) - 4 * s.groups;
    return s;
}

// Thin wrappers so that each loop reads like its scalar version.
inline __m128 LoadAligned(const float* p) { return _mm_load_ps(p); }
inline __m128 LoadAny(const float* p) { return _mm_loadu_ps(p); }
inline void StoreAligned(float* p, __m128 x) { _mm_store_ps(p, x); }

// The packed body runs four groups per pass, each group loaded, combined and stored before the
// next one is read, so the results (and the effect of overlapping arrays) are those of one
// group at a time. A pass of one group is too short a loop: its speed then depends on where the
// linker happens to place it (a loop straddling a 64-byte fetch boundary runs at half speed on
// some processors), which made these loops twice as slow as the compiler's own vectorised
// portable loops. The head and tail loops are bounded by 3 so that the compiler does not
// vectorise them again.
constexpr int32_t kGroupsPerPass = 4;
constexpr int32_t kMaxScalarElements = 3;

// v[i] = op(v[i]) over n elements: scalar head and tail, packed body aligned on v.
template <typename ScalarOp, typename PackedOp>
void ScalarLoop(float* v, int32_t n, ScalarOp scalar, PackedOp packed) {
    const Split s = SplitFor(v, n);
    for (int32_t i = 0; i < s.head && i < kMaxScalarElements; ++i) v[i] = scalar(v[i]);
    float* p = v + s.head;
    int32_t g = s.groups;
    for (; g >= kGroupsPerPass; g -= kGroupsPerPass, p += 4 * kGroupsPerPass) {
        StoreAligned(p, packed(LoadAligned(p)));
        StoreAligned(p + 4, packed(LoadAligned(p + 4)));
        StoreAligned(p + 8, packed(LoadAligned(p + 8)));
        StoreAligned(p + 12, packed(LoadAligned(p + 12)));
    }
    for (; g > 0; --g, p += 4) StoreAligned(p, packed(LoadAligned(p)));
    for (int32_t t = 0; t < s.tail && t < kMaxScalarElements; ++t) p[t] = scalar(p[t]);
}

// dst[i] = op(src[i], dst[i]): aligned on dst, src read from any address.
template <typename ScalarOp, typename PackedOp>
void VectorLoop(const float* src, float* dst, int32_t n, ScalarOp scalar, PackedOp packed) {
    const Split s = SplitFor(dst, n);
    for (int32_t i = 0; i < s.head && i < kMaxScalarElements; ++i) {
        dst[i] = scalar(src[i], dst[i]);
    }
    const float* q = src + s.head;
    float* p = dst + s.head;
    int32_t g = s.groups;
    for (; g >= kGroupsPerPass;
         g -= kGroupsPerPass, p += 4 * kGroupsPerPass, q += 4 * kGroupsPerPass) {
        StoreAligned(p, packed(LoadAny(q), LoadAligned(p)));
        StoreAligned(p + 4, packed(LoadAny(q + 4), LoadAligned(p + 4)));
        StoreAligned(p + 8, packed(LoadAny(q + 8), LoadAligned(p + 8)));
        StoreAligned(p + 12, packed(LoadAny(q + 12), LoadAligned(p + 12)));
    }
    for (; g > 0; --g, p += 4, q += 4) StoreAligned(p, packed(LoadAny(q), LoadAligned(p)));
    for (int32_t t = 0; t < s.tail && t < kMaxScalarElements; ++t) p[t] = scalar(q[t], p[t]);
}

// One step of the portable running sum: the product is exact in double, the sum rounded once.
inline float AccumulateExact(float s, float a, float b) {
    return static_cast<float>(static_cast<double>(s) +
                              static_cast<double>(a) * static_cast<double>(b));
}

}  // namespace

CHxDSP_SSE::CHxDSP_SSE() {
#if defined(__x86_64__)
    const CpuFeatures features = DetectCpuFeatures();
    batchedDot_ =
        features.avx512 ? BatchedDotAvx512 : (features.avx ? BatchedDotAvx : BatchedDotSse);
#else
    batchedDot_ = nullptr;
#endif
}

void CHxDSP_SSE::AddScalar(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    if (n < kMinVectorLength) {
        CHxDSP_Imp::AddScalar(x, v, n);
        return;
    }
    const __m128 xs = _mm_set1_ps(x);
    ScalarLoop(
        v, n, [x](float e) { return static_cast<float>(x + e); },
        [xs](__m128 e) { return _mm_add_ps(xs, e); });
}

void CHxDSP_SSE::SubtractScalar(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    if (n < kMinVectorLength) {
        CHxDSP_Imp::SubtractScalar(x, v, n);
        return;
    }
    const __m128 xs = _mm_set1_ps(x);
    ScalarLoop(
        v, n, [x](float e) { return static_cast<float>(e - x); },
        [xs](__m128 e) { return _mm_sub_ps(e, xs); });
}

void CHxDSP_SSE::ScaleVector(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    if (n < kMinVectorLength) {
        CHxDSP_Imp::ScaleVector(x, v, n);
        return;
    }
    const __m128 xs = _mm_set1_ps(x);
    ScalarLoop(
        v, n, [x](float e) { return static_cast<float>(x * e); },
        [xs](__m128 e) { return _mm_mul_ps(xs, e); });
}

void CHxDSP_SSE::AddVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    if (n < kMinVectorLength) {
        CHxDSP_Imp::AddVector(src, dst, n);
        return;
    }
    VectorLoop(
        src, dst, n, [](float s, float d) { return static_cast<float>(s + d); },
        [](__m128 s, __m128 d) { return _mm_add_ps(s, d); });
}

void CHxDSP_SSE::SubtractVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    if (n < kMinVectorLength) {
        CHxDSP_Imp::SubtractVector(src, dst, n);
        return;
    }
    VectorLoop(
        src, dst, n, [](float s, float d) { return static_cast<float>(d - s); },
        [](__m128 s, __m128 d) { return _mm_sub_ps(d, s); });
}

void CHxDSP_SSE::MultiplyVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    if (n < kMinVectorLength) {
        CHxDSP_Imp::MultiplyVector(src, dst, n);
        return;
    }
    VectorLoop(
        src, dst, n, [](float s, float d) { return static_cast<float>(s * d); },
        [](__m128 s, __m128 d) { return _mm_mul_ps(s, d); });
}

float CHxDSP_SSE::DotProduct(const float* a, const float* b, int32_t n) {
    if (a == nullptr || b == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return 0.0f;
    }
    if (n < kMinVectorLength) return CHxDSP_Imp::DotProduct(a, b, n);

    // The head is aligned on a, the operand whose alignment decides the lanes: equal data at
    // differently aligned addresses may round differently.
    const Split sp = SplitFor(a, n);
    int32_t i = 0;
    float s = 0.0f;
    for (; i < sp.head; ++i) s = AccumulateExact(s, a[i], b[i]);

    // Lane j sums elements head + 4g + j; products are rounded to float before each addition.
    __m128 lanes = _mm_setzero_ps();
    for (int32_t g = 0; g < sp.groups; ++g, i += 4) {
        lanes = _mm_add_ps(lanes, _mm_mul_ps(LoadAligned(a + i), LoadAny(b + i)));
    }
    alignas(16) float lane[4];
    StoreAligned(lane, lanes);
    // Lanes and head sum are combined in double in exactly this order, then rounded once. Each
    // partial sum is a named double so that an x87 build rounds it to double as well.
    const double sum01 = static_cast<double>(lane[1]) + static_cast<double>(lane[0]);
    const double sum012 = sum01 + static_cast<double>(lane[2]);
    const double sum0123 = sum012 + static_cast<double>(lane[3]);
    s = static_cast<float>(sum0123 + static_cast<double>(s));

    for (; i < n; ++i) s = AccumulateExact(s, a[i], b[i]);
    return s;
}

#if defined(__x86_64__)

namespace {

// One element of two rows after the lanes: the running sum rounded to float after each step,
// held widened to double (exact) between steps.
inline __m128d AccumulateExactPair(__m128d sums, __m128d elements, double x) {
    const __m128d s = _mm_add_pd(sums, _mm_mul_pd(elements, _mm_set1_pd(x)));
    return _mm_cvtps_pd(_mm_cvtpd_ps(s));
}

// Rows r and r + 1 (half 0) or r + 2 and r + 3 (half 1) of a quad whose four lanes are done:
// the lanes combined in double as DotProduct combines them, then the scalar tail.
inline __m128 FinishPair(const __m128 (&lanes)[4], int half, const float* columns, int32_t rows,
                         int32_t r, int32_t firstTail, int32_t n, const float* x) {
    __m128d d[4];
    for (int j = 0; j < 4; ++j) {
        d[j] = _mm_cvtps_pd(half == 0 ? lanes[j] : _mm_movehl_ps(lanes[j], lanes[j]));
    }
    const __m128d sum01 = _mm_add_pd(d[1], d[0]);
    const __m128d sum012 = _mm_add_pd(sum01, d[2]);
    const __m128d sum0123 = _mm_add_pd(sum012, d[3]);
    // + the head's sum, 0.0f for an aligned row (it turns a sum of -0 into +0).
    __m128d s = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(sum0123, _mm_setzero_pd())));
    for (int32_t k = firstTail; k < n; ++k) {
        const float* c =
            columns + static_cast<size_t>(k) * static_cast<size_t>(rows) + r + 2 * half;
        const __m128d elements =
            _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(c))));
        s = AccumulateExactPair(s, elements, static_cast<double>(x[k]));
    }
    return _mm_cvtpd_ps(s);
}

}  // namespace

// Eight rows per pass: lane j of each row sums its elements 4g + j in float, as the packed
// loop of DotProduct does with the row's first element aligned (no head).
void BatchedDotSse(const float* columns, int32_t rows, int32_t n, const float* x, float* out) {
    if (n < CHxDSP_SSE::kMinVectorLength) {
        BatchedDotPortable(columns, rows, n, x, out);
        return;
    }
    const int32_t groups = n / 4;
    const size_t stride = static_cast<size_t>(rows);
    for (int32_t r = 0; r < rows; r += 8) {
        __m128 low[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        __m128 high[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        const float* c = columns + r;
        for (int32_t g = 0; g < groups; ++g) {
            for (int j = 0; j < 4; ++j) {
                const int32_t k = 4 * g + j;
                const __m128 xk = _mm_set1_ps(x[k]);
                const float* ck = c + static_cast<size_t>(k) * stride;
                low[j] = _mm_add_ps(low[j], _mm_mul_ps(LoadAligned(ck), xk));
                high[j] = _mm_add_ps(high[j], _mm_mul_ps(LoadAligned(ck + 4), xk));
            }
        }
        const int32_t firstTail = 4 * groups;
        const __m128 r01 = FinishPair(low, 0, columns, rows, r, firstTail, n, x);
        const __m128 r23 = FinishPair(low, 1, columns, rows, r, firstTail, n, x);
        const __m128 r45 = FinishPair(high, 0, columns, rows, r + 4, firstTail, n, x);
        const __m128 r67 = FinishPair(high, 1, columns, rows, r + 4, firstTail, n, x);
        _mm_storeu_ps(out + r, _mm_movelh_ps(r01, r23));
        _mm_storeu_ps(out + r + 4, _mm_movelh_ps(r45, r67));
    }
}

#endif  // __x86_64__

}  // namespace HalyxMpEncoder

#endif  // MPENC_HAVE_SSE_KERNEL
