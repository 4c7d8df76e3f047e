// The kernel contract (argument rule, sticky error codes, allocators, results against a double
// reference) for every compiled kernel, and the portable kernel's exact rounding points.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/DspKernel.h"
#include "dsp/DspKernelPortable.h"
#include "dsp/DspSelect.h"

namespace HalyxMpEncoder {
namespace {

constexpr float kSentinel = -12345.5f;
constexpr double kFloatEps = 1.0 / 8388608.0;  // 2^-23, one float step at 1.0

// A 16-byte aligned float buffer filled with the sentinel, so a test sees any element an
// operation should not have touched; `at(offset)` gives the misaligned starts SIMD code peels.
struct Buffer {
    static constexpr int kSize = 1100;
    alignas(16) std::array<float, kSize> v;
    Buffer() { v.fill(kSentinel); }
    float* at(int offset) { return v.data() + offset; }
};

// Signal values: the extremes of 16-bit PCM, exact small values and seeded noise.
std::vector<float> TestSignal(int n, uint32_t seed) {
    static constexpr float kSpecial[] = {0.0f, 1.0f, -1.0f, 32767.0f, -32768.0f, 0.5f, -3.25f};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        x[static_cast<size_t>(i)] = i < 7 && (seed & 1u) ? kSpecial[i] : dist(rng);
    }
    return x;
}

class DspKernelContract : public ::testing::TestWithParam<KernelKind> {
protected:
    void SetUp() override {
        if (!KernelRunsHere(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << KernelName(GetParam()) << " kernel";
        }
        kernel_ = CreateNamedKernel(GetParam());
        ASSERT_NE(kernel_, nullptr);
        ASSERT_EQ(kernel_->GetError(), kDspNoError);
    }
    CHxDSP& dsp() { return *kernel_; }

    std::unique_ptr<CHxDSP> kernel_;
};

// One operation under the argument rule: called with pointers a, b (either may be null) and a
// count or order n. Returns the operation's float result, or 0 for operations without one.
struct BadCall {
    const char* name;
    int pointers;  // how many of a, b the operation takes
    float resultOnError;
    std::function<float(CHxDSP&, float*, float*, int32_t)> call;
};

float NoResult() { return 0.0f; }

const std::vector<BadCall>& BadCalls() {
    using K = CHxDSP;
    static const std::vector<BadCall> calls = {
        {"EuclideanDistance", 2, -1.0f,
         [](K& k, float* a, float* b, int32_t n) { return k.EuclideanDistance(a, b, n); }},
        {"AddScalar", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) { return k.AddScalar(2.0f, a, n), NoResult(); }},
        {"SubtractScalar", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) {
             return k.SubtractScalar(2.0f, a, n), NoResult();
         }},
        {"AddVector", 2, 0.0f,
         [](K& k, float* a, float* b, int32_t n) { return k.AddVector(a, b, n), NoResult(); }},
        {"SubtractVector", 2, 0.0f,
         [](K& k, float* a, float* b, int32_t n) { return k.SubtractVector(a, b, n), NoResult(); }},
        {"ScaleVector", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) { return k.ScaleVector(2.0f, a, n), NoResult(); }},
        {"MultiplyVector", 2, 0.0f,
         [](K& k, float* a, float* b, int32_t n) { return k.MultiplyVector(a, b, n), NoResult(); }},
        {"DotProduct", 2, 0.0f,
         [](K& k, float* a, float* b, int32_t n) { return k.DotProduct(a, b, n); }},
        {"Magnitude", 2, 0.0f,
         [](K& k, float* a, float* b, int32_t n) { return k.Magnitude(a, b, n), NoResult(); }},
        {"MagnitudeApprox", 2, 0.0f,
         [](K& k, float* a, float* b, int32_t n) {
             return k.MagnitudeApprox(a, b, n), NoResult();
         }},
        {"PowerSpectrum", 2, 0.0f,
         [](K& k, float* a, float* b, int32_t n) { return k.PowerSpectrum(a, b, n), NoResult(); }},
        {"ApplyHammingWindow", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) { return k.ApplyHammingWindow(a, n), NoResult(); }},
        {"ApplyHannWindow", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) { return k.ApplyHannWindow(a, n), NoResult(); }},
        {"ApplyKaiserWindow", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) {
             return k.ApplyKaiserWindow(a, n, 3.0f), NoResult();
         }},
        // The transforms take an order; 3 stands for "a valid order".
        {"ComplexFft", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) {
             return k.ComplexFft(a, n > 0 ? 3 : n, -1), NoResult();
         }},
        {"RealFft", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) {
             return k.RealFft(a, n > 0 ? 3 : n, -1), NoResult();
         }},
        {"InverseRealFft", 1, 0.0f,
         [](K& k, float* a, float*, int32_t n) {
             return k.InverseRealFft(a, n > 0 ? 3 : n, 1), NoResult();
         }},
    };
    return calls;
}

