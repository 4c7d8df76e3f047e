// CHxDSP_Imp's Fourier transforms: an iterative radix-2 decimation-in-time complex FFT driven by
// two cached tables (bit-reversal exchanges and per-stage twiddle steps), and the real-input
// transform pair built on a half-length complex FFT plus a separation step.
//
// Sample values are floats and every butterfly output is rounded to float once; twiddle factors
// are carried in double by the trigonometric recurrence, so no sine is evaluated per butterfly.
// Each rounding is an explicit static_cast<float> so that an extended-precision (x87) build
// rounds at the same points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/DspFftSse2.h"
#include "dsp/DspKernelPortable.h"

namespace HalyxMpEncoder {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Bins i and n/2 - i of the separation below, with the twiddle's rounded copies given. The
// intermediate values are named floats, so an x87 build rounds them too (see
// cmake/Numeric.cmake); at i = n/4 both pointers name the same bin and the last two stores
// stand.
void SeparatePair(float* data, int32_t n, int32_t i, double wrf, double wif, double c1, double c2) {
    float* binI = data + 2 * static_cast<size_t>(i);
    float* binMirror = data + (static_cast<size_t>(n) - 2 * static_cast<size_t>(i));
    const double ar = binI[0];
    const double ai = binI[1];
    const double br = binMirror[0];
    const double bi = binMirror[1];
    const float h1r = static_cast<float>(c1 * (ar + br));
    const float h1i = static_cast<float>(c1 * (ai - bi));
    const float h2r = static_cast<float>(-c2 * (ai + bi));
    const float h2i = static_cast<float>(c2 * (ar - br));
    const double h1rd = h1r;
    const double h1id = h1i;
    const double h2rd = h2r;
    const double h2id = h2i;
    binI[0] = static_cast<float>(h1rd + wrf * h2rd - wif * h2id);
    binI[1] = static_cast<float>(h1id + wrf * h2id + wif * h2rd);
    binMirror[0] = static_cast<float>(h1rd - wrf * h2rd + wif * h2id);
    binMirror[1] = static_cast<float>(wrf * h2id - h1id + wif * h2rd);
}

// The separation step shared by RealFft and InverseRealFft: over h = n/2 complex bins it turns
// the half-length complex transform of the interleaved samples into the half spectrum of the
// real sequence (or back). Bins i and h - i are combined pairwise, i = 1 .. h/2.
void SeparateBins(float* data, int32_t n, double theta, double c1, double c2,
                  SeparationTwiddles& cache, SeparateBinPairsFn pairs) {
    const double sinHalf = std::sin(0.5 * theta);
    const double wpr = -2.0 * sinHalf * sinHalf;  // cos(theta) - 1, without cancellation
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    const int32_t h = n / 2;
#if defined(__x86_64__)
    if (h / 2 <= kMaxVectorSeparation) {
        // The twiddles of every pair, by the recurrence below, as the rounded copies the pair
        // arithmetic takes (formed once per length and angle); then the pairs two at a time in
        // SSE2 registers, and the rest (the middle bin) here, from the same copies.
        double* wrRounded = cache.wr;
        double* wiRounded = cache.wi;
        if (cache.length != n || cache.theta != theta) {
            for (int32_t i = 1; i <= h / 2; ++i) {
                const float wrf32 = static_cast<float>(wr);
                const float wif32 = static_cast<float>(wi);
                wrRounded[i] = wrf32;
                wiRounded[i] = wif32;
                const double wtemp = wr;
                wr = wr + (wr * wpr - wi * wpi);
                wi = wi + (wi * wpr + wtemp * wpi);
            }
            cache.length = n;
            cache.theta = theta;
        }
        if (pairs == nullptr) pairs = SeparateBinPairsSse2;
        for (int32_t i = pairs(data, n, wrRounded, wiRounded, c1, c2, 1); i <= h / 2; ++i) {
            SeparatePair(data, n, i, wrRounded[i], wiRounded[i], c1, c2);
        }
        return;
    }
#else
    static_cast<void>(cache);
    static_cast<void>(pairs);
#endif
    for (int32_t i = 1; i <= h / 2; ++i) {
        // The twiddle enters as rounded copies; the recurrence below keeps the double values.
        const float wrf32 = static_cast<float>(wr);
        const float wif32 = static_cast<float>(wi);
        SeparatePair(data, n, i, wrf32, wif32, c1, c2);
        const double wtemp = wr;
        wr = wr + (wr * wpr - wi * wpi);
        wi = wi + (wi * wpr + wtemp * wpi);
    }
}

// The bit-reversal counter: j runs through the bit-reversed indices of i = 1 .. n-2 (0 and n-1
// are their own reverses). Each pair i < j is one exchange, visited in increasing i; the table
// builder runs it once to count the pairs and once to store them.
template <typename Visit>
void ForEachSwapPair(int32_t n, Visit visit) {
    for (int32_t i = 1, j = 0; i < n - 1; ++i) {
        int32_t k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
        if (i < j) visit(i, j);
    }
}

}  // namespace

