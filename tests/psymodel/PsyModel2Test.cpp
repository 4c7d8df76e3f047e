// Model 2 analysis, run on the portable kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "PsyModel2Peer.h"
#include "dsp/DspSelect.h"
#include "support/Signals.h"
#include "tables/Model2Thresholds.h"

namespace HalyxMpEncoder {
namespace {

using Peer = PsyModel2TestPeer;
constexpr int kLines = CPsyModel2::kLines;
constexpr int kPartitions = CPsyModel2::kPartitions;

class PsyModel2Test : public testing::Test {
protected:
    void SetUp() override {
        ChosenKernel chosen = ChooseNamedKernel(KernelKind::Portable);
        kernel_ = std::move(chosen.kernel);
        routines_ = chosen.routines;
        ASSERT_NE(kernel_, nullptr);
        model_ = std::make_unique<CPsyModel2>();
        for (auto& row : history_) {
            for (short& s : row) s = 0;
        }
    }

    // One call for one channel; pcm must hold the frame's samples (1152 or 448).
    void Analyze(const std::vector<short>& pcm, int channel, int layer, double* smr,
                 double rate = 44100.0) {
        model_->AnalyzeModel2(pcm.data(), history_[channel], channel, layer, smr, rate, *kernel_,
                              routines_);
    }

