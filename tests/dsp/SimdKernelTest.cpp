// The arithmetic of the SSE and 3DNow! kernels against the portable kernel: the SSE element-wise
// operations equal it exactly at every alignment and length, the SSE dot product follows its
// lane order, the 3DNow! operations agree within single-precision tolerances, and the 3DNow!
// transforms equal the portable ones bit for bit. (The argument rule of every kernel is held
// by DspKernelTest.cpp.) A kernel the processor cannot run is skipped.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/DspKernel.h"
#include "dsp/DspSelect.h"
#include "dsp/RsqrtRefine.h"

namespace HalyxMpEncoder {
namespace {

constexpr float kUlp1 = 1.1920929e-7f;  // 2^-23: one float step at 1.0

uint32_t Bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// A float buffer whose element 0 lies `offset` floats past a 16-byte boundary, with guard
// elements on both sides that must survive every call.
class OffsetBuffer {
public:
    static constexpr int kGuard = 8;
    static constexpr float kGuardValue = -12345.0f;

    OffsetBuffer(int offset, int n) : n_(n), offset_(offset) {
        storage_.assign(static_cast<size_t>(n + 2 * kGuard + 8), kGuardValue);
        auto base = reinterpret_cast<uintptr_t>(storage_.data());
        const int skip = static_cast<int>(((16 - (base & 15u)) & 15u) / 4u);
        data_ = storage_.data() + skip + kGuard + offset;  // kGuard is a multiple of 4
    }
    float* data() { return data_; }
    int offset() const { return offset_; }
    void Fill(const std::vector<float>& values) {
        std::copy(values.begin(), values.begin() + n_, data_);
    }
    bool GuardsIntact() const {
        for (int i = 1; i <= kGuard; ++i) {
            if (Bits(data_[-i]) != Bits(kGuardValue) ||
                Bits(data_[n_ - 1 + i]) != Bits(kGuardValue)) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<float> storage_;
    float* data_ = nullptr;
    int n_;
    int offset_;
};

// Test data: the edge values first (0, +-1, the 16-bit extremes, an impulse), then seeded
// random values well inside the normal range, signs alternating.
std::vector<float> TestValues(int n, uint32_t seed) {
    static const float kEdges[] = {0.0f, 1.0f, -1.0f, 32767.0f, -32768.0f, 0.5f, -0.25f, 3.0f};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.001f, 1000.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float r = dist(rng);
        v[static_cast<size_t>(i)] = (seed & 1u) && i < 8 ? kEdges[i] : ((i & 1) ? -r : r);
    }
    return v;
}

bool Near(float actual, float expected, float relative) {
    const float scale = std::fmax(std::fabs(actual), std::fabs(expected));
    // Absolute floor: 3DNow! flushes results below the normal range to zero.
    return std::fabs(actual - expected) <= relative * scale + 1.2e-38f;
}

// The six element-wise operations, each run on a kernel with (x or src, dst).
struct ElementOp {
    const char* name;
    bool usesSrc;
    void (*run)(CHxDSP&, float, const float*, float*, int32_t);
};

const ElementOp kElementOps[] = {
    {"AddScalar", false,
     [](CHxDSP& k, float x, const float*, float* d, int32_t n) { k.AddScalar(x, d, n); }},
    {"SubtractScalar", false,
     [](CHxDSP& k, float x, const float*, float* d, int32_t n) { k.SubtractScalar(x, d, n); }},
    {"ScaleVector", false,
     [](CHxDSP& k, float x, const float*, float* d, int32_t n) { k.ScaleVector(x, d, n); }},
    {"AddVector", true,
     [](CHxDSP& k, float, const float* s, float* d, int32_t n) { k.AddVector(s, d, n); }},
    {"SubtractVector", true,
     [](CHxDSP& k, float, const float* s, float* d, int32_t n) { k.SubtractVector(s, d, n); }},
    {"MultiplyVector", true,
     [](CHxDSP& k, float, const float* s, float* d, int32_t n) { k.MultiplyVector(s, d, n); }},
};

class SimdFixture : public ::testing::Test {
protected:
    void Require(KernelKind kind) {
        if (!KernelCompiled(kind)) GTEST_SKIP() << KernelName(kind) << " kernel not in this build";
        if (!KernelRunsHere(kind)) {
            GTEST_SKIP() << "this processor cannot run the " << KernelName(kind) << " kernel";
        }
        ChosenKernel chosen = ChooseNamedKernel(kind);
        kernel_ = std::move(chosen.kernel);
        portable_ = CreateNamedKernel(KernelKind::Portable);
        ASSERT_NE(kernel_, nullptr);
        ASSERT_NE(portable_, nullptr);
        ASSERT_EQ(chosen.kind, kind);
    }

