// The polyphase analysis filterbank: matrixing table, ring handling, impulse response and a
// comparison with a double-precision evaluation of the standard's analysis formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/DspSelect.h"
#include "filterbank/Polyphase.h"
#include "tables/AnalysisWindow.h"

namespace HalyxMpEncoder {
namespace {

constexpr int kBlock = 32;
const double kPi = std::acos(-1.0);

// A filterbank set up as Initialize() leaves it, running through one kernel.
struct Bench {
    ChosenKernel chosen;
    std::unique_ptr<CHxDSP>& kernel;
    std::unique_ptr<CPolyphaseFilterbank> fb;
    alignas(16) float staging[512];

    explicit Bench(KernelKind kind)
        : chosen(ChooseNamedKernel(kind)),
          kernel(chosen.kernel),
          fb(std::make_unique<CPolyphaseFilterbank>()) {
        if (!fb->AcquireWindow() || !fb->AcquireWorkVector()) fb.reset();
        if (fb) {
            fb->ResetPositions();
            fb->SetKernel(kernel.get(), chosen.routines);
        }
    }
    // One call pair on 32 samples of one channel.
    void Filter(const short* block, int channel, float out[32]) {
        const short* cursor = block;
        fb->ShiftAndWindow(&cursor, staging, channel);
        ASSERT_EQ(cursor, block + kBlock);
        fb->MatrixSubbands(staging, out);
    }
};

class PolyphaseKernelTest : public ::testing::TestWithParam<KernelKind> {
protected:
    void SetUp() override {
        if (!KernelRunsHere(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << KernelName(GetParam()) << " kernel";
        }
        bench_ = std::make_unique<Bench>(GetParam());
        ASSERT_NE(bench_->kernel, nullptr);
        ASSERT_NE(bench_->fb, nullptr);
    }
    std::unique_ptr<Bench> bench_;
};

std::string KindName(const ::testing::TestParamInfo<KernelKind>& info) {
    return KernelName(info.param);
}

TEST(PolyphaseTableTest, MatrixingTableValues) {
    auto table = std::make_unique<float[][64]>(32);
    CPolyphaseFilterbank::BuildMatrixingTable(table.get());
    EXPECT_EQ(table[0][16], 1.0f);
    EXPECT_EQ(table[0][0], 0.70710677f);
    EXPECT_EQ(table[0][32], 0.70710677f);
    // The float angle of -pi/2 has a cosine of -4.37e-8, which quantises to -44e-9, not 0.
    EXPECT_EQ(table[0][48], static_cast<float>(-44e-9));

    // Every entry is the cosine up to the float rounding of its angle (up to 148 rad, where a
    // float step is 1.5e-5) and the nine-decimal quantisation; the largest deviation is 5.1e-6.
    for (int i = 0; i < 32; ++i) {
        for (int k = 0; k < 64; ++k) {
            const double exact = std::cos((2 * i + 1) * (k - 16) * kPi / 64.0);
            EXPECT_NEAR(table[i][k], exact, 6e-6) << "i " << i << " k " << k;
        }
    }

    // The object builds the same table.
    CPolyphaseFilterbank fb;
    for (int i = 0; i < 32; ++i)
        for (int k = 0; k < 64; ++k) EXPECT_EQ(fb.MatrixingTable()[i][k], table[i][k]);
}

TEST(PolyphaseTableTest, WindowIsTheAnalysisWindowInFloat) {
    CPolyphaseFilterbank fb;
    EXPECT_EQ(fb.Window(), nullptr);
    ASSERT_TRUE(fb.AcquireWindow());
    ASSERT_TRUE(fb.AcquireWindow());  // a second call replaces the buffer
    ASSERT_NE(fb.Window(), nullptr);
    for (int k = 0; k < 512; ++k) EXPECT_EQ(fb.Window()[k], static_cast<float>(kAnalysisWindow[k]));
}

TEST(PolyphaseRingTest, PositionsCycleAndChannelsStayApart) {
    Bench bench(KernelKind::Portable);
    ASSERT_NE(bench.fb, nullptr);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    short block[kBlock];
    float out[32];

    // Channel 0 alone: positions 0, 480, ..., 32, 0; channel 1 never moves.
    for (int n = 0; n <= 16; ++n) {
        EXPECT_EQ(bench.fb->RingPosition(0), (512 - 32 * n) & 511) << "call " << n;
        for (short& s : block) s = static_cast<short>(dist(rng));
        bench.Filter(block, 0, out);
        // The newest sample of the block sits at the position the call started from.
        const int p = (512 - 32 * n) & 511;
        EXPECT_EQ(bench.fb->Ring(0)[p], static_cast<float>(block[kBlock - 1] / 32768.0));
        EXPECT_EQ(bench.fb->Ring(0)[p + 31], static_cast<float>(block[0] / 32768.0));
    }
    EXPECT_EQ(bench.fb->RingPosition(1), 0);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(bench.fb->Ring(1)[k], 0.0f) << k;

    // Channel 1 now: channel 0 keeps its ring and position, and channel 1's output is that of a
    // fresh filterbank fed the same samples.
    const std::vector<float> ring0(bench.fb->Ring(0), bench.fb->Ring(0) + 512);
    const int position0 = bench.fb->RingPosition(0);
    Bench fresh(KernelKind::Portable);
    ASSERT_NE(fresh.fb, nullptr);
    float expected[32];
    for (int n = 0; n < 20; ++n) {
        for (short& s : block) s = static_cast<short>(dist(rng));
        bench.Filter(block, 1, out);
        fresh.Filter(block, 0, expected);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(out[i], expected[i]) << "call " << n << " i " << i;
    }
    EXPECT_EQ(bench.fb->RingPosition(0), position0);
    EXPECT_EQ(std::vector<float>(bench.fb->Ring(0), bench.fb->Ring(0) + 512), ring0);
}

TEST_P(PolyphaseKernelTest, SilenceGivesExactZeros) {
    const short block[kBlock] = {};
    float out[32];
    for (int n = 0; n < 40; ++n) {
        bench_->Filter(block, n % 2, out);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(out[i], 0.0f) << "call " << n << " i " << i;
    }
}

TEST_P(PolyphaseKernelTest, ImpulseResponse) {
    struct ImpulseCase {
        int firstCall;  // the call whose block holds the impulse
        int j;          // its place in the block, 0 the oldest
        int channel;
    };
    const ImpulseCase cases[] = {{0, 0, 0}, {0, 31, 0}, {3, 13, 1}, {17, 20, 0}, {5, 31, 1}};
    for (const ImpulseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "impulse at j " << c.j << " of call " << c.firstCall
                                        << ", channel " << c.channel);
        Bench bench(GetParam());
        ASSERT_NE(bench.fb, nullptr);
        const float* window = bench.fb->Window();
        const auto& table = bench.fb->MatrixingTable();
        const short silence[kBlock] = {};
        short impulse[kBlock] = {};
        impulse[c.j] = -32768;  // -1.0 after scaling
        float out[32];
        for (int n = 0; n < c.firstCall + 20; ++n) {
            bench.Filter(n == c.firstCall ? impulse : silence, c.channel, out);
            const int later = n - c.firstCall;
            for (int i = 0; i < 32; ++i) {
                float expected = 0.0f;
                if (later >= 0 && later < 16) {
                    const int d = 31 - c.j + 32 * later;  // staging index of the impulse
                    expected = static_cast<float>(static_cast<double>(table[i][d % 64]) *
                                                  -static_cast<double>(window[d]));
                }
                ASSERT_EQ(out[i], expected) << "call " << n << " i " << i;
            }
        }
    }
}

// Direct double-precision evaluation of the standard's analysis formula on the full history:
// S[i] = sum_k M[i][k] * sum_j C[k + 64j] * X[k + 64j], X[0] the newest sample.
void ReferenceSubbands(const std::vector<short>& input, int call, double out[32]) {
    double y[64];
    const long newest = static_cast<long>(call) * kBlock + kBlock - 1;
    for (int k = 0; k < 64; ++k) {
        y[k] = 0.0;
        for (int j = 0; j < 8; ++j) {
            const long t = newest - (k + 64 * j);
            const double x = t >= 0 ? input[static_cast<size_t>(t)] / 32768.0 : 0.0;
            y[k] += kAnalysisWindow[k + 64 * j] * x;
        }
    }
    for (int i = 0; i < 32; ++i) {
        out[i] = 0.0;
        for (int k = 0; k < 64; ++k) out[i] += std::cos((2 * i + 1) * (k - 16) * kPi / 64.0) * y[k];
    }
}

TEST_P(PolyphaseKernelTest, MatchesDoublePrecisionAnalysis) {
    // 48 calls: one Layer II frame of 36 granules plus a second frame's start, through the
    // filling of the ring and beyond.
    constexpr int kCalls = 48;
    constexpr int kLength = kCalls * kBlock;
    struct Signal {
        const char* name;
        std::vector<short> samples;
    };
    std::vector<Signal> signals(4);
    std::mt19937 rng(20240521u);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    signals[0].name = "full-scale noise";
    signals[1].name = "1 kHz sine at 44.1 kHz, full scale";
    signals[2].name = "alternating extremes";
    signals[3].name = "sine at 15 kHz plus quiet noise";
    for (int t = 0; t < kLength; ++t) {
        signals[0].samples.push_back(static_cast<short>(dist(rng)));
        signals[1].samples.push_back(
            static_cast<short>(std::lround(32767.0 * std::sin(2.0 * kPi * 1000.0 * t / 44100.0))));
        signals[2].samples.push_back(static_cast<short>(t % 2 ? 32767 : -32768));
        signals[3].samples.push_back(static_cast<short>(
            std::lround(20000.0 * std::sin(2.0 * kPi * 15000.0 * t / 44100.0)) + dist(rng) / 64));
    }

    // The float path differs from the exact formula by the float angles of the matrixing table
    // (up to 5.1e-6 per entry, see MatrixingTableValues), its nine-decimal quantisation, the float
    // window, and roughly 70 float roundings per output. Measured worst case of the portable
    // kernel on these signals is 1.3e-6 (alternating extremes) at outputs of magnitude up to
    // about 1; the bound leaves room for the other kernels' summation orders.
    constexpr double kTolerance = 4e-6;
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        Bench bench(GetParam());
        ASSERT_NE(bench.fb, nullptr);
        for (int n = 0; n < kCalls; ++n) {
            float out[32];
            double reference[32];
            bench.Filter(signal.samples.data() + n * kBlock, 1, out);
            ReferenceSubbands(signal.samples, n, reference);
            for (int i = 0; i < 32; ++i) {
                ASSERT_NEAR(out[i], reference[i], kTolerance) << "call " << n << " subband " << i;
            }
        }
    }
}

// The pipeline's one call per block, which windows and folds in one pass where the kernel can,
// against the call pair, bit for bit, over both channels and through every ring position.
TEST_P(PolyphaseKernelTest, FilterBlockGivesTheCallPairsBits) {
    constexpr int kCalls = 40;
    std::mt19937 rng(77u);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<short> samples(2 * kCalls * kBlock);
    for (short& s : samples) s = static_cast<short>(dist(rng));
    Bench pair(GetParam());
    Bench single(GetParam());
    ASSERT_NE(single.fb, nullptr);
    for (int n = 0; n < 2 * kCalls; ++n) {
        const int channel = n % 2;
        const short* block = samples.data() + n * kBlock;
        float expected[32];
        float out[32];
        pair.Filter(block, channel, expected);
        const short* cursor = block;
        single.fb->FilterBlock(&cursor, single.staging, channel, out);
        ASSERT_EQ(cursor, block + kBlock);
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(std::memcmp(&out[i], &expected[i], sizeof(float)), 0)
                << "call " << n << " subband " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, PolyphaseKernelTest, ::testing::ValuesIn(CompiledKernels()),
                         KindName);

}  // namespace
}  // namespace HalyxMpEncoder