TEST_P(DspKernelContract, ArgumentRuleRejectsNullPointersAndNonPositiveCounts) {
    struct Variant {
        const char* what;
        bool nullA;
        bool nullB;
        int32_t n;
    };
    static constexpr Variant kVariants[] = {
        {"first pointer null", true, false, 16}, {"second pointer null", false, true, 16},
        {"both null", true, true, 16},           {"count 0", false, false, 0},
        {"count -1", false, false, -1},          {"most negative count", false, false, INT32_MIN},
    };
    for (const BadCall& op : BadCalls()) {
        for (const Variant& variant : kVariants) {
            if (variant.nullB && !variant.nullA && op.pointers < 2) continue;
            SCOPED_TRACE(std::string(op.name) + ", " + variant.what);
            Buffer a;
            Buffer b;
            dsp().ClearError();
            const float result = op.call(dsp(), variant.nullA ? nullptr : a.at(0),
                                         variant.nullB ? nullptr : b.at(0), variant.n);
            EXPECT_EQ(dsp().GetError(), kDspBadArgument);
            EXPECT_TRUE(dsp().HasError());
            EXPECT_EQ(result, op.resultOnError);
            for (int i = 0; i < Buffer::kSize; ++i) {
                ASSERT_EQ(a.v[i], kSentinel) << "first array touched at " << i;
                ASSERT_EQ(b.v[i], kSentinel) << "second array touched at " << i;
            }
        }
    }
}