    // Runs op on both kernels for every length 1..40 and every offset of dst and src from a
    // 16-byte boundary; check(actual, expected) judges each element.
    template <typename Check>
    void CompareElementOp(const ElementOp& op, Check check) {
        const float scalars[] = {1.5f, -0.37f};
        for (int n = 1; n <= 40; ++n) {
            for (int dstOffset = 0; dstOffset < 4; ++dstOffset) {
                for (int srcOffset = 0; srcOffset < (op.usesSrc ? 4 : 1); ++srcOffset) {
                    const float x = scalars[(n + dstOffset) % 2];
                    SCOPED_TRACE(std::string(op.name) + " n=" + std::to_string(n) +
                                 " dstOffset=" + std::to_string(dstOffset) +
                                 " srcOffset=" + std::to_string(srcOffset));
                    const auto dstValues = TestValues(n, static_cast<uint32_t>(n * 7 + dstOffset));
                    const auto srcValues =
                        TestValues(n, static_cast<uint32_t>(n * 13 + srcOffset + 1000));
                    OffsetBuffer src(srcOffset, n);
                    OffsetBuffer dst(dstOffset, n);
                    OffsetBuffer ref(dstOffset, n);
                    src.Fill(srcValues);
                    dst.Fill(dstValues);
                    ref.Fill(dstValues);
                    op.run(*kernel_, x, src.data(), dst.data(), n);
                    op.run(*portable_, x, src.data(), ref.data(), n);
                    ASSERT_EQ(kernel_->GetError(), kDspNoError);
                    ASSERT_TRUE(dst.GuardsIntact());
                    for (int i = 0; i < n; ++i) {
                        ASSERT_TRUE(check(dst.data()[i], ref.data()[i]))
                            << "element " << i << ": " << dst.data()[i] << " vs " << ref.data()[i];
                    }
                }
            }
        }
    }