    std::unique_ptr<CHxDSP> kernel_;
    VectorRoutines routines_;
    std::unique_ptr<CPsyModel2> model_;
    short history_[2][kModel2HistoryLength];
};

std::vector<short> Noise(int n, double amplitude, uint64_t seed) {
    const std::vector<int16_t> v = test::MakeNoise(1, n, amplitude, seed);
    return std::vector<short>(v.begin(), v.end());
}

// SMR of a silent analysis: the line thresholds are the threshold in quiet.
double SilentSmr(int rateIndex, int sb) {
    const double* q = kQuietThreshold[rateIndex];
    double m = 60802371420160.0, s = 0.0;
    for (int j = 16 * sb; j <= 16 * sb + 16; ++j) {
        m = std::fmin(m, q[j]);
        s += q[j];
    }
    return sb < 13 ? 10.0 * std::log10(1.0 / (17.0 * m)) : 10.0 * std::log10(1.0 / s);
}

TEST_F(PsyModel2Test, UnsupportedRateWritesNothingUntilASupportedOne) {
    const struct {
        double rate;
        int layer;
    } cases[] = {{22050.0, 2}, {16000.0, 1}, {24000.0, 2}};
    const std::vector<short> pcm = Noise(1152, 8000.0, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        double smr[32];
        for (double& v : smr) v = 123.0;
        for (int call = 0; call < 2; ++call) Analyze(pcm, 0, c.layer, smr, c.rate);
        for (double v : smr) ASSERT_EQ(v, 123.0);
        EXPECT_FALSE(model_->TablesBuilt());
        for (short s : history_[0]) ASSERT_EQ(s, 0);
    }
    // The build is retried on every call, so a later supported rate still gets tables.
    double smr[32];
    for (double& v : smr) v = 123.0;
    Analyze(pcm, 0, 2, smr, 48000.0);
    EXPECT_TRUE(model_->TablesBuilt());
    EXPECT_NE(smr[3], 123.0);
}

TEST_F(PsyModel2Test, HistoryGeometryPerLayer) {
    std::vector<short> pcm(1152);
    for (int i = 0; i < 1152; ++i) pcm[i] = static_cast<short>(i * 7 - 4000);
    for (short& s : history_[1]) s = -1;  // untouched beyond the used length

    // Layer II: after both analyses the history holds frame samples 96 ... 1151.
    double smr[32];
    Analyze(pcm, 0, 2, smr);
    for (int j = 0; j < 1056; ++j) ASSERT_EQ(history_[0][j], pcm[96 + j]) << j;
    for (int j = 1056; j < kModel2HistoryLength; ++j) ASSERT_EQ(history_[0][j], 0) << j;

    // Layer I: 576 kept samples (here still zero), then the 448 staged samples.
    CPsyModel2 layer1;
    layer1.AnalyzeModel2(pcm.data(), history_[1], 1, 1, smr, 44100.0, *kernel_, routines_);
    for (int j = 0; j < 576; ++j) ASSERT_EQ(history_[1][j], -1) << j;
    for (int j = 576; j < 1024; ++j) ASSERT_EQ(history_[1][j], pcm[j - 576]) << j;
    for (int j = 1024; j < kModel2HistoryLength; ++j) ASSERT_EQ(history_[1][j], -1) << j;
}

TEST_F(PsyModel2Test, SlotTurnsPerLayer) {
    const std::vector<short> pcm(1152, 0);
    double smr[32];
    // Layer I: only channel 0 turns the shared slots, once per frame.
    const int expectedWrite[] = {1, 1, 0, 0, 1, 1};
    for (int call = 0; call < 6; ++call) {
        Analyze(pcm, call % 2, 1, smr);
        EXPECT_EQ(Peer::WriteSlot(*model_), expectedWrite[call]) << call;
        EXPECT_EQ(Peer::PreviousSlot(*model_), 1 - expectedWrite[call]) << call;
    }
    // Layer II: two turns per call, whatever the channel.
    CPsyModel2 layer2;
    for (int call = 0; call < 3; ++call) {
        layer2.AnalyzeModel2(pcm.data(), history_[call % 2], call % 2, 2, smr, 44100.0, *kernel_,
                             routines_);
        EXPECT_EQ(Peer::WriteSlot(layer2), 0) << call;
    }
}

TEST_F(PsyModel2Test, SilenceGivesTheQuietThresholdSmr) {
    const struct {
        double rate;
        int rateIndex;
        int layer;
    } cases[] = {{32000.0, 0, 2}, {44100.0, 1, 1}, {48000.0, 2, 2}};
    const std::vector<short> pcm(1152, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SetUp();
        double smr[32];
        for (int frame = 0; frame < 2; ++frame) Analyze(pcm, 0, c.layer, smr, c.rate);
        for (int sb = 0; sb < 32; ++sb) {
            EXPECT_NEAR(smr[sb], SilentSmr(c.rateIndex, sb), 1e-6) << sb;
            EXPECT_LT(smr[sb], -35.0) << sb;
        }
    }
}

TEST_F(PsyModel2Test, FirstAnalysisIsUnpredictable) {
    const std::vector<short> pcm = Noise(448, 6000.0, 2);
    double smr[32];
    Analyze(pcm, 0, 1, smr);
    int checked = 0;
    for (int p = 0; p < kPartitions; ++p) {
        const float e = Peer::PartitionEnergy(*model_, p);
        if (e > 0.0f) {
            EXPECT_NEAR(Peer::WeightedEnergy(*model_, p) / e, 1.0, 1e-5) << p;
            ++checked;
        }
    }
    EXPECT_EQ(checked, kPartitions);
}

// The partition sums are single precision with every weighted term rounded to float before it
// is added. The second analysis predicts from the first, so the unpredictability varies by line.
TEST_F(PsyModel2Test, PartitionSumsRoundEachTermToFloat) {
    const std::vector<short> pcm = Noise(896, 6000.0, 5);
    double smr[32];
    Analyze(std::vector<short>(pcm.begin(), pcm.begin() + 448), 0, 1, smr);
    struct Line {
        double magnitude, cosine, sine;
    };
    std::vector<Line> before[2];
    for (int slot = 0; slot < 2; ++slot) {
        for (int j = 0; j < kLines; ++j) {
            before[slot].push_back({Peer::Magnitude(*model_, 0, slot, j),
                                    Peer::Cosine(*model_, 0, slot, j),
                                    Peer::Sine(*model_, 0, slot, j)});
        }
    }
    Analyze(std::vector<short>(pcm.begin() + 448, pcm.end()), 0, 1, smr);
    const std::vector<Line>& p1 = before[Peer::PreviousSlot(*model_)];
    const std::vector<Line>& p2 = before[Peer::WriteSlot(*model_)];
    float energy[kPartitions] = {};
    float weighted[kPartitions] = {};
    for (int j = 0; j < kLines; ++j) {
        const double re = Peer::Bin(*model_, 2 * j);
        const double im = Peer::Bin(*model_, 2 * j + 1);
        const float e = Peer::LineEnergy(*model_, j);
        const double r = 2.0 * p1[j].magnitude - p2[j].magnitude;
        const double cd = p1[j].cosine * p2[j].cosine + p1[j].sine * p2[j].sine;
        const double sd = p1[j].sine * p2[j].cosine - p1[j].cosine * p2[j].sine;
        const double pr = r * (p1[j].cosine * cd - p1[j].sine * sd);
        const double pi = r * (p1[j].sine * cd + p1[j].cosine * sd);
        const double d = std::sqrt(static_cast<double>(e)) + std::fabs(r);
        const double dr = pr - re;
        const double di = pi - im;
        const float c = d == 0.0 ? 0.0f : static_cast<float>(std::sqrt(dr * dr + di * di) / d);
        const float term = e * c;
        const int p = Peer::LinePartition(*model_, j);
        energy[p] += e;
        weighted[p] += term;
    }
    for (int p = 0; p < kPartitions; ++p) {
        EXPECT_EQ(Peer::PartitionEnergy(*model_, p), energy[p]) << p;
        EXPECT_EQ(Peer::WeightedEnergy(*model_, p), weighted[p]) << p;
    }
}

// The second analysis predicts from the slot written two analyses back, which still holds the
// start values cosine = sine = 1.0 (magnitude 0).
TEST_F(PsyModel2Test, SecondAnalysisPredictsFromStartValues) {
    const std::vector<short> pcm = Noise(896, 9000.0, 3);
    const std::vector<short> first(pcm.begin(), pcm.begin() + 448);
    const std::vector<short> second(pcm.begin() + 448, pcm.end());
    double smr[32];
    Analyze(first, 0, 1, smr);
    const int line = 10;  // partition 10 at 44100 Hz is this line alone
    ASSERT_EQ(Peer::PartitionLines(*model_, line), 1);
    const int slot1 = Peer::WriteSlot(*model_);
    const double m1 = Peer::Magnitude(*model_, 0, slot1, line);
    const double c1 = Peer::Cosine(*model_, 0, slot1, line);
    const double s1 = Peer::Sine(*model_, 0, slot1, line);

    Analyze(second, 0, 1, smr);
    const double re = Peer::Bin(*model_, 2 * line);
    const double im = Peer::Bin(*model_, 2 * line + 1);
    const double magnitude = std::sqrt(re * re + im * im);
    auto unpredictability = [&](double c2, double s2) {
        const double r = 2.0 * m1;  // the older magnitude is 0
        const double cd = c1 * c2 + s1 * s2;
        const double sd = s1 * c2 - c1 * s2;
        const double pr = r * (c1 * cd - s1 * sd);
        const double pi = r * (s1 * cd + c1 * sd);
        return std::hypot(pr - re, pi - im) / (magnitude + r);
    };
    const double measured =
        Peer::WeightedEnergy(*model_, line) / Peer::PartitionEnergy(*model_, line);
    EXPECT_NEAR(measured, unpredictability(1.0, 1.0), 1e-5);
    // A unit phasor as the older phase would predict differently.
    EXPECT_GT(std::fabs(unpredictability(1.0, 1.0) - unpredictability(1.0, 0.0)), 0.01);
}

TEST_F(PsyModel2Test, LayerTwoTakesTheLouderHalf) {
    double silent[32];
    Analyze(std::vector<short>(1152, 0), 0, 2, silent);

    // Analysis 0 transforms frame samples up to 543, analysis 1 samples 96 to 1119.
    const struct {
        int begin, end;
        int loudRow;
    } cases[] = {{0, 90, 0}, {700, 1000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        SetUp();
        std::vector<short> pcm(1152, 0);
        const std::vector<short> burst = Noise(c.end - c.begin, 12000.0, 4);
        for (int i = c.begin; i < c.end; ++i) pcm[i] = burst[i - c.begin];
        double smr[32];
        Analyze(pcm, 0, 2, smr);
        for (int sb = 0; sb < 32; ++sb) {
            EXPECT_NEAR(Peer::SmrRow(*model_, 1 - c.loudRow, sb), silent[sb], 1e-9) << sb;
            EXPECT_EQ(smr[sb], Peer::SmrRow(*model_, c.loudRow, sb)) << sb;
        }
        for (int sb = 0; sb < 24; ++sb) EXPECT_GT(smr[sb], silent[sb] + 20.0) << sb;
    }
}

TEST_F(PsyModel2Test, LayerTwoOutputIsTheMaximumOfBothRows) {
    const std::vector<short> pcm = Noise(1152 * 2, 5000.0, 5);
    double smr[32];
    Analyze(std::vector<short>(pcm.begin(), pcm.begin() + 1152), 0, 2, smr);
    Analyze(std::vector<short>(pcm.begin() + 1152, pcm.end()), 0, 2, smr);
    int fromRow0 = 0;
    for (int sb = 0; sb < 32; ++sb) {
        const double r0 = Peer::SmrRow(*model_, 0, sb), r1 = Peer::SmrRow(*model_, 1, sb);
        EXPECT_EQ(smr[sb], std::fmax(r0, r1)) << sb;
        fromRow0 += r0 > r1;
    }
    EXPECT_GT(fromRow0, 0);
    EXPECT_LT(fromRow0, 32);
}

// The louder row is picked from the arguments where their order is plain and from both SMRs
// otherwise; either way the result is the larger of the two SMRs, bit for bit.
TEST(PsyModel2Smr, LouderSmrIsTheLargerOfBothRows) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double close = 1.0 + std::ldexp(1.0, -21);  // inside the margin: both logarithms
    const struct {
        double a, b;
    } cases[] = {{1.0, 2.0},         {2.0, 1.0},      {3.5e4, 3.5e4}, {7.0, 7.0 * close},
                 {7.0 * close, 7.0}, {1e-300, 1e300}, {tiny, 1.0},    {1.0, tiny},
                 {0.0, 5.0},         {5.0, 0.0},      {inf, 5.0},     {5.0, inf},
                 {nan, 5.0},         {5.0, nan},      {-1.0, 5.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        const double r0 = Peer::SmrDb(c.a), r1 = Peer::SmrDb(c.b);
        const double expected = r0 > r1 ? r0 : r1;
        const double got = Peer::LouderSmr(c.a, c.b);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, expected);
        }
    }
}

// After a silent frame a loud one may raise each line threshold to at most 32 times the
// previous threshold, but no lower than 0.00316 times its own.
TEST_F(PsyModel2Test, LayerOneHoldsARisingThreshold) {
    double smr[32];
    Analyze(std::vector<short>(448, 0), 0, 1, smr);
    for (int j = 0; j < kLines; ++j) {
        ASSERT_EQ(Peer::PreviousLineThreshold(*model_, 0, j), 32.0 * kQuietThreshold[1][j]);
    }
    Analyze(Noise(448, 20000.0, 6), 0, 1, smr);
    int held = 0, floored = 0;
    for (int j = 0; j < kLines; ++j) {
        const double t = Peer::PreviousLineThreshold(*model_, 0, j) / 32.0;
        const double cap = 32.0 * kQuietThreshold[1][j];
        const double expected = std::fmax(std::fmin(t, cap), 0.00316 * t);
        EXPECT_EQ(Peer::LineThreshold(*model_, j), expected) << j;
        held += expected < t;
        floored += expected > cap;
    }
    EXPECT_GT(held, 100);
    EXPECT_GT(floored, 10);
    // The other channel keeps its own previous thresholds.
    EXPECT_EQ(Peer::PreviousLineThreshold(*model_, 1, 40), 60802371420160.0);
}

// A Layer I analysis after a Layer II one on the same model holds against 32 times the Layer II
// line thresholds, the other channel against its own start values.
TEST_F(PsyModel2Test, LayerOneAfterLayerTwoHoldsAgainstItsThresholds) {
    double smr[32];
    Analyze(Noise(1152, 300.0, 7), 0, 2, smr);
    std::vector<double> previous(kLines);
    for (int j = 0; j < kLines; ++j) {
        previous[j] = Peer::PreviousLineThreshold(*model_, 0, j);
        ASSERT_EQ(previous[j], 32.0 * Peer::LineThreshold(*model_, j)) << j;
    }
    // The tables were built for Layer II, whose analyses take 576 new samples.
    Analyze(Noise(1152, 20000.0, 8), 0, 1, smr);
    int held = 0;
    for (int j = 0; j < kLines; ++j) {
        const double t = Peer::PreviousLineThreshold(*model_, 0, j) / 32.0;
        const double expected = std::fmax(std::fmin(t, previous[j]), 0.00316 * t);
        EXPECT_EQ(Peer::LineThreshold(*model_, j), expected) << j;
        held += expected < t;
    }
    EXPECT_GT(held, 100);
    EXPECT_EQ(Peer::PreviousLineThreshold(*model_, 1, 40), 60802371420160.0);
}

// A loud sine in the middle of one subband is far above its mask there; distant subbands,
// which hold only leakage, are far below.
TEST_F(PsyModel2Test, SineStandsOutInItsSubband) {
    const int sb = 8;
    const double frequency = (sb + 0.5) * 44100.0 / 64.0;
    const std::vector<int16_t> sine = test::MakeSine(44100, 1, 1152 * 3, frequency, 16000.0);
    double smr[32];
    for (int frame = 0; frame < 3; ++frame) {
        Analyze(std::vector<short>(sine.begin() + 1152 * frame, sine.begin() + 1152 * (frame + 1)),
                0, 2, smr);
    }
    EXPECT_GT(smr[sb], 20.0);
    for (int other = 0; other < 32; ++other) {
        if (std::abs(other - sb) >= 4) {
            EXPECT_LT(smr[other], smr[sb] - 30.0) << other;
        }
    }
}

TEST_F(PsyModel2Test, ResetZeroesStateButKeepsTables) {
    double smr[32];
    Analyze(Noise(1152, 3000.0, 7), 0, 2, smr);
    model_->ResetWorkingState();
    EXPECT_TRUE(model_->TablesBuilt());
    EXPECT_EQ(Peer::WriteSlot(*model_), 0);
    EXPECT_EQ(Peer::PreviousSlot(*model_), 0);
    for (int l : {0, 5, 300, 512}) {
        EXPECT_EQ(Peer::Magnitude(*model_, 0, 0, l), 0.0);
        EXPECT_EQ(Peer::Cosine(*model_, 0, 1, l), 0.0);
        EXPECT_EQ(Peer::Sine(*model_, 0, 0, l), 0.0);
        EXPECT_EQ(Peer::PreviousLineThreshold(*model_, 0, l), 0.0);
    }
    EXPECT_GT(Peer::FftWindow(*model_)[100], 0.0f);
    // The next call does not rebuild: no start values are restored, so both slot indices
    // turn twice from 0 and end at 0 (a rebuild would have set them to 0 and 1 first).
    Analyze(Noise(1152, 3000.0, 8), 0, 2, smr);
    EXPECT_EQ(Peer::WriteSlot(*model_), 0);
    EXPECT_EQ(Peer::PreviousSlot(*model_), 0);
}

}  // namespace
}  // namespace HalyxMpEncoder
