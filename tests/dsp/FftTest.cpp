// The Fourier transforms of every compiled kernel against a directly evaluated DFT, their round
// trips, the order-1 and rejected-order rules and the cached tables; then the portable kernel's
// calls through the interface and its behaviour when the tables cannot be allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/CpuFeatures.h"
#include "dsp/DspFftSse2.h"
#include "dsp/DspKernel.h"
#include "dsp/DspKernelPortable.h"
#include "dsp/DspSelect.h"

namespace HalyxMpEncoder {
namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kFloatStep = 1.0 / 8388608.0;  // 2^-23

// Accepted error of a float FFT of order m, relative to the signal: the L2 norm of the error
// stays within (m + 1) float steps of the L2 norm of the exact result (each of the m stages
// rounds once per butterfly output; the separation step adds one more).
double Tolerance(int32_t m) { return (m + 1) * kFloatStep; }

std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

// sum_n x[n] e^(sign 2 pi i n k / N) * scale, for k = 0 .. bins-1.
std::vector<Complex> DirectDft(const std::vector<Complex>& x, int sign, double scale, size_t bins) {
    const size_t n = x.size();
    std::vector<Complex> out(bins);
    for (size_t k = 0; k < bins; ++k) {
        Complex sum = 0.0;
        for (size_t j = 0; j < n; ++j) {
            const double angle = sign * kTwoPi * static_cast<double>((j * k) % n) / n;
            sum += x[j] * std::polar(1.0, angle);
        }
        out[k] = sum * scale;
    }
    return out;
}

// The direction convention: -1 is the negative exponent unscaled; 1 the positive exponent over
// `inverseScale`; any other value the positive exponent over `otherScale`.
struct DftConvention {
    int sign;
    double divisor;
};
DftConvention Convention(int32_t direction, double inverseScale, double otherScale) {
    if (direction == -1) return {-1, 1.0};
    if (direction == 1) return {1, inverseScale};
    return {1, otherScale};
}

// L2 norm of (got - want) relative to the L2 norm of want.
double RelativeError(const std::vector<Complex>& got, const std::vector<Complex>& want) {
    double err = 0.0;
    double ref = 0.0;
    for (size_t k = 0; k < want.size(); ++k) {
        err += std::norm(got[k] - want[k]);
        ref += std::norm(want[k]);
    }
    return std::sqrt(err / ref);
}

double RelativeError(const std::vector<float>& got, const std::vector<float>& want) {
    double err = 0.0;
    double ref = 0.0;
    for (size_t k = 0; k < want.size(); ++k) {
        const double d = static_cast<double>(got[k]) - want[k];
        err += d * d;
        ref += static_cast<double>(want[k]) * want[k];
    }
    return std::sqrt(err / ref);
}

class FftContract : public ::testing::TestWithParam<KernelKind> {
protected:
    void SetUp() override {
        if (!KernelRunsHere(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << KernelName(GetParam()) << " kernel";
        }
        kernel_ = CreateNamedKernel(GetParam());
        ASSERT_NE(kernel_, nullptr);
    }
    CHxDSP& dsp() { return *kernel_; }

    std::unique_ptr<CHxDSP> kernel_;
};

constexpr int32_t kDirections[] = {-1, 1, 0};

TEST_P(FftContract, ComplexFftMatchesDirectDft) {
    const int32_t orders[] = {1, 2, 3, 4, 5, 9, 10};
    for (int32_t m : orders) {
        for (int32_t direction : kDirections) {
            SCOPED_TRACE("m=" + std::to_string(m) + " direction=" + std::to_string(direction));
            const size_t n = size_t{1} << m;
            std::vector<float> data = Noise(2 * n, 100u + static_cast<uint32_t>(m));
            std::vector<Complex> x(n);
            for (size_t k = 0; k < n; ++k) x[k] = Complex(data[2 * k], data[2 * k + 1]);
            const DftConvention c = Convention(direction, static_cast<double>(n), 1.0);
            const std::vector<Complex> want = DirectDft(x, c.sign, 1.0 / c.divisor, n);

            dsp().ComplexFft(data.data(), m, direction);
            std::vector<Complex> got(n);
            for (size_t k = 0; k < n; ++k) got[k] = Complex(data[2 * k], data[2 * k + 1]);
            EXPECT_LE(RelativeError(got, want), Tolerance(m));
            EXPECT_EQ(dsp().GetError(), kDspNoError);
        }
    }
}

// The radix-2 transform as the kernels document it, written out scalar: bit reversal, then per
// stage twiddles from the double recurrence and every butterfly output rounded to float once.
std::vector<float> ScalarRadix2(std::vector<float> data, int32_t m, int32_t direction) {
    const size_t n = size_t{1} << m;
    for (size_t i = 1, j = 0; i < n - 1; ++i) {
        size_t k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
        if (i < j) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
    for (size_t le = 1; le < n; le *= 2) {
        const double theta = 6.283185307179586 / (2.0 * static_cast<double>(le));
        const double sinHalf = std::sin(theta * 0.5);
        const double wpr = -2.0 * sinHalf * sinHalf;
        const double wpi = direction == -1 ? -std::sin(theta) : std::sin(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (size_t j = 0; j < le; ++j) {
            for (size_t i = j; i < n; i += 2 * le) {
                float* a = &data[2 * i];
                float* b = &data[2 * (i + le)];
                const double bre = b[0];
                const double bim = b[1];
                const float tr = static_cast<float>(wr * bre - wi * bim);
                const float ti = static_cast<float>(wr * bim + wi * bre);
                b[0] = static_cast<float>(a[0] - tr);
                b[1] = static_cast<float>(a[1] - ti);
                a[0] = static_cast<float>(a[0] + tr);
                a[1] = static_cast<float>(a[1] + ti);
            }
            const double wtemp = wr;
            wr = wr + (wr * wpr - wi * wpi);
            wi = wi + (wtemp * wpi + wi * wpr);
        }
    }
    if (direction == 1) {
        const float scale = static_cast<float>(1.0 / static_cast<double>(n));
        for (float& v : data) v = static_cast<float>(scale * v);
    }
    return data;
}

// Bit for bit the written rounding points, whatever registers a kernel runs the butterflies in:
// every order the encoder uses and beyond, the directions in turn on one object (its cached
// twiddles must follow), and signed zeros, whose sums depend on the order of each operation.
void ExpectWrittenRounding(CHxDSP& dsp) {
    for (int32_t m = 1; m <= 11; ++m) {
        for (int32_t direction : {-1, 1, -1, 0}) {
            SCOPED_TRACE("m=" + std::to_string(m) + " direction=" + std::to_string(direction));
            const size_t n = size_t{1} << m;
            std::vector<float> data = Noise(2 * n, 300u + static_cast<uint32_t>(m));
            for (size_t k = 0; k < 2 * n; k += 7) data[k] = (k & 8) ? -0.0f : 0.0f;
            const std::vector<float> want = ScalarRadix2(data, m, direction);
            dsp.ComplexFft(data.data(), m, direction);
            for (size_t k = 0; k < 2 * n; ++k) {
                ASSERT_EQ(std::signbit(data[k]), std::signbit(want[k])) << "element " << k;
                ASSERT_EQ(data[k], want[k]) << "element " << k;
            }
        }
    }
}

TEST_P(FftContract, ComplexFftRoundsAtTheWrittenPoints) { ExpectWrittenRounding(dsp()); }

// The real transforms' separation step written out scalar: bins i and n/2 - i from the
// twiddle recurrence in double, entering as float-rounded copies.
void ScalarSeparation(std::vector<float>& data, int32_t n, double theta, double c1, double c2) {
    const double sinHalf = std::sin(0.5 * theta);
    const double wpr = -2.0 * sinHalf * sinHalf;
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    for (int32_t i = 1; i <= n / 4; ++i) {
        float* x = &data[static_cast<size_t>(2 * i)];
        float* y = &data[static_cast<size_t>(n - 2 * i)];
        const double ar = x[0], ai = x[1], br = y[0], bi = y[1];
        const double h1r = static_cast<float>(c1 * (ar + br));
        const double h1i = static_cast<float>(c1 * (ai - bi));
        const double h2r = static_cast<float>(-c2 * (ai + bi));
        const double h2i = static_cast<float>(c2 * (ar - br));
        const double wrf = static_cast<float>(wr);
        const double wif = static_cast<float>(wi);
        x[0] = static_cast<float>(h1r + wrf * h2r - wif * h2i);
        x[1] = static_cast<float>(h1i + wrf * h2i + wif * h2r);
        y[0] = static_cast<float>(h1r - wrf * h2r + wif * h2i);
        y[1] = static_cast<float>(wrf * h2i - h1i + wif * h2r);
        const double wtemp = wr;
        wr = wr + (wr * wpr - wi * wpi);
        wi = wi + (wi * wpr + wtemp * wpi);
    }
}

// Both real transforms bit for bit against the written steps, at the orders the vector
// separation serves and one beyond, in both directions on one object.
TEST_P(FftContract, RealTransformsRoundAtTheWrittenPoints) {
    const double pi = 3.141592653589793;
    for (int32_t m = 2; m <= 11; ++m) {
        for (int32_t direction : {-1, 1, -1}) {
            SCOPED_TRACE("m=" + std::to_string(m) + " direction=" + std::to_string(direction));
            const int32_t n = int32_t{1} << m;
            const bool forward = direction == -1;
            const double theta = (forward ? -pi : pi) / static_cast<double>(n / 2);
            std::vector<float> input =
                Noise(static_cast<size_t>(n) + 2, 700u + static_cast<uint32_t>(m));
            input[5] = -0.0f;

            std::vector<float> want = ScalarRadix2(input, m - 1, direction);
            want.resize(static_cast<size_t>(n) + 2);
            want[static_cast<size_t>(n)] = input[static_cast<size_t>(n)];
            want[static_cast<size_t>(n) + 1] = input[static_cast<size_t>(n) + 1];
            ScalarSeparation(want, n, theta, forward ? 0.5 : 0.25, forward ? -0.5 : -0.25);
            const double t0 = want[0], t1 = want[1];
            want[0] = static_cast<float>(forward ? t0 + t1 : 0.5 * (t0 + t1));
            want[static_cast<size_t>(n)] = static_cast<float>(forward ? t0 - t1 : 0.5 * (t0 - t1));
            want[1] = 0.0f;
            want[static_cast<size_t>(n) + 1] = 0.0f;
            std::vector<float> got = input;
            dsp().RealFft(got.data(), m, direction);
            for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "real, " << k;

            const double c = forward ? 1.0 : 0.5;
            std::vector<float> inverseWant = input;
            inverseWant[1] = inverseWant[static_cast<size_t>(n)];
            ScalarSeparation(inverseWant, n, theta, c, c);
            const double u0 = inverseWant[0], u1 = inverseWant[1];
            inverseWant[0] = static_cast<float>(c * (u0 + u1));
            inverseWant[1] = static_cast<float>(c * (u0 - u1));
            std::vector<float> half(inverseWant.begin(), inverseWant.begin() + n);
            half = ScalarRadix2(half, m - 1, direction);
            std::copy(half.begin(), half.end(), inverseWant.begin());
            got = input;
            dsp().InverseRealFft(got.data(), m, direction);
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_EQ(got[k], inverseWant[k]) << "inverse, " << k;
            }
        }
    }
}

// The portable kernel with its butterfly stages forced to one form, so that every form is
// checked whichever one this processor would choose.
class ButterflyFormKernel : public CHxDSP_Imp {
public:
    explicit ButterflyFormKernel(ButterfliesFn form) { vectorButterflies_ = form; }
};

TEST(ButterflyForms, EveryFormRoundsAtTheWrittenPoints) {
    std::vector<std::pair<const char*, ButterfliesFn>> forms = {{"scalar", nullptr}};
#if defined(__x86_64__) && defined(__GNUC__)
    forms.emplace_back("sse2", RunButterfliesSse2);
    if (DetectCpuFeatures().avx) forms.emplace_back("avx", RunButterfliesAvx);
    if (DetectCpuFeatures().avx512) forms.emplace_back("avx512", RunButterfliesAvx512);
#endif
    for (const auto& form : forms) {
        SCOPED_TRACE(form.first);
        ButterflyFormKernel dsp(form.second);
        ExpectWrittenRounding(dsp);
    }
}

// Bins 0 .. N/2 of the real transform; order 1's inner order-0 transform is rejected (error 1)
// yet its result is the correct two-point transform.
TEST_P(FftContract, RealFftMatchesDirectDft) {
    const int32_t orders[] = {1, 2, 3, 4, 6, 10};
    for (int32_t m : orders) {
        for (int32_t direction : kDirections) {
            SCOPED_TRACE("m=" + std::to_string(m) + " direction=" + std::to_string(direction));
            const size_t n = size_t{1} << m;
            std::vector<float> data = Noise(n, 200u + static_cast<uint32_t>(m));
            data.resize(n + 2, 99.0f);
            const std::vector<Complex> x(data.begin(), data.begin() + static_cast<long>(n));
            const DftConvention c = Convention(direction, static_cast<double>(n), 2.0);
            const std::vector<Complex> want = DirectDft(x, c.sign, 1.0 / c.divisor, n / 2 + 1);

            dsp().ClearError();
            dsp().RealFft(data.data(), m, direction);
            std::vector<Complex> got(n / 2 + 1);
            for (size_t k = 0; k <= n / 2; ++k) got[k] = Complex(data[2 * k], data[2 * k + 1]);
            EXPECT_LE(RelativeError(got, want), Tolerance(m));
            EXPECT_EQ(data[1], 0.0f);
            EXPECT_EQ(data[n + 1], 0.0f);
            EXPECT_EQ(dsp().GetError(), m == 1 ? kDspBadArgument : kDspNoError);
        }
    }
}

TEST_P(FftContract, OrderOneTransformsAreExact) {
    // Complex order 1: one butterfly, no exchanges.
    float pair[4] = {3.0f, -1.0f, 0.5f, 2.0f};
    dsp().ComplexFft(pair, 1, -1);
    EXPECT_EQ(pair[0], 3.5f);
    EXPECT_EQ(pair[1], 1.0f);
    EXPECT_EQ(pair[2], 2.5f);
    EXPECT_EQ(pair[3], -3.0f);
    EXPECT_EQ(dsp().GetError(), kDspNoError);

    float real[4] = {3.0f, -5.0f, 77.0f, 77.0f};
    dsp().RealFft(real, 1, -1);
    EXPECT_EQ(dsp().GetError(), kDspBadArgument);  // the inner order-0 transform
    EXPECT_EQ(real[0], -2.0f);
    EXPECT_EQ(real[1], 0.0f);
    EXPECT_EQ(real[2], 8.0f);
    EXPECT_EQ(real[3], 0.0f);

    dsp().ClearError();
    real[3] = 55.0f;  // bin 1's imaginary part is ignored and kept
    dsp().InverseRealFft(real, 1, 1);
    EXPECT_EQ(dsp().GetError(), kDspBadArgument);
    EXPECT_EQ(real[0], 3.0f);
    EXPECT_EQ(real[1], -5.0f);
    EXPECT_EQ(real[2], 8.0f);
    EXPECT_EQ(real[3], 55.0f);
}

TEST_P(FftContract, ForwardThenInverseReturnsTheSamples) {
    struct Case {
        const char* transform;
        int32_t m;
        int32_t forward;
        int32_t inverse;
    };
    const Case cases[] = {
        {"real", 2, -1, 1},    {"real", 3, -1, 1},    {"real", 7, -1, 1},    {"real", 10, -1, 1},
        {"real", 3, 1, -1},    {"real", 10, 1, -1},   {"complex", 1, -1, 1}, {"complex", 4, -1, 1},
        {"complex", 9, -1, 1}, {"complex", 9, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transform) + " m=" + std::to_string(c.m) + " directions " +
                     std::to_string(c.forward) + "/" + std::to_string(c.inverse));
        const bool real = c.transform[0] == 'r';
        const size_t n = size_t{1} << c.m;
        const std::vector<float> x = Noise(real ? n : 2 * n, 300u + static_cast<uint32_t>(c.m));
        std::vector<float> data = x;
        data.resize(x.size() + 2, 0.0f);
        if (real) {
            dsp().RealFft(data.data(), c.m, c.forward);
            dsp().InverseRealFft(data.data(), c.m, c.inverse);
        } else {
            dsp().ComplexFft(data.data(), c.m, c.forward);
            dsp().ComplexFft(data.data(), c.m, c.inverse);
        }
        data.resize(x.size());
        EXPECT_LE(RelativeError(data, x), 2 * Tolerance(c.m));
        EXPECT_EQ(dsp().GetError(), kDspNoError);
    }
}

TEST_P(FftContract, ConstantSignalHasOnlyADcBin) {
    constexpr float c = 0.75f;
    std::vector<float> data(1026, c);
    dsp().RealFft(data.data(), 10, -1);
    EXPECT_NEAR(data[0], 1024 * c, 1024 * c * kFloatStep);
    EXPECT_EQ(data[1], 0.0f);
    EXPECT_EQ(data[1025], 0.0f);
    for (size_t i = 2; i < 1026; ++i) ASSERT_NEAR(data[i], 0.0f, 1024 * c * 1e-6) << i;
}

// Orders 9 and 10 in turn rebuild both tables on every call; the results must be those of a
// kernel that only ever ran one order.
TEST_P(FftContract, AlternatingOrdersGiveTheSameResults) {
    const std::vector<float> input = Noise(2048, 400u);
    std::vector<float> want9 = input;
    std::vector<float> want10 = input;
    {
        std::unique_ptr<CHxDSP> only9 = CreateNamedKernel(GetParam());
        std::unique_ptr<CHxDSP> only10 = CreateNamedKernel(GetParam());
        std::vector<float> scratch = input;
        only9->ComplexFft(scratch.data(), 9, -1);  // warm: tables already built
        only10->ComplexFft(scratch.data(), 10, -1);
        only9->ComplexFft(want9.data(), 9, -1);
        only10->ComplexFft(want10.data(), 10, -1);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<float> got9 = input;
        std::vector<float> got10 = input;
        dsp().ComplexFft(got9.data(), 9, -1);
        dsp().ComplexFft(got10.data(), 10, -1);
        EXPECT_EQ(got9, want9);
        EXPECT_EQ(got10, want10);
    }
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

// A code pending from an earlier failure stops the building of new tables (data untouched), but
// not a transform whose tables are already built.
TEST_P(FftContract, PendingErrorBlocksOnlyTableBuilding) {
    const std::vector<float> input = Noise(64, 500u);
    std::vector<float> want16 = input;
    std::vector<float> want32 = input;
    {
        std::unique_ptr<CHxDSP> clean = CreateNamedKernel(GetParam());
        clean->ComplexFft(want16.data(), 4, -1);
        clean->ComplexFft(want32.data(), 5, -1);
    }
    dsp().DotProduct(nullptr, nullptr, 1);  // leaves error 1 pending
    std::vector<float> data = input;
    dsp().ComplexFft(data.data(), 4, -1);
    EXPECT_EQ(data, input);
    EXPECT_EQ(dsp().GetError(), kDspBadArgument);

    dsp().ClearError();
    dsp().ComplexFft(data.data(), 4, -1);
    EXPECT_EQ(data, want16);

    dsp().DotProduct(nullptr, nullptr, 1);
    data = input;
    dsp().ComplexFft(data.data(), 4, -1);  // cached order: the code is not consulted
    EXPECT_EQ(data, want16);
    data = input;
    dsp().ComplexFft(data.data(), 5, -1);  // new order: refused, and no order stays cached
    EXPECT_EQ(data, input);
    dsp().ClearError();
    data = input;
    dsp().ComplexFft(data.data(), 4, -1);
    EXPECT_EQ(data, want16);
    data = input;
    dsp().ComplexFft(data.data(), 5, -1);
    EXPECT_EQ(data, want32);
    EXPECT_EQ(dsp().GetError(), kDspNoError);
}

// Orders whose lengths do not fit the interface's 32-bit counts are bad arguments, like 0.
TEST_P(FftContract, OversizedOrdersAreBadArguments) {
    struct Case {
        const char* name;
        int32_t m;
        void (CHxDSP::*transform)(float*, int32_t, int32_t);
    };
    const Case cases[] = {
        {"ComplexFft", 30, &CHxDSP::ComplexFft},
        {"ComplexFft", 31, &CHxDSP::ComplexFft},
        {"ComplexFft", INT32_MAX, &CHxDSP::ComplexFft},
        {"RealFft", 31, &CHxDSP::RealFft},
        {"RealFft", INT32_MAX, &CHxDSP::RealFft},
        {"InverseRealFft", 31, &CHxDSP::InverseRealFft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " m=" + std::to_string(c.m));
        float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        dsp().ClearError();
        (dsp().*c.transform)(data, c.m, -1);
        EXPECT_EQ(dsp().GetError(), kDspBadArgument);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], static_cast<float>(i + 1));
    }
}

std::string KernelParamName(const ::testing::TestParamInfo<KernelKind>& kind) {
    return KernelName(kind.param);
}

INSTANTIATE_TEST_SUITE_P(AllKernels, FftContract, ::testing::ValuesIn(CompiledKernels()),
                         KernelParamName);

// A portable kernel that records the calls the transforms make through the interface and can
// be told to fail its table allocations.
class RecordingKernel : public CHxDSP_Imp {
public:
    struct Call {
        int32_t m;
        int32_t direction;
    };
    std::vector<Call> fftCalls;
    int scaleCalls = 0;
    float scaleFactor = 0.0f;
    int32_t scaleCount = 0;
    int intAllocs = 0;
    int doubleAllocs = 0;
    bool failIntAlloc = false;
    bool failDoubleAlloc = false;