    std::unique_ptr<CHxDSP> kernel_;
    std::unique_ptr<CHxDSP> portable_;
};

// ---- SSE -------------------------------------------------------------------------------------

class SseKernelTest : public SimdFixture {
protected:
    void SetUp() override { Require(KernelKind::Sse); }
};

TEST_F(SseKernelTest, ElementWiseOpsEqualPortableAtEveryAlignmentAndLength) {
    for (const ElementOp& op : kElementOps) {
        CompareElementOp(op, [](float a, float e) { return Bits(a) == Bits(e); });
    }
}

// src and dst the same array (x[i] = x[i] op x[i]): the packed body reads each group before
// it stores it, in the multi-group passes as in the single-group remainder.
TEST_F(SseKernelTest, InPlaceVectorOpsEqualPortable) {
    for (const ElementOp& op : kElementOps) {
        if (!op.usesSrc) continue;
        for (int n = 1; n <= 40; ++n) {
            for (int offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(std::string(op.name) + " n=" + std::to_string(n) +
                             " offset=" + std::to_string(offset));
                const auto values = TestValues(n, static_cast<uint32_t>(n * 5 + offset));
                OffsetBuffer v(offset, n);
                OffsetBuffer ref(offset, n);
                v.Fill(values);
                ref.Fill(values);
                op.run(*kernel_, 0.0f, v.data(), v.data(), n);
                op.run(*portable_, 0.0f, ref.data(), ref.data(), n);
                ASSERT_TRUE(v.GuardsIntact());
                for (int i = 0; i < n; ++i) ASSERT_EQ(Bits(v.data()[i]), Bits(ref.data()[i]));
            }
        }
    }
}

// The SSE dot product written out from its definition: portable head up to a's 16-byte
// boundary, four float lanes, the lanes combined in double as ((L1 + L0) + L2) + L3 + head,
// then the portable tail.
float SseDotModel(const float* a, const float* b, int n) {
    auto exactStep = [](float s, float x, float y) {
        const double sum = static_cast<double>(s) + static_cast<double>(x) * static_cast<double>(y);
        return static_cast<float>(sum);
    };
    float s = 0.0f;
    if (n < 8) {
        for (int i = 0; i < n; ++i) s = exactStep(s, a[i], b[i]);
        return s;
    }
    const int head = static_cast<int>(((16 - (reinterpret_cast<uintptr_t>(a) & 15u)) & 15u) / 4u);
    const int groups = (n - head) / 4;
    int i = 0;
    for (; i < head; ++i) s = exactStep(s, a[i], b[i]);
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int g = 0; g < groups; ++g) {
        for (int j = 0; j < 4; ++j, ++i) {
            const float product = a[i] * b[i];
            lane[j] = lane[j] + product;
        }
    }
    const double sum01 = static_cast<double>(lane[1]) + static_cast<double>(lane[0]);
    const double sum012 = sum01 + static_cast<double>(lane[2]);
    const double sum0123 = sum012 + static_cast<double>(lane[3]);
    s = static_cast<float>(sum0123 + static_cast<double>(s));
    for (; i < n; ++i) s = exactStep(s, a[i], b[i]);
    return s;
}

TEST_F(SseKernelTest, DotProductFollowsItsLaneOrderAtEveryAlignment) {
    for (int n = 1; n <= 40; ++n) {
        for (int aOffset = 0; aOffset < 4; ++aOffset) {
            for (int bOffset = 0; bOffset < 4; ++bOffset) {
                SCOPED_TRACE("n=" + std::to_string(n) + " aOffset=" + std::to_string(aOffset) +
                             " bOffset=" + std::to_string(bOffset));
                OffsetBuffer a(aOffset, n);
                OffsetBuffer b(bOffset, n);
                a.Fill(TestValues(n, static_cast<uint32_t>(3 * n + aOffset)));
                b.Fill(TestValues(n, static_cast<uint32_t>(5 * n + bOffset + 77)));
                const float got = kernel_->DotProduct(a.data(), b.data(), n);
                EXPECT_EQ(Bits(got), Bits(SseDotModel(a.data(), b.data(), n)));
                if (n < 8) {
                    EXPECT_EQ(Bits(got), Bits(portable_->DotProduct(a.data(), b.data(), n)));
                }
            }
        }
    }
    EXPECT_EQ(kernel_->GetError(), kDspNoError);
}

TEST_F(SseKernelTest, DotProductOfSmallAddendsDependsOnAlignmentOfA) {
    // a = (1, then 63 times 1e-8), b all 1. Aligned: lane 0 holds the 1 and loses its small
    // addends, lanes 1..3 keep 15 + 16 + 16 of them (4.7e-7, four float steps at 1). Otherwise
    // the head takes 1 .. 3 elements and the lanes keep one step more.
    struct Case {
        int offset;
        float expected;
    };
    const Case cases[] = {
        {0, 1.0f + 4 * kUlp1}, {1, 1.0f + 5 * kUlp1}, {2, 1.0f + 5 * kUlp1}, {3, 1.0f + 5 * kUlp1}};
    std::vector<float> aValues(64, 1e-8f);
    aValues[0] = 1.0f;
    const std::vector<float> ones(64, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE("a is " + std::to_string(4 * c.offset) + " bytes past a 16-byte boundary");
        OffsetBuffer a(c.offset, 64);
        OffsetBuffer b(0, 64);
        a.Fill(aValues);
        b.Fill(ones);
        EXPECT_EQ(kernel_->DotProduct(a.data(), b.data(), 64), c.expected);
        EXPECT_EQ(portable_->DotProduct(a.data(), b.data(), 64), 1.0f);
    }
}

TEST_F(SseKernelTest, TransformsEqualPortable) {
    // The SSE kernel inherits the transforms; their 1/N scaling runs through the SSE
    // ScaleVector, which must not change a bit.
    for (int m = 1; m <= 10; ++m) {
        for (int direction : {-1, 1}) {
            SCOPED_TRACE("m=" + std::to_string(m) + " direction=" + std::to_string(direction));
            const int n = 1 << m;
            std::vector<float> x = TestValues(2 * n, static_cast<uint32_t>(m));
            std::vector<float> y = x;
            kernel_->ComplexFft(x.data(), m, direction);
            portable_->ComplexFft(y.data(), m, direction);
            ASSERT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(float)));
        }
    }
}

// ---- 3DNow! ----------------------------------------------------------------------------------

class ThreeDNowKernelTest : public SimdFixture {
protected:
    void SetUp() override { Require(KernelKind::ThreeDNow); }
};

TEST_F(ThreeDNowKernelTest, ElementWiseOpsAgreeWithPortableWithinOneRounding) {
    // Tolerance: one float step of the result (the unit may round the last bit differently).
    for (const ElementOp& op : kElementOps) {
        CompareElementOp(op, [](float a, float e) { return Near(a, e, kUlp1); });
    }
}

