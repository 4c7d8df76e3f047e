// CHxDSP_Imp: every kernel operation except the Fourier transforms (DspFft.cpp), in plain scalar
// arithmetic. Each rounding to single precision is written as an explicit static_cast<float>, and
// every intermediate said to be "in double" is formed from operands first widened to double, so
// that a build whose floating-point unit evaluates in extended precision (32-bit x87) still
// rounds at exactly these points.
#include "dsp/DspKernelPortable.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "dsp/CpuFeatures.h"

namespace HalyxMpEncoder {

namespace {

// 2*pi as the double the window recurrences start from.
constexpr double kTwoPi = 6.283185307179586;

// Largest byte count an allocator hands out: sizes must fit in 32 bits.
constexpr uint64_t kMaxAllocationBytes = 0xFFFFFFFFu;

}  // namespace

CHxDSP_Imp::CHxDSP_Imp() {
#if defined(__i386__) && !defined(__SSE2_MATH__)
    // Double arithmetic on the x87 unit: DotProduct rounds where its named variables say, and
    // a loop of another shape would round elsewhere, so there is no batched form.
    batchedDot_ = nullptr;
#elif defined(MPENC_HAVE_SSE_KERNEL) && defined(__x86_64__)
    const CpuFeatures features = DetectCpuFeatures();
    const bool avx = features.avx;
    batchedDot_ = avx ? BatchedDotPortableAvx : BatchedDotPortable;
    vectorButterflies_ = avx ? RunButterfliesAvx : RunButterfliesSse2;
    linePrediction_ = avx ? PredictLinesAvx : PredictLinesSse2;
    multiplyFloats_ = avx ? MultiplyFloatsAvx : nullptr;
    foldBlocks_ = avx ? FoldBlocksAvx : nullptr;
    windowFold_ = avx ? WindowFoldAvx : nullptr;
    powerSpectrum_ = avx ? PowerSpectrumAvx : nullptr;
    separateBinPairs_ = avx ? SeparateBinPairsAvx : SeparateBinPairsSse2;
    if (features.avx512) {
        // The 512-bit forms, each the bits of the AVX form it replaces.
        batchedDot_ = BatchedDotPortableAvx512;
        vectorButterflies_ = RunButterfliesAvx512;
        linePrediction_ = PredictLinesAvx512;
        windowFold_ = WindowFoldAvx512;
        powerSpectrum_ = PowerSpectrumAvx512;
        separateBinPairs_ = SeparateBinPairsAvx512;
    }
#else
    batchedDot_ = BatchedDotPortable;
#endif
}

CHxDSP_Imp::~CHxDSP_Imp() {
    FreeArray(swapPairs_);
    FreeArray(twiddleSteps_);
}

int32_t CHxDSP_Imp::GetError() { return error_; }

void CHxDSP_Imp::ClearError() { error_ = kDspNoError; }

bool CHxDSP_Imp::HasError() { return error_ != kDspNoError; }

// The four allocators share one rule set: n <= 0 is a bad argument; a byte size beyond 32 bits
// or an exhausted heap is an allocation failure. std::malloc (never operator new) so that one
// FreeArray(void*) releases arrays of every element type and nothing can throw.
namespace {

void* AllocateElements(int32_t n, uint64_t elementBytes, int32_t& error) {
    if (n <= 0) {
        error = kDspBadArgument;
        return nullptr;
    }
    const uint64_t bytes = static_cast<uint64_t>(n) * elementBytes;
    if (bytes > kMaxAllocationBytes || bytes > SIZE_MAX) {
        error = kDspAllocationFailed;
        return nullptr;
    }
    void* p = std::malloc(static_cast<size_t>(bytes));
    if (p == nullptr) error = kDspAllocationFailed;
    return p;
}

}  // namespace

int32_t* CHxDSP_Imp::AllocIntArray(int32_t n) {
    return static_cast<int32_t*>(AllocateElements(n, sizeof(int32_t), error_));
}

float* CHxDSP_Imp::AllocFloatArray(int32_t n) {
    return static_cast<float*>(AllocateElements(n, sizeof(float), error_));
}

double* CHxDSP_Imp::AllocDoubleArray(int32_t n) {
    return static_cast<double*>(AllocateElements(n, sizeof(double), error_));
}

float* CHxDSP_Imp::AllocComplexArray(int32_t n) {
    return static_cast<float*>(AllocateElements(n, 2 * sizeof(float), error_));
}

void CHxDSP_Imp::FreeArray(void* p) { std::free(p); }

float CHxDSP_Imp::EuclideanDistance(const float* a, const float* b, int32_t n) {
    if (a == nullptr || b == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return -1.0f;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    const float distance = static_cast<float>(std::sqrt(sum));  // rounded before it leaves
    return distance;
}

void CHxDSP_Imp::FillArray(int32_t value, int32_t* dst, int32_t n) {
    if (dst == nullptr) {
        SetError(kDspBadArgument);
        return;
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = value;
}

void CHxDSP_Imp::AddScalar(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    for (int32_t i = 0; i < n; ++i) v[i] = static_cast<float>(x + v[i]);
}

void CHxDSP_Imp::SubtractScalar(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    for (int32_t i = 0; i < n; ++i) v[i] = static_cast<float>(v[i] - x);
}

void CHxDSP_Imp::AddVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i] + dst[i]);
}

