// Model 2's vector line prediction against the scalar step it stands for, bit for bit: random
// spectra, and the lines where a selection decides (no energy, no magnitude to predict from,
// both), for every form this processor runs; lines past a form's width are left untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/CpuFeatures.h"
#include "dsp/DspKernelPortable.h"
#include "dsp/DspLinePrediction.h"
#include "dsp/DspSelect.h"

namespace HalyxMpEncoder {
namespace {

// Compares the object bytes instead of using ==, so 0.0 and -0.0 count as different and a NaN
// matches only a NaN with the same bits.
template <typename T>
bool SameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Input of one line: its bin, its energy, and two earlier magnitude/cosine/sine triples. Set 2 is
// the older one, as the prediction extrapolates from 2 through 1.
struct Line {
    float re, im, energy;
    double m1, c1, s1, m2, c2, s2;
};

// The scalar step as model 2 writes it: new (magnitude, cosine, sine) and unpredictability.
void ScalarStep(const Line& l, double& magnitude, double& cosine, double& sine, float& u) {
    const double re = l.re;
    const double im = l.im;
    const double pm = 2.0 * l.m1 - l.m2;
    // cd and sd are the cosine and sine of angle 1 minus angle 2; the next step turns angle 1 by
    // that difference again. With angles 90 and 0 degrees, cd = 0 and sd = 1, so pre = -pm and pim
    // = 0: 180 degrees.
    const double cd = l.c1 * l.c2 + l.s1 * l.s2;
    const double sd = l.s1 * l.c2 - l.c1 * l.s2;
    const double pre = pm * (l.c1 * cd - l.s1 * sd);
    const double pim = pm * (l.s1 * cd + l.c1 * sd);
    magnitude = std::sqrt(static_cast<double>(l.energy));
    // A zero magnitude would make both quotients 0/0, so the direction falls back to angle 0.
    const bool has = magnitude > 0.0;
    cosine = has ? re / magnitude : 1.0;
    sine = has ? im / magnitude : 0.0;
    // pm is negative when m2 exceeds 2 * m1 (m1 = 1, m2 = 3 gives -1). The absolute value keeps d
    // from cancelling, so d is 0 only when both magnitudes are.
    const double d = magnitude + std::fabs(pm);
    const double dr = pre - re;
    const double di = pim - im;
    u = d != 0.0 ? static_cast<float>(std::sqrt(dr * dr + di * di) / d) : 0.0f;
}

[[maybe_unused]] void ExpectMatchesTheScalarStep(LinePredictionFn form, int width) {
    std::mt19937 rng(5u);
    std::uniform_real_distribution<float> dist(-3000.0f, 3000.0f);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // One more than a multiple of 8, so widths 2, 4 and 8 each leave exactly one line over for the
    // untouched check.
    constexpr int kLines = 513;
    std::vector<Line> lines(kLines);
    for (int j = 0; j < kLines; ++j) {
        Line& l = lines[static_cast<size_t>(j)];
        l.re = dist(rng);
        l.im = dist(rng);
        l.energy = static_cast<float>(static_cast<double>(l.re) * l.re) +
                   static_cast<float>(static_cast<double>(l.im) * l.im);
        l.m1 = std::fabs(unit(rng)) * 4000.0;
        l.m2 = std::fabs(unit(rng)) * 4000.0;
        l.c1 = unit(rng);
        l.s1 = unit(rng);
        l.c2 = unit(rng);
        l.s2 = unit(rng);
        // The special lines sit among random ones (remainders 0, 5, 6 and 7), so a vector form has
        // to select per lane, not per group.
        switch (j % 8) {
            case 1:  // silent line
                l.re = l.im = l.energy = 0.0f;
                break;
            case 2:  // silent line, nothing predicted: the sum is 0
                l.re = l.im = l.energy = 0.0f;
                l.m1 = l.m2 = 0.0;
                break;
            case 3:  // predicted magnitude exactly 0 from non-zero history
                // Doubling is exact in binary floating point, so 2 * m1 - m2 cancels to exactly 0.
                l.m2 = 2.0 * l.m1;
                break;
            case 4:  // the start values: cosine and sine both 1
                // Here cd = 2 and sd = 0, not a unit direction, but pm = 0 still brings the
                // prediction to 0.
                l.m1 = l.m2 = 0.0;
                l.c1 = l.s1 = l.c2 = l.s2 = 1.0;
                break;
            default:
                break;
        }
    }
    // u starts at -1, a value the step cannot produce since its result is a root over a positive
    // sum, or 0. A line that was skipped or wrongly written therefore shows.
    std::vector<float> bins(2 * kLines), energy(kLines), u(kLines, -1.0f);
    std::vector<double> m1(kLines), c1(kLines), s1(kLines), m2(kLines), c2(kLines), s2(kLines);
    for (int j = 0; j < kLines; ++j) {
        const Line& l = lines[static_cast<size_t>(j)];
        const size_t k = static_cast<size_t>(j);
        bins[2 * k] = l.re;
        bins[2 * k + 1] = l.im;
        energy[k] = l.energy;
        m1[k] = l.m1, c1[k] = l.c1, s1[k] = l.s1, m2[k] = l.m2, c2[k] = l.c2, s2[k] = l.s2;
    }
    const LinePredictionArrays arrays{bins.data(), energy.data(), m1.data(), c1.data(), s1.data(),
                                      m2.data(),   c2.data(),     s2.data(), u.data()};
    // The form overwrites the m2, c2 and s2 arrays with the new values, so the expected results
    // below are computed from the unchanged copy in lines.
    const int32_t done = form(arrays, kLines);
    // Whole groups only: 513 / 4 * 4 = 512. The assertion stops the test here because done bounds
    // the indexing below.
    ASSERT_EQ(done, kLines / width * width);
    for (int j = 0; j < done; ++j) {
        SCOPED_TRACE(j);
        double magnitude, cosine, sine;
        float want;
        ScalarStep(lines[static_cast<size_t>(j)], magnitude, cosine, sine, want);
        const size_t k = static_cast<size_t>(j);
        EXPECT_TRUE(SameBits(m2[k], magnitude));
        EXPECT_TRUE(SameBits(c2[k], cosine));
        EXPECT_TRUE(SameBits(s2[k], sine));
        EXPECT_TRUE(SameBits(u[k], want)) << u[k] << " " << want;
    }
    // Lines past the returned count are the caller's: untouched.
    for (int j = done; j < kLines; ++j) {
        EXPECT_EQ(u[static_cast<size_t>(j)], -1.0f);
        EXPECT_EQ(m2[static_cast<size_t>(j)], lines[static_cast<size_t>(j)].m2);
    }
}

TEST(LinePrediction, EveryFormMatchesTheScalarStep) {
#if defined(__x86_64__) && defined(__GNUC__)
    {
        SCOPED_TRACE("sse2");
        ExpectMatchesTheScalarStep(PredictLinesSse2, 2);
    }
    // SSE2 belongs to every x86-64 processor, but the wider forms would hit illegal instructions
    // without these run-time checks.
    if (DetectCpuFeatures().avx) {
        SCOPED_TRACE("avx");
        ExpectMatchesTheScalarStep(PredictLinesAvx, 4);
    }
    if (DetectCpuFeatures().avx512) {
        SCOPED_TRACE("avx512");
        ExpectMatchesTheScalarStep(PredictLinesAvx512, 8);
    }
#else
    GTEST_SKIP() << "no vector line prediction in this build";
#endif
}

// Every kernel's table offers the widest form here.
TEST(LinePrediction, KernelsOfferTheirForm) {
    for (KernelKind kind : CompiledKernels()) {
        // ChooseNamedKernel gives a null kernel for a kind this processor cannot run, which would
        // fail the assertion below.
        if (!KernelRunsHere(kind)) continue;
        SCOPED_TRACE(KernelName(kind));
        const ChosenKernel chosen = ChooseNamedKernel(kind);
        ASSERT_NE(chosen.kernel, nullptr);
#if defined(__x86_64__) && defined(__GNUC__)
        const CpuFeatures features = DetectCpuFeatures();
        // The expected form depends on the processor flags alone, not on kind, so the portable
        // kernel's table must carry it too. AVX-512 is tested first because such a processor
        // normally reports AVX as well.
        const LinePredictionFn widest = features.avx512
                                            ? PredictLinesAvx512
                                            : (features.avx ? PredictLinesAvx : PredictLinesSse2);
        EXPECT_EQ(chosen.routines.linePrediction, widest);
#else
        EXPECT_EQ(chosen.routines.linePrediction, nullptr);
#endif
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