TEST_F(ThreeDNowKernelTest, ScalarOpsTouchExactlyTheirElements) {
    // n = 1: element 0 alone; n = 3: element 0, then the pair 1-2. Guards stay.
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        OffsetBuffer v(1, n);
        v.Fill(std::vector<float>{1.0f, 2.0f, 3.0f});
        kernel_->AddScalar(0.5f, v.data(), n);
        const float expected[] = {1.5f, 2.5f, 3.5f};
        for (int i = 0; i < n; ++i) EXPECT_EQ(v.data()[i], expected[i]);
        EXPECT_TRUE(v.GuardsIntact());
    }
}

// The 3DNow! dot product written out from its definition in single precision.
float ThreeDNowDotModel(const float* a, const float* b, int n) {
    float p0 = 0.0f;
    float p1 = 0.0f;
    int i = 0;
    auto addPair = [&](float x0, float x1) {
        p0 = p0 + x0;
        p1 = p1 + x1;
    };
    if (n & 1) {
        p0 = a[0] * b[0];
        i = 1;
    }
    if (n & 2) {
        addPair(a[i] * b[i], a[i + 1] * b[i + 1]);
        i += 2;
    }
    if (n & 4) {
        addPair(a[i] * b[i], a[i + 1] * b[i + 1]);
        addPair(a[i + 2] * b[i + 2], a[i + 3] * b[i + 3]);
        i += 4;
    }
    for (; i < n; i += 8) {
        float q[8];
        for (int j = 0; j < 8; ++j) q[j] = a[i + j] * b[i + j];
        const float t0 = q[0] + q[2];
        const float t1 = q[1] + q[3];
        const float u0 = q[4] + q[6];
        const float u1 = q[5] + q[7];
        addPair(t0, t1);
        addPair(u0, u1);
    }
    return p0 + p1;
}

TEST_F(ThreeDNowKernelTest, DotProductFollowsItsPairOrder) {
    // Against the single-precision model of the pair order: equal when the unit rounds to
    // nearest (as the emulator does); within a few float steps of the summed magnitudes
    // otherwise. And within the same bound of the portable result.
    for (int n = 1; n <= 40; ++n) {
        for (int offset = 0; offset < 2; ++offset) {
            SCOPED_TRACE("n=" + std::to_string(n) + " offset=" + std::to_string(offset));
            OffsetBuffer a(offset, n);
            OffsetBuffer b(1 - offset, n);
            a.Fill(TestValues(n, static_cast<uint32_t>(11 * n + offset)));
            b.Fill(TestValues(n, static_cast<uint32_t>(17 * n + offset + 5)));
            double magnitude = 0.0;
            for (int i = 0; i < n; ++i) {
                magnitude += std::fabs(static_cast<double>(a.data()[i]) * b.data()[i]);
            }
            const float got = kernel_->DotProduct(a.data(), b.data(), n);
            const double bound = 2.0 * n * kUlp1 * magnitude;
            EXPECT_NEAR(got, ThreeDNowDotModel(a.data(), b.data(), n), bound);
            EXPECT_NEAR(got, portable_->DotProduct(a.data(), b.data(), n), bound);
        }
    }
    // Small addends show the order: a = (1, 63 times 1e-8). The 1 sits in lane 0 and swallows
    // that lane's addends; lane 1 sums its 32 odd-position addends to 3.2e-7.
    std::vector<float> a(64, 1e-8f);
    a[0] = 1.0f;
    const std::vector<float> b(64, 1.0f);
    EXPECT_EQ(kernel_->DotProduct(a.data(), b.data(), 64), 1.0f + 3 * kUlp1);
    EXPECT_EQ(kernel_->DotProduct(a.data(), b.data(), 64),
              ThreeDNowDotModel(a.data(), b.data(), 64));
    EXPECT_EQ(kernel_->GetError(), kDspNoError);
}