TEST_P(DspKernelContract, ErrorCodeIsStickyUntilCleared) {
    Buffer a;
    Buffer b;
    EXPECT_EQ(dsp().DotProduct(a.at(0), b.at(0), 0), 0.0f);
    EXPECT_EQ(dsp().GetError(), kDspBadArgument);
    // Successful calls leave a pending code alone.
    dsp().DotProduct(a.at(0), b.at(0), 8);
    dsp().AddVector(a.at(0), b.at(0), 8);
    float* p = dsp().AllocFloatArray(4);
    ASSERT_NE(p, nullptr);
    dsp().FreeArray(p);
    EXPECT_EQ(dsp().GetError(), kDspBadArgument);
    // A later failure replaces the code, whichever came first.
    EXPECT_EQ(dsp().AllocIntArray(INT32_MAX), nullptr);
    EXPECT_EQ(dsp().GetError(), kDspAllocationFailed);
    dsp().ScaleVector(1.0f, nullptr, 4);
    EXPECT_EQ(dsp().GetError(), kDspBadArgument);
    dsp().ClearError();
    EXPECT_EQ(dsp().GetError(), kDspNoError);
    EXPECT_FALSE(dsp().HasError());
    dsp().DotProduct(a.at(0), b.at(0), 8);
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

TEST_P(DspKernelContract, AllocatorsRejectBadCountsAndSizesBeyond32Bits) {
    struct Allocator {
        const char* name;
        int64_t elementBytes;
        std::function<void*(CHxDSP&, int32_t)> alloc;
    };
    const Allocator allocators[] = {
        {"AllocIntArray", 4, [](CHxDSP& k, int32_t n) -> void* { return k.AllocIntArray(n); }},
        {"AllocFloatArray", 4, [](CHxDSP& k, int32_t n) -> void* { return k.AllocFloatArray(n); }},
        {"AllocDoubleArray", 8,
         [](CHxDSP& k, int32_t n) -> void* { return k.AllocDoubleArray(n); }},
        {"AllocComplexArray", 8,
         [](CHxDSP& k, int32_t n) -> void* { return k.AllocComplexArray(n); }},
    };
    for (const Allocator& allocator : allocators) {
        SCOPED_TRACE(allocator.name);
        // The first count whose byte size needs 33 bits, and the largest count.
        const int32_t tooBig = static_cast<int32_t>((int64_t{1} << 32) / allocator.elementBytes);
        const struct {
            int32_t n;
            int32_t error;
        } failures[] = {
            {0, kDspBadArgument},
            {-1, kDspBadArgument},
            {INT32_MIN, kDspBadArgument},
            {tooBig, kDspAllocationFailed},
            {INT32_MAX, kDspAllocationFailed},
        };
        for (const auto& failure : failures) {
            SCOPED_TRACE(failure.n);
            dsp().ClearError();
            EXPECT_EQ(allocator.alloc(dsp(), failure.n), nullptr);
            EXPECT_EQ(dsp().GetError(), failure.error);
        }

        dsp().ClearError();
        void* p = allocator.alloc(dsp(), 1000);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, static_cast<size_t>(1000 * allocator.elementBytes));
        dsp().FreeArray(p);
        EXPECT_EQ(dsp().GetError(), kDspNoError);
    }
    dsp().FreeArray(nullptr);
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

TEST_P(DspKernelContract, FillArrayIgnoresNonPositiveCountsButRejectsNull) {
    std::array<int32_t, 8> dst;
    dst.fill(-7);
    const int32_t counts[] = {0, -1, INT32_MIN};
    for (int32_t n : counts) {
        SCOPED_TRACE(n);
        dsp().FillArray(42, dst.data(), n);
        EXPECT_EQ(dsp().GetError(), kDspNoError);
        for (int32_t x : dst) EXPECT_EQ(x, -7);
    }
    dsp().FillArray(INT32_MIN, dst.data(), 5);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[static_cast<size_t>(i)], i < 5 ? INT32_MIN : -7);
    EXPECT_EQ(dsp().GetError(), kDspNoError);
    dsp().FillArray(42, nullptr, 5);
    EXPECT_EQ(dsp().GetError(), kDspBadArgument);
}

// One element-wise operation and the exact result of its defining arithmetic in double.
struct ElementOp {
    const char* name;
    std::function<void(CHxDSP&, const float*, float*, int32_t)> apply;
    std::function<double(double src, double dst)> exact;
};

constexpr float kScalar = -0.3125f;

const std::vector<ElementOp>& ElementOps() {
    using K = CHxDSP;
    static const std::vector<ElementOp> ops = {
        {"AddScalar", [](K& k, const float*, float* d, int32_t n) { k.AddScalar(kScalar, d, n); },
         [](double, double d) { return kScalar + d; }},
        {"SubtractScalar",
         [](K& k, const float*, float* d, int32_t n) { k.SubtractScalar(kScalar, d, n); },
         [](double, double d) { return d - kScalar; }},
        {"ScaleVector",
         [](K& k, const float*, float* d, int32_t n) { k.ScaleVector(kScalar, d, n); },
         [](double, double d) { return kScalar * d; }},
        {"AddVector", [](K& k, const float* s, float* d, int32_t n) { k.AddVector(s, d, n); },
         [](double s, double d) { return s + d; }},
        {"SubtractVector",
         [](K& k, const float* s, float* d, int32_t n) { k.SubtractVector(s, d, n); },
         [](double s, double d) { return d - s; }},
        {"MultiplyVector",
         [](K& k, const float* s, float* d, int32_t n) { k.MultiplyVector(s, d, n); },
         [](double s, double d) { return s * d; }},
    };
    return ops;
}

// Lengths around the SIMD widths and the encoder's sizes; starts misaligned by 0 to 3 floats.
constexpr int32_t kLengths[] = {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 63, 64, 65, 512, 513, 1024};