void CHxDSP_Imp::PrepareFft(int32_t m) {
    const int32_t n = int32_t{1} << m;

    int32_t count = 0;
    ForEachSwapPair(n, [&count](int32_t, int32_t) { ++count; });

    // The tables stay marked absent until both are complete, so a failure here makes the next
    // transform of any order build them again.
    fftOrder_ = -1;
    FreeArray(swapPairs_);
    swapPairs_ = nullptr;
    swapPairCount_ = count;
    // Order 1 has no exchanges: the table stays empty rather than asking the allocator for zero
    // elements, which it would reject as a bad argument.
    if (count > 0) swapPairs_ = AllocIntArray(2 * count);
    if (HasError()) {
        swapPairCount_ = 0;
        return;
    }
    int32_t pair = 0;
    ForEachSwapPair(n, [this, &pair](int32_t i, int32_t j) {
        swapPairs_[2 * pair] = i;
        swapPairs_[2 * pair + 1] = j;
        ++pair;
    });

    FreeArray(twiddleSteps_);
    twiddleSteps_ = AllocDoubleArray(2 * m);
    if (HasError()) return;
    // Per stage of half-span le: (wpr, wpi) = (cos(theta) - 1, sin(theta)), theta = pi / le.
    double* step = twiddleSteps_;
    for (int32_t le = 1; le < n; le *= 2) {
        const double theta = kTwoPi / (2.0 * static_cast<double>(le));
        const double sinHalf = std::sin(theta * 0.5);
        step[0] = -2.0 * sinHalf * sinHalf;
        step[1] = std::sin(theta);
        step += 2;
    }
    fftOrder_ = m;
}

bool CHxDSP_Imp::BeginComplexFft(const float* data, int32_t m) {
    if (data == nullptr || m <= 0 || m > kMaxComplexFftOrder) {
        SetError(kDspBadArgument);
        return false;
    }
    if (m != fftOrder_) {
        PrepareFft(m);
        if (HasError()) return false;
    }
    return true;
}

void CHxDSP_Imp::ComplexFft(float* data, int32_t m, int32_t direction) {
    if (!BeginComplexFft(data, m)) return;
    // The table and its length in locals: the float stores below would otherwise make the
    // compiler reload both from the object for every pair.
    const int32_t pairCount = swapPairCount_;
    const int32_t* pairs = swapPairs_;
    for (int32_t p = 0; p < pairCount; ++p) {
        float* x = data + 2 * static_cast<size_t>(pairs[2 * p]);
        float* y = data + 2 * static_cast<size_t>(pairs[2 * p + 1]);
        // Each point's two floats move as one 8-byte copy: a permutation, no arithmetic, and
        // every bit pattern arrives unchanged.
        uint64_t atX;
        uint64_t atY;
        std::memcpy(&atX, x, sizeof atX);
        std::memcpy(&atY, y, sizeof atY);
        std::memcpy(x, &atY, sizeof atY);
        std::memcpy(y, &atX, sizeof atX);
    }
    RunButterflies(data, m, direction);
}

void CHxDSP_Imp::BuildPairTwiddles(int32_t m, bool negativeSine) {
    const size_t n = size_t{1} << m;
    const double* step = twiddleSteps_;
    double* out = pairTwiddles_;
    // The recurrence of the scalar stages below, value for value.
    for (size_t le = 1; le < n; le *= 2, step += 2) {
        const double wpr = step[0];
        const double wpi = negativeSine ? -step[1] : step[1];
        double wr = 1.0;
        double wi = 0.0;
        for (size_t j = 0; j < le; ++j) {
            // Stage 1's one twiddle is a group of its own; from stage 2 on, pairs of twiddles
            // share a group of eight, real parts first (see DspFftSse2.h).
            double* group = le == 1 ? out : out + 8 * (j / 2);
            const size_t slot = le == 1 ? 0 : 2 * (j % 2);
            group[slot] = wr;
            group[slot + 1] = wr;
            group[slot + (le == 1 ? 2 : 4)] = -wi;
            group[slot + (le == 1 ? 3 : 5)] = wi;
            const double wtemp = wr;
            wr = wr + (wr * wpr - wi * wpi);
            wi = wi + (wtemp * wpi + wi * wpr);
        }
        out += 4 * le;
    }
    pairTwiddleOrder_ = m;
    pairTwiddleNegative_ = negativeSine;
}