void CHxDSP_Imp::SubtractVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(dst[i] - src[i]);
}

void CHxDSP_Imp::ScaleVector(float x, float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    for (int32_t i = 0; i < n; ++i) v[i] = static_cast<float>(x * v[i]);
}

void CHxDSP_Imp::MultiplyVector(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i] * dst[i]);
}

float CHxDSP_Imp::DotProduct(const float* a, const float* b, int32_t n) {
    if (a == nullptr || b == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return 0.0f;
    }
    // The running sum is a float: the product of two floats is exact in double, and each step
    // rounds once, so an addend below half a float step of the sum is lost.
    float s = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        s = static_cast<float>(static_cast<double>(s) +
                               static_cast<double>(a[i]) * static_cast<double>(b[i]));
    }
    return s;
}

void CHxDSP_Imp::Magnitude(const float* z, float* out, int32_t n) {
    if (z == nullptr || out == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        const double re = z[2 * k];
        const double im = z[2 * k + 1];
        const float t = static_cast<float>(re * re + im * im);
        out[k] = static_cast<float>(std::sqrt(static_cast<double>(t)));
    }
}

// The portable kernel has no cheaper square root: the approximation is the full result (the
// qualified call keeps it so in kernels that override Magnitude).
void CHxDSP_Imp::MagnitudeApprox(const float* z, float* out, int32_t n) {
    CHxDSP_Imp::Magnitude(z, out, n);
}

void CHxDSP_Imp::PowerSpectrum(const float* z, float* out, int32_t n) {
    if (z == nullptr || out == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    int32_t k = 0;
    if (powerSpectrum_ != nullptr) {
        k = n & ~3;
        if (k > 0) powerSpectrum_(z, out, k);
    }
    for (; k < n; ++k) {
        const double re = z[2 * k];
        const double im = z[2 * k + 1];
        // The real part's square is rounded to float before the sum, the imaginary part's is
        // not; model 2's energies are defined by exactly this pair of roundings.
        const float r = static_cast<float>(re * re);
        out[k] = static_cast<float>(im * im + static_cast<double>(r));
    }
}

namespace {

// Elements 1 .. n-1 of a raised-cosine window: v[k] *= float(a - b * cos(k * theta)), with
// theta = 2 pi / (n - 1) and cos(k * theta) generated by rotating (C, S) in double, so one
// sine and one cosine are evaluated per call. Element 0 is the caller's.
void ApplyRaisedCosine(float* v, int32_t n, double a, double b) {
    if (n == 1) return;  // no angle step for a one-point window
    const double theta = kTwoPi / static_cast<double>(n - 1);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    double cosK = 1.0;
    double sinK = 0.0;
    for (int32_t k = 1; k < n; ++k) {
        const double nextCos = c * cosK - s * sinK;
        const double nextSin = s * cosK + c * sinK;
        const float w = static_cast<float>(a - b * nextCos);
        v[k] = static_cast<float>(w * v[k]);
        cosK = nextCos;
        sinK = nextSin;
    }
}

}  // namespace

void CHxDSP_Imp::ApplyHammingWindow(float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    // The end point's weight 0.54 - 0.46 is taken as the float 0.08f, not the double 0.08.
    v[0] = static_cast<float>(static_cast<double>(v[0]) * static_cast<double>(0.08f));
    ApplyRaisedCosine(v, n, 0.54, 0.46);
}

void CHxDSP_Imp::ApplyHannWindow(float* v, int32_t n) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    v[0] = 0.0f;  // stored, not multiplied: an infinite or NaN sample still becomes 0
    ApplyRaisedCosine(v, n, 0.5, 0.5);
}

// Abramowitz and Stegun 9.8.1 (|x| < 3.75, relative error below 1.6e-7) and 9.8.2 (|x| >= 3.75,
// error of the bracket below 1.9e-7).
double CHxDSP_Imp::BesselI0(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        const double q = x / 3.75;
        const double t = q * q;
        return 1.0 +
               t * (3.5156229 +
                    t * (3.0899424 +
                         t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const double u = 3.75 / ax;
    const double bracket =
        0.39894228 +
        u * (0.01328592 +
             u * (0.00225319 +
                  u * (-0.00157565 +
                       u * (0.00916281 +
                            u * (-0.02057706 +
                                 u * (0.02635537 + u * (-0.01647633 + u * 0.00392377)))))));
    return (std::exp(ax) / std::sqrt(ax)) * bracket;
}

void CHxDSP_Imp::ApplyKaiserWindow(float* v, int32_t n, float a) {
    if (v == nullptr || n <= 0) {
        SetError(kDspBadArgument);
        return;
    }
    const double ad = a;
    const float beta = static_cast<float>(static_cast<double>(n - 1) * ad * 0.5);
    const float gain = static_cast<float>(1.0 / BesselI0(static_cast<double>(beta)));
    for (int32_t i = 0; i < n; ++i) {
        // ((n - i) - 1) * i reaches n^2 / 4, beyond int32 for long windows: formed in double.
        const double r = std::sqrt(static_cast<double>((n - i) - 1) * static_cast<double>(i));
        const float w = static_cast<float>(BesselI0(ad * r) * static_cast<double>(gain));
        v[i] = static_cast<float>(w * v[i]);
    }
}

}  // namespace HalyxMpEncoder
