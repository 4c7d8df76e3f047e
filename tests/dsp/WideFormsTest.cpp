// The AVX-512 forms of the filterbank's window-fold and of the power spectrum against the AVX
// forms they stand in for, bit for bit (tolerance zero), on zeros, signed zeros, +-1, the
// extremes of 16-bit PCM, an impulse, alternating signs and seeded noise; every ring position
// the filterbank uses and one that is not a multiple of 16. Skipped where the processor lacks
// AVX-512; x86-64 builds only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/CpuFeatures.h"
#include "dsp/DspKernelPortable.h"

namespace HalyxMpEncoder {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)

uint32_t Bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Named patterns of n floats, on the filterbank's scale (PCM times 2^-15) where it matters.
std::vector<std::pair<std::string, std::vector<float>>> Patterns(size_t n, uint32_t seed) {
    std::vector<std::pair<std::string, std::vector<float>>> p;
    p.emplace_back("zeros", std::vector<float>(n, 0.0f));
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (i & 1) ? -0.0f : 0.0f;
    p.emplace_back("signed zeros", v);
    p.emplace_back("ones", std::vector<float>(n, 1.0f));
    p.emplace_back("minus ones", std::vector<float>(n, -1.0f));
    for (size_t i = 0; i < n; ++i) v[i] = (i % 3 == 0) ? 32767.0f / 32768.0f : -1.0f;
    p.emplace_back("extremes", v);
    std::vector<float> impulse(n, 0.0f);
    impulse[n / 3] = 1.0f;
    p.emplace_back("impulse", impulse);
    for (size_t i = 0; i < n; ++i) v[i] = (i & 1) ? -0.75f : 0.75f;
    p.emplace_back("alternating", v);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i) v[i] = dist(rng);
    p.emplace_back("noise", v);
    for (size_t i = 0; i < n; ++i) v[i] = dist(rng) * 1e-30f;  // products underflow
    p.emplace_back("tiny noise", v);
    return p;
}

class WideForms : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DetectCpuFeatures().avx512) GTEST_SKIP() << "no AVX-512 here";
    }
};

TEST_F(WideForms, WindowFoldMatchesTheAvxForm) {
    std::mt19937 rng(7u);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    alignas(64) float window[512];
    for (float& w : window) w = dist(rng);
    for (const auto& [name, ring] : Patterns(512, 11u)) {
        for (int32_t start = 0; start < 512; start += 8) {
            SCOPED_TRACE(name + " start " + std::to_string(start));
            float want[64];
            float got[64];
            WindowFoldAvx(window, ring.data(), start, want);
            WindowFoldAvx512(window, ring.data(), start, got);
            for (int k = 0; k < 64; ++k) ASSERT_EQ(Bits(got[k]), Bits(want[k])) << "k " << k;
        }
    }
}

TEST_F(WideForms, PowerSpectrumMatchesTheAvxForm) {
    for (const auto& [name, bins] : Patterns(2 * 516, 13u)) {
        // The lengths the kernel hands over (multiples of 4), with a last group of four.
        for (int32_t n : {4, 8, 12, 508, 512}) {
            SCOPED_TRACE(name + " n " + std::to_string(n));
            std::vector<float> want(static_cast<size_t>(n), -1.0f);
            std::vector<float> got(static_cast<size_t>(n), -2.0f);
            std::vector<float> scaled(bins);
            for (float& b : scaled) b *= 32768.0f;  // spectrum values of 16-bit PCM
            PowerSpectrumAvx(scaled.data(), want.data(), n);
            PowerSpectrumAvx512(scaled.data(), got.data(), n);
            for (int32_t k = 0; k < n; ++k) {
                ASSERT_EQ(Bits(got[static_cast<size_t>(k)]), Bits(want[static_cast<size_t>(k)]))
                    << "bin " << k;
            }
        }
    }
}

#endif

}  // namespace
}  // namespace HalyxMpEncoder