// Element-wise results are within one float step of the exact value (a SIMD unit may round its
// last bit differently), and no element outside [0, n) changes.
TEST_P(DspKernelContract, ElementWiseOpsMatchExactArithmeticWithinOneStep) {
    for (const ElementOp& op : ElementOps()) {
        for (int32_t n : kLengths) {
            for (int offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(std::string(op.name) + " n=" + std::to_string(n) +
                             " offset=" + std::to_string(offset));
                const std::vector<float> src = TestSignal(n, 11u + static_cast<uint32_t>(n));
                const std::vector<float> dst0 = TestSignal(n, 12u + static_cast<uint32_t>(n));
                Buffer s;
                Buffer d;
                std::copy(src.begin(), src.end(), s.at(3 - offset));
                std::copy(dst0.begin(), dst0.end(), d.at(offset));
                op.apply(dsp(), s.at(3 - offset), d.at(offset), n);
                for (int i = 0; i < Buffer::kSize; ++i) {
                    const int k = i - offset;
                    if (k < 0 || k >= n) {
                        ASSERT_EQ(d.v[static_cast<size_t>(i)], kSentinel) << "touched " << k;
                        continue;
                    }
                    const double exact =
                        op.exact(src[static_cast<size_t>(k)], dst0[static_cast<size_t>(k)]);
                    ASSERT_NEAR(d.v[static_cast<size_t>(i)], exact, std::fabs(exact) * kFloatEps)
                        << "element " << k;
                }
            }
        }
    }
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

// Float summation of n products: the error stays within n float steps of the sum of |a*b|.
TEST_P(DspKernelContract, DotProductAndDistanceMatchDoubleReference) {
    for (int32_t n : kLengths) {
        for (int offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE("n=" + std::to_string(n) + " offset=" + std::to_string(offset));
            const std::vector<float> x = TestSignal(n, 21u + static_cast<uint32_t>(n));
            const std::vector<float> y = TestSignal(n, 22u + static_cast<uint32_t>(n));
            Buffer a;
            Buffer b;
            std::copy(x.begin(), x.end(), a.at(offset));
            std::copy(y.begin(), y.end(), b.at(1));
            double dot = 0.0;
            double magnitudes = 0.0;
            double squares = 0.0;
            for (size_t i = 0; i < x.size(); ++i) {
                const double p = static_cast<double>(x[i]) * y[i];
                dot += p;
                magnitudes += std::fabs(p);
                const double diff = static_cast<double>(x[i]) - y[i];
                squares += diff * diff;
            }
            EXPECT_NEAR(dsp().DotProduct(a.at(offset), b.at(1), n), dot,
                        magnitudes * n * kFloatEps);
            const double distance = std::sqrt(squares);
            EXPECT_NEAR(dsp().EuclideanDistance(a.at(offset), b.at(1), n), distance,
                        distance * kFloatEps);
        }
    }
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

// Spectra: the power within two float steps; Magnitude within 2^-20 (a refined reciprocal
// square root); MagnitudeApprox within 2^-11 (an unrefined estimate is allowed).
TEST_P(DspKernelContract, SpectraMatchDoubleReference) {
    struct Case {
        const char* name;
        double tolerance;  // relative
        std::function<void(CHxDSP&, const float*, float*, int32_t)> apply;
        std::function<double(double power)> exact;
    };
    const Case cases[] = {
        {"PowerSpectrum", 2 * kFloatEps,
         [](CHxDSP& k, const float* z, float* o, int32_t n) { k.PowerSpectrum(z, o, n); },
         [](double p) { return p; }},
        {"Magnitude", 1.0 / (1 << 20),
         [](CHxDSP& k, const float* z, float* o, int32_t n) { k.Magnitude(z, o, n); },
         [](double p) { return std::sqrt(p); }},
        {"MagnitudeApprox", 1.0 / (1 << 11),
         [](CHxDSP& k, const float* z, float* o, int32_t n) { k.MagnitudeApprox(z, o, n); },
         [](double p) { return std::sqrt(p); }},
    };
    const int32_t lengths[] = {1, 2, 3, 8, 9, 513};
    for (const Case& c : cases) {
        for (int32_t n : lengths) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            const std::vector<float> z = TestSignal(2 * n, 31u + static_cast<uint32_t>(n));
            Buffer out;
            c.apply(dsp(), z.data(), out.at(1), n);
            for (int i = 0; i < Buffer::kSize; ++i) {
                const int k = i - 1;
                if (k < 0 || k >= n) {
                    ASSERT_EQ(out.v[static_cast<size_t>(i)], kSentinel) << "touched " << k;
                    continue;
                }
                const double re = z[2 * static_cast<size_t>(k)];
                const double im = z[2 * static_cast<size_t>(k) + 1];
                const double exact = c.exact(re * re + im * im);
                ASSERT_NEAR(out.v[static_cast<size_t>(i)], exact, exact * c.tolerance)
                    << "bin " << k;
            }
        }
    }
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

// I0 by its power series, sum of ((x/2)^k / k!)^2, to full double accuracy.
double SeriesI0(double x) {
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 200; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-18) break;
    }
    return sum;
}