TEST_F(ThreeDNowKernelTest, SpectraAgreeWithPortable) {
    // Tolerances: PowerSpectrum rounds both squares to float (2 steps); Magnitude carries the
    // refined estimate's error (a few steps, 2^-20); MagnitudeApprox the raw estimate's
    // (the unit promises 15 bits, 2^-14 with margin).
    struct Case {
        const char* name;
        void (CHxDSP::*op)(const float*, float*, int32_t);
        float tolerance;
    };
    const Case cases[] = {{"PowerSpectrum", &CHxDSP::PowerSpectrum, 2 * kUlp1},
                          {"Magnitude", &CHxDSP::Magnitude, 9.5367e-7f},
                          {"MagnitudeApprox", &CHxDSP::MagnitudeApprox, 6.1035e-5f}};
    for (const Case& c : cases) {
        for (int n = 1; n <= 40; ++n) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            const std::vector<float> z = TestValues(2 * n, static_cast<uint32_t>(n + 500));
            OffsetBuffer out(n % 4, n);
            std::vector<float> ref(static_cast<size_t>(n));
            ((*kernel_).*c.op)(z.data(), out.data(), n);
            ((*portable_).*c.op)(z.data(), ref.data(), n);
            ASSERT_TRUE(out.GuardsIntact());
            for (int k = 0; k < n; ++k) {
                ASSERT_TRUE(Near(out.data()[k], ref[static_cast<size_t>(k)], c.tolerance))
                    << "bin " << k << ": " << out.data()[k] << " vs "
                    << ref[static_cast<size_t>(k)];
            }
        }
    }
    // (3, 4) has magnitude 5, and a zero bin stays exactly zero.
    const float z[] = {3.0f, 4.0f, 0.0f, 0.0f, -3.0f, 4.0f};
    float out[3];
    kernel_->Magnitude(z, out, 3);
    EXPECT_NEAR(out[0], 5.0f, 5.0f * 9.5367e-7f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_NEAR(out[2], 5.0f, 5.0f * 9.5367e-7f);
    kernel_->MagnitudeApprox(z, out, 3);
    EXPECT_NEAR(out[0], 5.0f, 5.0f * 6.1035e-5f);
    EXPECT_EQ(out[1], 0.0f);
    kernel_->PowerSpectrum(z, out, 3);
    EXPECT_EQ(out[0], 25.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(kernel_->GetError(), kDspNoError);
}

TEST_F(ThreeDNowKernelTest, TransformsEqualPortableBitForBit) {
    struct Op {
        const char* name;
        void (CHxDSP::*run)(float*, int32_t, int32_t);
        int extraFloats;  // beyond 2^m: complex 2^m (doubling), real 2
    };
    const Op ops[] = {{"ComplexFft", &CHxDSP::ComplexFft, -1},
                      {"RealFft", &CHxDSP::RealFft, 2},
                      {"InverseRealFft", &CHxDSP::InverseRealFft, 2}};
    for (const Op& op : ops) {
        for (int m = 1; m <= 10; ++m) {
            for (int direction : {-1, 1, 0}) {
                SCOPED_TRACE(std::string(op.name) + " m=" + std::to_string(m) +
                             " direction=" + std::to_string(direction));
                const int floats = op.extraFloats < 0 ? 2 << m : (1 << m) + op.extraFloats;
                std::vector<float> x = TestValues(floats, static_cast<uint32_t>(m * 3 + 1));
                std::vector<float> y = x;
                ((*kernel_).*op.run)(x.data(), m, direction);
                ((*portable_).*op.run)(y.data(), m, direction);
                ASSERT_EQ(kernel_->GetError(), portable_->GetError());
                ASSERT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(float)));
            }
        }
        kernel_->ClearError();
        portable_->ClearError();
    }
}

// ---- The Newton-Raphson step, on a scalar model of the unit ---------------------------------

// The unit's formulas in double: PFMUL, PFRSQIT1 = (1 - x * e2) / 2, PFRCPIT2 = e + e * t.
struct ScalarUnitModel {
    using Value = double;
    static double Multiply(double a, double b) { return a * b; }
    static double RsqrtStep1(double x, double squared) { return 0.5 * (1.0 - x * squared); }
    static double RecipStep2(double step, double estimate) { return estimate + estimate * step; }
};

TEST(ThreeDNowRefinement, OneStepSquaresTheEstimateError) {
    // An estimate off by a relative e comes back off by about 1.5 e^2: the 15-bit estimate of
    // the unit (e = 2^-15) becomes good to the float step, and a coarse one improves as much.
    const double errors[] = {0x1p-15, -0x1p-15, 0x1p-12, -0x1p-12, 0x1p-8};
    const double inputs[] = {25.0, 1.0, 2.0, 1e-6, 3.5e7};
    for (double e : errors) {
        for (double x : inputs) {
            SCOPED_TRACE("x=" + std::to_string(x) + " e=" + std::to_string(e));
            const double exact = 1.0 / std::sqrt(x);
            const double refined = RefineReciprocalSqrt<ScalarUnitModel>(x, exact * (1.0 + e));
            const double relative = std::fabs(refined / exact - 1.0);
            EXPECT_LE(relative, 1.5 * e * e * 1.01 + 1e-15);
            EXPECT_LT(relative, std::fabs(e));
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