void CHxDSP_Imp::RunButterflies(float* data, int32_t m, int32_t direction) {
    const size_t n = size_t{1} << m;
    if (vectorButterflies_ != nullptr && m <= kMaxButterflySse2Order) {
        // The twiddles are formed once per order and direction instead of once per call.
        const bool negativeSine = direction == -1;
        if (pairTwiddleOrder_ != m || pairTwiddleNegative_ != negativeSine) {
            BuildPairTwiddles(m, negativeSine);
        }
        vectorButterflies_(data, n, pairTwiddles_);
        if (direction == 1) {
            ScaleVector(static_cast<float>(1.0 / static_cast<double>(n)), data,
                        static_cast<int32_t>(2 * n));
        }
        return;
    }
    const double* step = twiddleSteps_;
    // Twiddles of one stage, taken from the recurrence before its butterflies run, for stages
    // of up to kStageTwiddles butterflies per group. The butterflies of a stage touch disjoint
    // values, so running them group by group (j innermost, over contiguous values) gives the
    // same results as running them twiddle by twiddle.
    constexpr size_t kStageTwiddles = 512;
    double stageWr[kStageTwiddles];
    double stageWi[kStageTwiddles];
    for (size_t le = 1; le < n; le *= 2, step += 2) {
        const double wpr = step[0];
        const double wpi = direction == -1 ? -step[1] : step[1];
        double wr = 1.0;
        double wi = 0.0;
        if (le <= kStageTwiddles) {
            for (size_t j = 0; j < le; ++j) {
                stageWr[j] = wr;
                stageWi[j] = wi;
                const double wtemp = wr;
                wr = wr + (wr * wpr - wi * wpi);
                wi = wi + (wtemp * wpi + wi * wpr);
            }
            for (size_t group = 0; group < n; group += 2 * le) {
                float* a = data + 2 * group;
                float* b = a + 2 * le;
                for (size_t j = 0; j < le; ++j) {
                    const double twr = stageWr[j];
                    const double twi = stageWi[j];
                    const double bre = b[2 * j];
                    const double bim = b[2 * j + 1];
                    const float tr = static_cast<float>(twr * bre - twi * bim);
                    const float ti = static_cast<float>(twr * bim + twi * bre);
                    const float are = a[2 * j];
                    const float aim = a[2 * j + 1];
                    b[2 * j] = static_cast<float>(are - tr);
                    b[2 * j + 1] = static_cast<float>(aim - ti);
                    a[2 * j] = static_cast<float>(are + tr);
                    a[2 * j + 1] = static_cast<float>(aim + ti);
                }
            }
            continue;
        }
        for (size_t j = 0; j < le; ++j) {
            for (size_t i = j; i < n; i += 2 * le) {
                float* a = data + 2 * i;
                float* b = data + 2 * (i + le);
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
        ScaleVector(static_cast<float>(1.0 / static_cast<double>(n)), data,
                    static_cast<int32_t>(2 * n));
    }
}

void CHxDSP_Imp::RealFft(float* data, int32_t m, int32_t direction) {
    if (data == nullptr || m <= 0 || m > kMaxComplexFftOrder + 1) {
        SetError(kDspBadArgument);
        return;
    }
    const int32_t n = int32_t{1} << m;
    const int32_t h = n / 2;
    // The even samples are the real parts and the odd samples the imaginary parts of h complex
    // values. Order 1 makes this an order-0 call, which is rejected (error 1); the steps below
    // then still form the correct two-point transform from the untouched samples.
    ComplexFft(data, m - 1, direction);

    const bool forward = direction == -1;
    const double theta = (forward ? -kPi : kPi) / static_cast<double>(h);
    const double c1 = forward ? 0.5 : 0.25;
    const double c2 = forward ? -0.5 : -0.25;
    SeparateBins(data, n, theta, c1, c2, separationTwiddles_, separateBinPairs_);

    // Bins 0 and h, both real, come from the first complex value.
    const double t0 = data[0];
    const double t1 = data[1];
    if (forward) {
        data[0] = static_cast<float>(t0 + t1);
        data[n] = static_cast<float>(t0 - t1);
    } else {
        data[0] = static_cast<float>(0.5 * (t0 + t1));
        data[n] = static_cast<float>(0.5 * (t0 - t1));
    }
    data[1] = 0.0f;
    data[n + 1] = 0.0f;
}

void CHxDSP_Imp::InverseRealFft(float* data, int32_t m, int32_t direction) {
    if (data == nullptr || m <= 0 || m > kMaxComplexFftOrder + 1) {
        SetError(kDspBadArgument);
        return;
    }
    const int32_t n = int32_t{1} << m;
    const int32_t h = n / 2;
    const bool forward = direction == -1;
    const double theta = (forward ? -kPi : kPi) / static_cast<double>(h);
    const double c = forward ? 1.0 : 0.5;

    // Bin h's real part rides in the unused imaginary slot of bin 0.
    data[1] = data[n];
    SeparateBins(data, n, theta, c, c, separationTwiddles_, separateBinPairs_);
    const double t0 = data[0];
    const double t1 = data[1];
    data[0] = static_cast<float>(c * (t0 + t1));
    data[1] = static_cast<float>(c * (t0 - t1));
    ComplexFft(data, m - 1, direction);
}

}  // namespace HalyxMpEncoder