TEST_P(DspKernelContract, BesselI0FollowsPolynomialApproximations) {
    EXPECT_EQ(dsp().BesselI0(0.0), 1.0);
    // Abramowitz and Stegun bound 9.8.1 by a relative 1.6e-7 and the bracket of 9.8.2 by an
    // absolute 1.9e-7, which is 4.8e-7 of its smallest value, 1/sqrt(2 pi).
    const double arguments[] = {1e-3, 0.5, 1.0, 2.0, 3.7, 3.75, 3.8, 5.0, 10.0, 30.0, 100.0};
    for (double x : arguments) {
        SCOPED_TRACE(x);
        const double expected = SeriesI0(x);
        EXPECT_NEAR(dsp().BesselI0(x), expected, expected * (x < 3.75 ? 1.6e-7 : 4.8e-7));
        EXPECT_EQ(dsp().BesselI0(-x), dsp().BesselI0(x));
    }
    // At 3.75 the large-argument form applies; the small-argument polynomial there would give
    // 9.1189458 (the sum of its coefficients), which differs in the eighth digit.
    const double bracketAtOne = 0.39894228 + 0.01328592 + 0.00225319 - 0.00157565 + 0.00916281 -
                                0.02057706 + 0.02635537 - 0.01647633 + 0.00392377;
    const double large = std::exp(3.75) / std::sqrt(3.75) * bracketAtOne;
    EXPECT_NEAR(dsp().BesselI0(3.75), large, large * 1e-14);
    EXPECT_GT(std::fabs(large - 9.1189458), 1e-7);
    // No argument is a failure.
    const double extremes[] = {std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 1e6, -1e300};
    for (double x : extremes) dsp().BesselI0(x);
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

TEST_P(DspKernelContract, OnePointWindows) {
    // The end weight is the single-precision 0.08, which here rounds apart from the double.
    float v = 32767.0f;
    dsp().ApplyHammingWindow(&v, 1);
    EXPECT_EQ(v, 32767.0f * 0.08f);
    EXPECT_NE(v, static_cast<float>(32767.0 * 0.08));
    v = std::numeric_limits<float>::infinity();
    dsp().ApplyHannWindow(&v, 1);
    EXPECT_EQ(v, 0.0f);  // stored, not multiplied
    v = -7.5f;
    dsp().ApplyKaiserWindow(&v, 1, 9.0f);
    EXPECT_EQ(v, -7.5f);
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

TEST_P(DspKernelContract, KaiserWithZeroShapeLeavesValues) {
    const int32_t lengths[] = {1, 2, 8, 33, 1024};
    for (int32_t n : lengths) {
        SCOPED_TRACE(n);
        const std::vector<float> x = TestSignal(n, 41u);
        std::vector<float> v = x;
        dsp().ApplyKaiserWindow(v.data(), n, 0.0f);
        EXPECT_EQ(v, x);
    }
}

// The windows applied to ones give their weights; compared with the closed forms in double.
TEST_P(DspKernelContract, WindowsMatchClosedForms) {
    constexpr double kPi = 3.14159265358979323846;
    struct Case {
        const char* name;
        float shape;  // Kaiser's a
        std::function<void(CHxDSP&, float*, int32_t, float)> apply;
        std::function<double(int32_t i, int32_t n, float a)> weight;
        double tolerance;  // absolute, on weights at most 1
    };
    const Case cases[] = {
        {"Hamming", 0.0f, [](CHxDSP& k, float* v, int32_t n, float) { k.ApplyHammingWindow(v, n); },
         [&](int32_t i, int32_t n, float) { return 0.54 - 0.46 * std::cos(2 * kPi * i / (n - 1)); },
         1e-6},
        {"Hann", 0.0f, [](CHxDSP& k, float* v, int32_t n, float) { k.ApplyHannWindow(v, n); },
         [&](int32_t i, int32_t n, float) { return 0.5 - 0.5 * std::cos(2 * kPi * i / (n - 1)); },
         1e-6},
        // beta stays below 52 here: beyond about 85 the float gain 1/I0(beta) is subnormal.
        {"Kaiser a=0.1", 0.1f,
         [](CHxDSP& k, float* v, int32_t n, float a) { k.ApplyKaiserWindow(v, n, a); },
         [](int32_t i, int32_t n, float a) {
             const double beta = static_cast<float>(a * (n - 1) * 0.5);
             const double t = 2.0 * i / (n - 1) - 1.0;
             return SeriesI0(beta * std::sqrt(1.0 - t * t)) / SeriesI0(beta);
         },
         1e-6},
        {"Kaiser a=0.01", 0.01f,
         [](CHxDSP& k, float* v, int32_t n, float a) { k.ApplyKaiserWindow(v, n, a); },
         [](int32_t i, int32_t n, float a) {
             const double beta = static_cast<float>(a * (n - 1) * 0.5);
             const double t = 2.0 * i / (n - 1) - 1.0;
             return SeriesI0(beta * std::sqrt(1.0 - t * t)) / SeriesI0(beta);
         },
         1e-6},
    };
    const int32_t lengths[] = {2, 3, 8, 64, 1024};
    for (const Case& c : cases) {
        for (int32_t n : lengths) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            std::vector<float> v(static_cast<size_t>(n), 1.0f);
            c.apply(dsp(), v.data(), n, c.shape);
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_NEAR(v[static_cast<size_t>(i)], c.weight(i, n, c.shape), c.tolerance)
                    << "weight " << i;
            }
        }
    }
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

std::string KernelParamName(const ::testing::TestParamInfo<KernelKind>& kind) {
    return KernelName(kind.param);
}

INSTANTIATE_TEST_SUITE_P(AllKernels, DspKernelContract, ::testing::ValuesIn(CompiledKernels()),
                         KernelParamName);

// The portable kernel's own rounding points, bit for bit.

TEST(PortableKernel, ElementWiseOpsEqualPlainFloatArithmetic) {
    CHxDSP_Imp dsp;
    const int32_t n = 257;
    const std::vector<float> src = TestSignal(n, 51u);
    const std::vector<float> dst0 = TestSignal(n, 52u);
    struct Case {
        const char* name;
        std::function<void(CHxDSP&, const float*, float*)> apply;
        std::function<float(float s, float d)> plain;
    };
    const Case cases[] = {
        {"AddScalar", [&](CHxDSP& k, const float*, float* d) { k.AddScalar(kScalar, d, n); },
         [](float, float d) { return kScalar + d; }},
        {"SubtractScalar",
         [&](CHxDSP& k, const float*, float* d) { k.SubtractScalar(kScalar, d, n); },
         [](float, float d) { return d - kScalar; }},
        {"ScaleVector", [&](CHxDSP& k, const float*, float* d) { k.ScaleVector(kScalar, d, n); },
         [](float, float d) { return kScalar * d; }},
        {"AddVector", [&](CHxDSP& k, const float* s, float* d) { k.AddVector(s, d, n); },
         [](float s, float d) { return s + d; }},
        {"SubtractVector", [&](CHxDSP& k, const float* s, float* d) { k.SubtractVector(s, d, n); },
         [](float s, float d) { return d - s; }},
        {"MultiplyVector", [&](CHxDSP& k, const float* s, float* d) { k.MultiplyVector(s, d, n); },
         [](float s, float d) { return s * d; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> dst = dst0;
        c.apply(dsp, src.data(), dst.data());
        for (size_t i = 0; i < dst.size(); ++i) {
            const volatile float plain = c.plain(src[i], dst0[i]);  // forced to single
            ASSERT_EQ(dst[i], plain) << "element " << i;
        }
    }
}

TEST(PortableKernel, DotProductRoundsTheRunningSumToFloat) {
    CHxDSP_Imp dsp;
    // 63 addends of 1e-8 are each below half a float step at 1.0 and are lost one by one,
    // though the float nearest the exact sum lies above 1.0.
    std::array<float, 64> a;
    std::array<float, 64> b;
    a.fill(1e-8f);
    a[0] = 1.0f;
    b.fill(1.0f);
    double exact = 0.0;
    for (float x : a) exact += x;
    ASSERT_GT(static_cast<float>(exact), 1.0f);
    EXPECT_EQ(dsp.DotProduct(a.data(), b.data(), 64), 1.0f);
    EXPECT_EQ(dsp.DotProduct(b.data(), a.data(), 64), 1.0f);
}

TEST(PortableKernel, PowerSpectrumRoundsOnlyTheRealSquareFirst) {
    CHxDSP_Imp dsp;
    // re^2 = 1 + 2^-11 + 2^-24 lies exactly halfway and rounds down to even on its own; with
    // im^2 = 2^-26 added first the exact sum would round up.
    const float re = 1.0f + 1.0f / 4096.0f;
    const float im = 1.0f / 8192.0f;
    const float z[4] = {re, im, im, re};
    float out[2] = {0.0f, 0.0f};
    const double exactSum = static_cast<double>(re) * re + static_cast<double>(im) * im;
    const float roundedOnce = static_cast<float>(exactSum);
    const float realFirst = 1.0f + 1.0f / 2048.0f;
    ASSERT_NE(roundedOnce, realFirst);
    dsp.PowerSpectrum(z, out, 2);
    EXPECT_EQ(out[0], realFirst);
    EXPECT_EQ(out[1], roundedOnce);  // tiny real square: nothing to lose
    // The same pairs at every bin of longer spectra, which wider forms take four at a time,
    // with tails of every length.
    for (int32_t n = 1; n <= 13; ++n) {
        SCOPED_TRACE(n);
        std::vector<float> longer;
        for (int32_t k = 0; k < n; ++k) {
            longer.insert(longer.end(), {z[2 * (k % 2)], z[2 * (k % 2) + 1]});
        }
        std::vector<float> spectrum(static_cast<size_t>(n), 0.0f);
        dsp.PowerSpectrum(longer.data(), spectrum.data(), n);
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_EQ(spectrum[static_cast<size_t>(k)], k % 2 == 0 ? realFirst : roundedOnce) << k;
        }
    }
    // Magnitude rounds the whole double sum once, then the root.
    dsp.Magnitude(z, out, 1);
    EXPECT_EQ(out[0], static_cast<float>(std::sqrt(static_cast<double>(roundedOnce))));
}

TEST(PortableKernel, MagnitudesAreExactForExactInputs) {
    CHxDSP_Imp dsp;
    const float z[4] = {3.0f, 4.0f, -5.0f, 12.0f};
    float out[2];
    dsp.Magnitude(z, out, 2);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 13.0f);
    dsp.MagnitudeApprox(z, out, 2);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 13.0f);
    const float a[2] = {0.0f, 0.0f};
    const float b[2] = {3.0f, -4.0f};
    EXPECT_EQ(dsp.EuclideanDistance(a, b, 2), 5.0f);
}

// Kaiser's weights come from BesselI0 through the interface, so a derived kernel's I0 is used.
TEST(PortableKernel, KaiserWindowCallsBesselI0ThroughTheInterface) {
    struct ConstantI0 : CHxDSP_Imp {
        int calls = 0;
        double BesselI0(double) override {
            ++calls;
            return 4.0;
        }
    } dsp;
    std::array<float, 5> v;
    v.fill(2.0f);
    dsp.ApplyKaiserWindow(v.data(), 5, 1.5f);
    EXPECT_EQ(dsp.calls, 6);               // once for the gain, once per element
    for (float x : v) EXPECT_EQ(x, 2.0f);  // 4 * (1/4)
}

}  // namespace
}  // namespace HalyxMpEncoder