    void ComplexFft(float* data, int32_t m, int32_t direction) override {
        fftCalls.push_back({m, direction});
        CHxDSP_Imp::ComplexFft(data, m, direction);
    }
    void ScaleVector(float x, float* v, int32_t n) override {
        ++scaleCalls;
        scaleFactor = x;
        scaleCount = n;
        CHxDSP_Imp::ScaleVector(x, v, n);
    }
    int32_t* AllocIntArray(int32_t n) override {
        ++intAllocs;
        if (!failIntAlloc) return CHxDSP_Imp::AllocIntArray(n);
        SetError(kDspAllocationFailed);
        return nullptr;
    }
    double* AllocDoubleArray(int32_t n) override {
        ++doubleAllocs;
        if (!failDoubleAlloc) return CHxDSP_Imp::AllocDoubleArray(n);
        SetError(kDspAllocationFailed);
        return nullptr;
    }
};

TEST(PortableFft, TransformsCallOverridesThroughTheInterface) {
    RecordingKernel dsp;
    std::vector<float> data = Noise(66, 600u);

    dsp.ComplexFft(data.data(), 4, 1);
    EXPECT_EQ(dsp.scaleCalls, 1);
    EXPECT_EQ(dsp.scaleFactor, 1.0f / 16.0f);
    EXPECT_EQ(dsp.scaleCount, 32);  // 16 complex values
    EXPECT_EQ(dsp.intAllocs, 1);
    EXPECT_EQ(dsp.doubleAllocs, 1);

    dsp.ComplexFft(data.data(), 4, -1);  // same order: tables reused, no scaling
    EXPECT_EQ(dsp.scaleCalls, 1);
    EXPECT_EQ(dsp.intAllocs, 1);

    dsp.fftCalls.clear();
    dsp.RealFft(data.data(), 5, -1);
    dsp.InverseRealFft(data.data(), 5, 1);
    ASSERT_EQ(dsp.fftCalls.size(), 2u);  // the inner half-length transforms
    EXPECT_EQ(dsp.fftCalls[0].m, 4);
    EXPECT_EQ(dsp.fftCalls[0].direction, -1);
    EXPECT_EQ(dsp.fftCalls[1].m, 4);
    EXPECT_EQ(dsp.fftCalls[1].direction, 1);
    EXPECT_EQ(dsp.scaleCalls, 2);
    EXPECT_EQ(dsp.intAllocs, 1);
    EXPECT_EQ(dsp.GetError(), kDspNoError);
}

TEST(PortableFft, TablesAreBuiltPerOrderChange) {
    RecordingKernel dsp;
    std::vector<float> data(2048, 0.0f);
    // Order 1 has no exchanges, so it needs only the twiddle steps.
    dsp.ComplexFft(data.data(), 1, -1);
    EXPECT_EQ(dsp.intAllocs, 0);
    EXPECT_EQ(dsp.doubleAllocs, 1);
    EXPECT_EQ(dsp.GetError(), kDspNoError);
    for (int round = 1; round <= 3; ++round) {
        dsp.ComplexFft(data.data(), 9, -1);
        dsp.ComplexFft(data.data(), 10, -1);
        EXPECT_EQ(dsp.intAllocs, 2 * round);
        EXPECT_EQ(dsp.doubleAllocs, 1 + 2 * round);
    }
    dsp.ComplexFft(data.data(), 10, 1);
    EXPECT_EQ(dsp.doubleAllocs, 7);
}

TEST(PortableFft, FailedTableAllocationLeavesDataAndRetriesLater) {
    const std::vector<float> input = Noise(32, 700u);
    std::vector<float> want = input;
    CHxDSP_Imp().ComplexFft(want.data(), 4, -1);
    const struct {
        const char* name;
        bool failInt;
        bool failDouble;
    } cases[] = {{"swap pairs", true, false}, {"twiddle steps", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingKernel dsp;
        dsp.failIntAlloc = c.failInt;
        dsp.failDoubleAlloc = c.failDouble;
        std::vector<float> data = input;
        dsp.ComplexFft(data.data(), 4, -1);
        EXPECT_EQ(dsp.GetError(), kDspAllocationFailed);
        EXPECT_EQ(data, input);
        // Building stops at the failing allocation.
        EXPECT_EQ(dsp.doubleAllocs, c.failInt ? 0 : 1);

        dsp.failIntAlloc = false;
        dsp.failDoubleAlloc = false;
        dsp.ClearError();
        dsp.ComplexFft(data.data(), 4, -1);
        EXPECT_EQ(data, want);
        EXPECT_EQ(dsp.GetError(), kDspNoError);
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
