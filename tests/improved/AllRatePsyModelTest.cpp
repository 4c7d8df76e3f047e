// The all-rate model's tuning moves smoothly with the bitrate: a value that switched at some
// number of bits per sample made more bits sound worse, so no SMR may jump between two
// bitrates however close.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "improved/AllRatePsyModel.h"
#include "support/Signals.h"

namespace HalyxMpEncoder {
namespace {

constexpr int kSubbands = CAllRatePsyModel::kSubbands;

struct SmoothCase {
    int sampleRate;
    int layer;
    int channels;
    double lowKbps;
    double highKbps;
};

void PrintTo(const SmoothCase& c, std::ostream* os) {
    *os << "Layer " << c.layer << ", " << c.sampleRate << " Hz, " << c.channels << " channels";
}

class AllRateSmoothTest : public testing::TestWithParam<SmoothCase> {
protected:
    void SetUp() override {
        model_ = std::make_unique<CAllRatePsyModel>();
        // Tones from the bass to the top octave over noise: every subband has something that
        // the threshold in quiet, the boost, the SNRs or the top frequency decide.
        const SmoothCase& c = GetParam();
        const int frameSamples = c.layer == 2 ? 1152 : 384;
        const int frames = 4;
        const std::vector<int16_t> noise =
            test::MakeNoise(1, frameSamples * frames + 64, 2000.0, 17);
        pcm_.resize(noise.size());
        for (size_t i = 0; i < pcm_.size(); ++i) {
            double v = noise[i];
            for (double f : {110.0, 880.0, 3100.0, 7300.0, 10500.0, 15000.0}) {
                if (f < 0.45 * c.sampleRate) {
                    v += 4000.0 * std::sin(2.0 * 3.141592653589793 * f * i / c.sampleRate);
                }
            }
            pcm_[i] = static_cast<short>(std::lround(v));
        }
    }

    // The SMRs of the last of a few frames of channel 0, the model configured for kbps.
    std::vector<double> Smr(double kbps) {
        const SmoothCase& c = GetParam();
        EXPECT_TRUE(model_->Configure(c.sampleRate, c.layer, kbps * 1000.0, c.channels));
        const int step = c.layer == 2 ? 1152 : 384;
        std::vector<double> smr(kSubbands);
        for (int frame = 0; frame < 4; ++frame) {
            model_->Analyze(pcm_.data() + frame * step, subbands_, 0, smr.data(), routines_);
        }
        return smr;
    }

    static double LargestChange(const std::vector<double>& a, const std::vector<double>& b) {
        double largest = 0.0;
        for (int sb = 0; sb < kSubbands; ++sb) {
            largest = std::fmax(largest, std::fabs(a[sb] - b[sb]));
        }
        return largest;
    }

    std::unique_ptr<CAllRatePsyModel> model_;
    std::vector<short> pcm_;
    ChannelSubbandSamples subbands_ = {};  // silent: only the spectrum decides
    VectorRoutines routines_;              // none: the model's own loops
};

// Between every two neighbouring probes whose SMRs differ by more than the step allowed, the
// half with the larger change is taken again and again down to a few bit/s; a rule on a line
// shrinks with it, a switch keeps its whole step. (Probes that already agree are left: the
// emulated 32-bit runs analyse slowly.)
TEST_P(AllRateSmoothTest, NoSmrJumpsBetweenNeighbouringBitrates) {
    const SmoothCase& c = GetParam();
    constexpr double kProbeKbps = 4.0;
    constexpr double kNarrowestKbps = kProbeKbps / 1024.0;  // about 4 bit/s
    // The steepest line (the threshold in quiet near 16 kHz moves some 40 dB over 10 kbit/s)
    // changes a SMR by well under this over the narrowest interval.
    constexpr double kLargestStepDb = 0.1;
    for (double low = c.lowKbps; low < c.highKbps; low += kProbeKbps) {
        double a = low;
        double b = low + kProbeKbps;
        std::vector<double> smrA = Smr(a);
        std::vector<double> smrB = Smr(b);
        while (b - a > kNarrowestKbps && LargestChange(smrA, smrB) > kLargestStepDb) {
            const double mid = 0.5 * (a + b);
            const std::vector<double> smrMid = Smr(mid);
            if (LargestChange(smrA, smrMid) >= LargestChange(smrMid, smrB)) {
                b = mid;
                smrB = smrMid;
            } else {
                a = mid;
                smrA = smrMid;
            }
        }
        EXPECT_LE(LargestChange(smrA, smrB), kLargestStepDb)
            << "between " << a << " and " << b << " kbit/s";
    }
}

std::string SmoothCaseName(const testing::TestParamInfo<SmoothCase>& info) {
    return "L" + std::to_string(info.param.layer) + "_" + std::to_string(info.param.sampleRate) +
           (info.param.channels == 2 ? "_stereo" : "_mono");
}

// Each rate's useful bitrates, in kbit/s of the whole stream.
INSTANTIATE_TEST_SUITE_P(
    Rates, AllRateSmoothTest,
    testing::Values(SmoothCase{44100, 2, 2, 64, 384}, SmoothCase{48000, 2, 2, 64, 384},
                    SmoothCase{32000, 2, 2, 64, 256}, SmoothCase{44100, 2, 1, 32, 192},
                    SmoothCase{24000, 2, 2, 32, 160}, SmoothCase{22050, 2, 2, 32, 160},
                    SmoothCase{24000, 2, 1, 16, 96}, SmoothCase{22050, 2, 1, 16, 96},
                    SmoothCase{16000, 2, 1, 8, 64}, SmoothCase{44100, 1, 2, 64, 448}),
    SmoothCaseName);

}  // namespace
}  // namespace HalyxMpEncoder
