// The vector routines of the table against the scalar definitions they stand for, bit for bit:
// the stages run the scalar loops wherever the table has no routine, and the streams must not
// depend on which one ran.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/DspSelect.h"
#include "dsp/VectorRoutines.h"

namespace HalyxMpEncoder {
namespace {

// Compares floats by their stored pattern rather than by ==: +0.0 and -0.0 differ here though ==
// calls them equal, and a NaN can match itself. The copy through memcpy reads the representation
// without breaking the aliasing rules, which a pointer cast would. Bits(1.0f) is 0x3F800000.
uint32_t Bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Every compiled kernel's table that this processor runs, with the kernel's name.
std::vector<std::pair<const char*, VectorRoutines>> Tables() {
    std::vector<std::pair<const char*, VectorRoutines>> tables;
    // A kernel can be compiled in and still not run on this processor, so KernelRunsHere has to
    // pass before its routines reach a test that calls them. If none passes, the list is empty and
    // the loops over it check nothing.
    for (KernelKind kind : CompiledKernels()) {
        if (KernelRunsHere(kind))
            tables.emplace_back(KernelName(kind), ChooseNamedKernel(kind).routines);
    }
    return tables;
}

// Fills n samples over the whole range of short and then pins four of them, so n must be at least
// 4. The seed is fixed by the caller, which makes a failing index reproducible.
std::vector<short> Shorts(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<short> v(n);
    // The remainder, 0 to 65535, is unsigned; it becomes an int before 32768 is taken off, so that
    // 0 gives -32768 and 65535 gives 32767 with no unsigned wrap.
    for (short& s : v) s = static_cast<short>(static_cast<int>(rng() % 65536) - 32768);
    // The two extremes are not left to chance: -32768 has no positive counterpart in a short, so
    // it is where a widening or sign slip would show.
    v[0] = 32767;
    v[1] = -32768;
    v[2] = 0;
    v[3] = 1;
    return v;
}

TEST(VectorRoutines, ConversionsAndProductsAreTheScalarOnes) {
    const std::vector<short> in = Shorts(1024, 3u);
    // The window, the factors a and b and the outputs of the windowing and the product are forced
    // to 16-byte boundaries. The shorts come from a vector and the reversed output is a plain
    // array, so nothing here promises an alignment for those.
    alignas(16) float window[1024];
    alignas(16) float a[516];
    alignas(16) float b[516];
    std::mt19937 rng(4u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& w : window) w = dist(rng);
    for (int k = 0; k < 516; ++k) {
        // The exponent runs from -20 to 19, so that the products are compared over many magnitudes
        // and not just near 1.
        a[k] = std::ldexp(dist(rng), static_cast<int>(rng() % 40) - 20);
        b[k] = dist(rng);
    }
    // Each table's forms and, in x86-64 builds, the SSE2 forms the wider ones stand in for.
    std::vector<std::pair<std::string, VectorRoutines>> tables;
    for (const auto& [name, r] : Tables()) tables.emplace_back(name, r);
#if defined(__x86_64__)
    // The three members set here are the ones the loop below looks at, so the rest of this table
    // plays no part.
    VectorRoutines sse2;
    sse2.windowShorts = WindowShortsSse2;
    sse2.scaleShortsReversed = ScaleShortsReversedSse2;
    sse2.multiplyAligned = MultiplyAlignedSse2;
    tables.emplace_back("sse2", sse2);
#endif
    for (const auto& [name, r] : tables) {
        SCOPED_TRACE(name);
        // A null member means the table leaves this work to the scalar loop, so it is passed over
        // without a failure; the same holds for the other two routines.
        if (r.windowShorts != nullptr) {
            alignas(16) float out[1024];
            r.windowShorts(in.data(), window, out, 1024);
            for (int j = 0; j < 1024; ++j) {
                // Every short is exact in a float, so the product is the one place where rounding
                // happens, and the routine has to round it alike.
                ASSERT_EQ(Bits(out[j]), Bits(window[j] * static_cast<float>(in[j]))) << j;
            }
        }
        if (r.scaleShortsReversed != nullptr) {
            float out[32];
            const float scale = 1.0f / 32768.0f;
            // The output runs backwards: in[64] must land in out[31] and in[95] in out[0]. The
            // scale is a power of two, so the products are exact and a mismatch means a wrong
            // place, sign or conversion.
            r.scaleShortsReversed(in.data() + 64, scale, out, 32);
            for (int j = 0; j < 32; ++j) {
                ASSERT_EQ(Bits(out[31 - j]), Bits(static_cast<float>(in[64 + j]) * scale)) << j;
            }
        }
        if (r.multiplyAligned != nullptr) {
            alignas(16) float out[516];
            r.multiplyAligned(a, b, out, 516);
            for (int k = 0; k < 516; ++k) ASSERT_EQ(Bits(out[k]), Bits(a[k] * b[k])) << k;
        }
    }
}

// The improved model's float line prediction as dsp/DspLinePrediction.h defines it, line by line.
void PredictLineFloat(const FloatLinePredictionArrays& a, int j) {
    const float re = a.re[j];
    const float im = a.im[j];
    // The square root and all that follow stay in float. Working in double here would round
    // differently and break the bit comparison with the vector form.
    const float r = std::sqrt(re * re + im * im);
    const float c1 = a.cosine1[j];
    const float s1 = a.sine1[j];
    const float c2 = a.cosine2[j];
    const float s2 = a.sine2[j];
    // With c1, s1 and c2, s2 as the cosines and sines of the last two phases, these are the cosine
    // and sine of the first phase less the second, found by the addition formulas without an
    // arctangent.
    const float cd = c1 * c2 + s1 * s2;
    const float sd = s1 * c2 - c1 * s2;
    // The magnitude is carried on in a straight line: 3 after 2 predicts 4, and 1 after 4 predicts
    // -2. It can be negative, which is why the divisor below takes its absolute value.
    const float rp = 2.0f * a.magnitude1[j] - a.magnitude2[j];
    // The bracket is the cosine of the last phase advanced once more by the phase difference, and
    // the one below is its sine, so dr and di are the distance from the bin to the predicted
    // point.
    const float dr = re - rp * (c1 * cd - s1 * sd);
    const float di = im - rp * (s1 * cd + c1 * sd);
    const float d = r + std::fabs(rp);
    // The distance is divided by the sum of the actual and predicted magnitudes. When both are
    // zero the divisor becomes 1, so a silent line that was predicted silent gives 0 and not 0/0.
    a.unpredictability[j] = std::sqrt(dr * dr + di * di) / (d > 0.0f ? d : 1.0f);
    const float inverse = 1.0f / (r > 0.0f ? r : 1.0f);
    // The new magnitude and phase overwrite the older of the two states, while magnitude1, cosine1
    // and sine1 stay as they are. The old values must all have been read by now, as they have been
    // above.
    a.magnitude2[j] = r;
    // A silent line gets the phase (1, 0): its inverse is 1, the product is 0 and 1 is added. For
    // other lines the added 0.0f still counts, as it turns a negative zero into a positive one;
    // the sine has no such addition and keeps its sign.
    a.cosine2[j] = re * inverse + (r > 0.0f ? 0.0f : 1.0f);
    a.sine2[j] = im * inverse;
}

TEST(VectorRoutines, FloatLinePredictionIsTheScalarStep) {
    // An odd count, so a routine that works in groups of four or eight cannot cover every line and
    // has to report where it stopped.
    constexpr int kLines = 513;
    std::mt19937 rng(6u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // Per copy: bins, then m1 c1 s1 m2 c2 s2 and the unpredictability.
    std::vector<float> bins(2 * kLines);
    // state[0] keeps the starting values untouched, and state[1] is the working copy that each
    // vector routine overwrites.
    std::vector<float> state[2][7];
    for (int k = 0; k < 2 * kLines; ++k)
        bins[k] = std::ldexp(dist(rng), static_cast<int>(rng() % 30));
    // Silent lines, a line silent in one analysis only, a steady tone and a phase flip.
    for (int k : {0, 1, 2, 3, 40, 41, 2 * kLines - 2, 2 * kLines - 1}) bins[k] = 0.0f;
    for (auto& copy : state) {
        for (auto& v : copy) v.assign(kLines, 0.0f);
    }
    std::vector<float> binRe(kLines);
    std::vector<float> binIm(kLines);
    for (int j = 0; j < kLines; ++j) {
        binRe[j] = bins[2 * j];
        binIm[j] = bins[2 * j + 1];
    }
    for (int j = 0; j < kLines; ++j) {
        const float angle = dist(rng) * 3.14159f;
        const float m =
            j % 7 == 0 ? 0.0f : std::ldexp(std::fabs(dist(rng)), static_cast<int>(rng() % 30));
        // Each seventh line was silent in the last analysis. Each fifth one was silent in the one
        // before, with the magnitude 0 and phase (1, 0) that the step itself stores for silence.
        state[0][0][j] = m;
        state[0][1][j] = std::cos(angle);
        state[0][2][j] = std::sin(angle);
        state[0][3][j] = j % 5 == 0 ? 0.0f : m * 0.5f;
        // Elsewhere the older phase is the newer one plus a quarter turn, at half the magnitude.
        // The phase difference is then minus a quarter turn, and the prediction is 2m - 0.5m =
        // 1.5m, a quarter turn behind the last phase.
        state[0][4][j] = j % 5 == 0 ? 1.0f : -std::sin(angle);
        state[0][5][j] = j % 5 == 0 ? 0.0f : std::cos(angle);
    }
    for (const auto& [name, r] : Tables()) {
        SCOPED_TRACE(name);
        if (r.floatLinePrediction == nullptr) continue;
        // Each table starts again from the same state; without the copy, the second one would work
        // on what the first had written.
        for (int v = 0; v < 7; ++v) state[1][v] = state[0][v];
        // Binds seven vectors in the order of state to the routine's pointers, after the shared
        // bins. The struct holds bare pointers, so the vectors must neither be resized nor go away
        // while it is in use.
        auto arrays = [&](std::vector<float>(&s)[7]) {
            return FloatLinePredictionArrays{binRe.data(), binIm.data(), s[0].data(),
                                             s[1].data(),  s[2].data(),  s[3].data(),
                                             s[4].data(),  s[5].data(),  s[6].data()};
        };
        std::vector<float> scalar[7];
        for (int v = 0; v < 7; ++v) scalar[v] = state[0][v];
        const FloatLinePredictionArrays want = arrays(scalar);
        for (int j = 0; j < kLines; ++j) PredictLineFloat(want, j);
        const int done = r.floatLinePrediction(arrays(state[1]), kLines);
        ASSERT_GT(done, 0);
        ASSERT_LE(done, kLines);
        // Vectors 3 to 6 are the ones the step writes; 0 to 2 are inputs. Lines from done onwards
        // are not compared, since the scalar reference has stepped them and the routine need not
        // have.
        for (int v = 3; v < 7; ++v) {
            SCOPED_TRACE(v);
            for (int j = 0; j < done; ++j) ASSERT_EQ(Bits(state[1][v][j]), Bits(scalar[v][j])) << j;
        }
    }
}

TEST(VectorRoutines, SpreadMaskerIsTheScalarRule) {
    constexpr int kPartitions = 72;
    std::mt19937 rng(7u);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    float column[kPartitions];
    float energy0[kPartitions];
    float weighted0[kPartitions];
    for (int b = 0; b < kPartitions; ++b) {
        // Each ninth entry is zero, so the routine meets partitions to which the masker adds
        // nothing; the others span some twenty powers of two.
        column[b] = b % 9 == 0 ? 0.0f : std::ldexp(dist(rng), -static_cast<int>(rng() % 20));
        energy0[b] = std::ldexp(dist(rng), static_cast<int>(rng() % 40));
        weighted0[b] = energy0[b] * dist(rng);
    }
    const float maskerEnergy = 123456.789f;
    const float maskerWeighted = 4321.5f;
    for (const auto& [name, r] : Tables()) {
        SCOPED_TRACE(name);
        if (r.spreadMasker == nullptr) continue;
        // Ranges of every length from every start, so that each tail length is met.
        for (int first : {0, 1, 3, 30}) {
            // A step of 5 shares no factor with 4 or 8, so the lengths 0, 5, 10, 15 and so on
            // leave every remainder against those register widths. The length 0, where end equals
            // first, must change nothing.
            for (int end = first; end <= kPartitions; end += 5) {
                SCOPED_TRACE(first);
                SCOPED_TRACE(end);
                float energy[kPartitions];
                float weighted[kPartitions];
                std::memcpy(energy, energy0, sizeof energy);
                std::memcpy(weighted, weighted0, sizeof weighted);
                // The routine adds to what the two arrays already hold, which is why they are
                // reset from energy0 and weighted0 before each call.
                r.spreadMasker(column, maskerEnergy, maskerWeighted, energy, weighted, first, end);
                for (int b = 0; b < kPartitions; ++b) {
                    // The range takes in first and leaves out end. Partitions on both sides are
                    // compared as well, so a routine that rounds its range up to a full register
                    // and writes the surplus fails.
                    const bool in = b >= first && b < end;
                    const float e = in ? energy0[b] + column[b] * maskerEnergy : energy0[b];
                    const float w = in ? weighted0[b] + column[b] * maskerWeighted : weighted0[b];
                    ASSERT_EQ(Bits(energy[b]), Bits(e)) << b;
                    ASSERT_EQ(Bits(weighted[b]), Bits(w)) << b;
                }
            }
        }
    }
}

// The improved model's transform against a DFT in double of the windowed samples
// (full-scale noise under a random window, an impulse, a tone between bins, a constant: within
// 2e-6 of the largest bin, float's rounding over ten stages) with the energies of its bins, and
// every table's form against the portable one, bit for bit.
TEST(VectorRoutines, ModelRealFftIsTheDftInEveryForm) {
    constexpr int kPoints = ModelFftTables::kPoints;
    constexpr int kLines = kPoints / 2 + 1;
    constexpr double kPi = 3.141592653589793;
    // Static storage keeps the tables off the test's stack. They must be built before the first
    // transform reads them.
    static ModelFftTables tables;
    BuildModelFftTables(tables);
    std::vector<std::vector<short>> inputs(4, std::vector<short>(kPoints, 0));
    inputs[0] = Shorts(kPoints, 8u);
    for (int j = 0; j < kPoints; ++j) {
        // At 37.3 turns per block the tone falls between bins 37 and 38, so it leaks into the
        // others instead of filling a single one.
        inputs[2][j] = static_cast<short>(
            std::lround(20000.0 * std::cos(2.0 * kPi * 37.3 * j / kPoints + 1.0)));
        inputs[3][j] = -1234;
    }
    // A lone sample has the same magnitude, 32767, in every bin and differs in phase alone, so a
    // wrong twiddle factor or output order shows in any bin.
    inputs[1][5] = 32767;
    std::mt19937 rng(9u);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> noisyWindow(kPoints);
    for (float& w : noisyWindow) w = dist(rng);
    const std::vector<float> flat(kPoints, 1.0f);
    std::vector<float> want(kPoints + 2);  // re, im of each bin
    std::vector<float> wantRe(kLines);
    std::vector<float> wantIm(kLines);
    std::vector<float> wantEnergy(kLines);
    std::vector<float> gotRe(kLines);
    std::vector<float> gotIm(kLines);
    std::vector<float> gotEnergy(kLines);
    std::vector<float> scratch(2 * kPoints);
    for (size_t c = 0; c < inputs.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<short>& in = inputs[c];
        const std::vector<float>& window = c == 0 ? noisyWindow : flat;
        // The even samples' weights, then the odd ones'.
        std::vector<float> split(kPoints);
        // Sorts the weights as the transform takes them: j = 0, 2, 4 go to 0, 1, 2, and j = 1, 3,
        // 5 go to kPoints / 2 and the two places after it. The samples themselves stay in time
        // order.
        for (int j = 0; j < kPoints; ++j) split[j % 2 * (kPoints / 2) + j / 2] = window[j];
        // The portable form runs first and is held to the DFT; the tables' forms are then held to
        // its exact bits, so that they need no tolerance of their own.
        ModelRealFft(tables, in.data(), split.data(), wantRe.data(), wantIm.data(),
                     wantEnergy.data(), scratch.data());
        for (int k = 0; k < kLines; ++k) {
            want[2 * k] = wantRe[k];
            want[2 * k + 1] = wantIm[k];
        }
        double largest = 0.0;
        std::vector<double> dft(kPoints + 2);
        for (int k = 0; k < kLines; ++k) {
            double re = 0.0;
            double im = 0.0;
            for (int j = 0; j < kPoints; ++j) {
                // The product is rounded to float before it is widened, as the DFT should see the
                // same windowed sample as a float transform does. A product in double would add a
                // difference that is not the transform's.
                const double x = static_cast<double>(static_cast<float>(in[j]) * window[j]);
                // Whole turns are dropped in integers, where this is exact, so the cosine and sine
                // get an angle of less than one turn and lose no accuracy to a large argument.
                const double angle = -2.0 * kPi * static_cast<double>((j * k) % kPoints) / kPoints;
                re += x * std::cos(angle);
                im += x * std::sin(angle);
            }
            dft[2 * k] = re;
            dft[2 * k + 1] = im;
            largest = std::fmax(largest, std::hypot(re, im));
        }
        // The tolerance is measured against the largest bin, so it needs the whole DFT first. For
        // the impulse, whose bins all have magnitude 32767, it comes to about 0.066.
        for (int i = 0; i < kPoints + 2; ++i) ASSERT_NEAR(want[i], dft[i], 2e-6 * largest) << i;
        // The first and last bins of a real signal have no imaginary part, and the transform must
        // give exactly zero there, not merely something small. This compares values, so a negative
        // zero passes too.
        EXPECT_EQ(want[1], 0.0f);
        EXPECT_EQ(want[kPoints + 1], 0.0f);
        for (int k = 0; k < kLines; ++k) {
            const float re = want[2 * k];
            const float im = want[2 * k + 1];
            // The energy must come from the rounded float parts as they were returned, not from
            // more accurate values kept inside the transform.
            ASSERT_EQ(Bits(wantEnergy[k]), Bits(re * re + im * im)) << k;
        }
        for (const auto& [name, r] : Tables()) {
            SCOPED_TRACE(name);
            if (r.modelRealFft == nullptr) continue;
            r.modelRealFft(tables, in.data(), split.data(), gotRe.data(), gotIm.data(),
                           gotEnergy.data(), scratch.data());
            for (int k = 0; k < kLines; ++k) {
                ASSERT_EQ(Bits(gotRe[k]), Bits(wantRe[k])) << k;
                ASSERT_EQ(Bits(gotIm[k]), Bits(wantIm[k])) << k;
            }
            for (int k = 0; k < kLines; ++k) ASSERT_EQ(Bits(gotEnergy[k]), Bits(wantEnergy[k]));
        }
    }
}

// The first lowest key strictly below the limit, as a pass from index 0 finds it.
int FirstLowestBelow(const double* keys, int n, double limit) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
        // Both comparisons are strict: a key equal to the limit does not count, and a tie keeps
        // the earlier index, also between +0.0 and -0.0. Keys {0, -2, -2} under a limit of 0.5
        // give 1; under a limit of -2 they give -1.
        if (keys[i] < limit && (best < 0 || keys[i] < keys[best])) best = i;
    }
    return best;
}

// Every form of the search step: the chosen one of each kernel's table and, in x86-64 builds,
// the SSE2 form the wider one stands in for.
std::vector<std::pair<std::string, VectorRoutines>> KeySearchForms() {
    std::vector<std::pair<std::string, VectorRoutines>> forms;
    for (const auto& [name, r] : Tables()) {
        if (r.findLowestKey == nullptr) continue;
        forms.emplace_back(name, r);
#if defined(__x86_64__)
        // Where the table already holds the SSE2 search, a second entry would just repeat the same
        // run.
        if (r.findLowestKey != FindLowestKeySse2) {
            // The whole table is copied, so the SSE2 search runs with the lowestOfEight of that
            // same table and has to accept the minimums it makes.
            VectorRoutines sse2 = r;
            sse2.findLowestKey = FindLowestKeySse2;
            forms.emplace_back(std::string(name) + " sse2", sse2);
        }
#endif
    }
    return forms;
}

TEST(VectorRoutines, KeyScanFindsTheFirstLowestKey) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(5u);
    for (const auto& [name, r] : KeySearchForms()) {
        SCOPED_TRACE(name);
        // The search works from block minimums, so a table that offers the search must offer the
        // routine that makes them.
        ASSERT_NE(r.lowestOfEight, nullptr);
        for (int trial = 0; trial < 300; ++trial) {
            alignas(16) double keys[64];
            for (double& k : keys) {
                // Few distinct values, so ties are common; some closed entries; -0 beside +0.
                const int v = static_cast<int>(rng() % 7);
                // Values 0 to 4 give -2 to 2, 5 gives -0.0 and 6 gives infinity. An infinite key
                // is closed for good, since it is not below any limit, not even an infinite one.
                k = v == 6 ? kInf : (v == 5 ? -0.0 : static_cast<double>(v) - 2.0);
            }
            if (trial == 0) {
                for (double& k : keys) k = kInf;  // nothing open
            }
            alignas(16) double lowest[8][2];
            // Each block of eight keys gets two doubles, which the test hands on to the search
            // without looking inside. They have to match the keys, so they are taken again in each
            // trial, after the keys are drawn.
            for (int blk = 0; blk < 8; ++blk) r.lowestOfEight(keys + 8 * blk, lowest[blk]);
            // The limits cut between keys, exactly at keys (0.0 shuts out both zeros), above every
            // finite key, and not at all.
            for (double limit : {-1.5, 0.0, 0.5, 999999.0, kInf}) {
                SCOPED_TRACE(limit);
                // An index of -1 in place of a changed key means no change, and its 0.0 is then a
                // filler. The calls in this loop change nothing, so the same minimums serve every
                // limit.
                EXPECT_EQ(r.findLowestKey(keys, &lowest[0][0], 8, -1, 0.0, -1, 0.0, limit),
                          FirstLowestBelow(keys, 64, limit));
            }
            // Two keys changed since the minimums were taken, each raised or lowered, in the
            // same block, the same pair or two blocks, or the same key twice (the second
            // wins): the search stores both and refreshes their blocks first.
            const int changedA = static_cast<int>(rng() % 64);
            // The cases are tried in this order: trial 3 has one change, trial 7 the same key
            // twice, trial 5 the other key of the pair (changedA ^ 1 turns 6 into 7 and 7 into 6),
            // and trial 21 again one change, as 3 is tested first.
            const int changedB = trial % 3 == 0   ? -1
                                 : trial % 7 == 0 ? changedA
                                 : trial % 5 == 0 ? (changedA ^ 1)
                                                  : static_cast<int>(rng() % 64);
            // -3 lies below every key drawn, so an even trial makes a new lowest key, unless the
            // second change overwrites it; infinity closes the entry, which forces the search to
            // find a new minimum for that block.
            const double keyA = trial % 2 == 0 ? -3.0 : kInf;
            const double keyB = static_cast<double>(rng() % 5) - 2.5;
            double expected[64];
            std::memcpy(expected, keys, sizeof expected);
            // Stored in this order so that the second key wins when both indices are the same.
            expected[changedA] = keyA;
            if (changedB >= 0) expected[changedB] = keyB;
            EXPECT_EQ(r.findLowestKey(keys, &lowest[0][0], 8, changedA, keyA, changedB, keyB, kInf),
                      FirstLowestBelow(expected, 64, kInf));
            // The changes must stand in the key array itself and not just in the result, as later
            // calls search the same array.
            for (int i = 0; i < 64; ++i) ASSERT_EQ(Bits(keys[i]), Bits(expected[i])) << i;
            // Fewer blocks, from the minimums the step above left: the keys beyond them are
            // not looked at.
            EXPECT_EQ(r.findLowestKey(keys, &lowest[0][0], 3, -1, 0.0, -1, 0.0, kInf),
                      FirstLowestBelow(keys, 24, kInf));
            // A change in a block beyond them is stored all the same.
            EXPECT_EQ(r.findLowestKey(keys, &lowest[0][0], 3, 40, -9.0, -1, 0.0, kInf),
                      FirstLowestBelow(keys, 24, kInf));
            // Key 40 lies in block 5, past the three blocks searched, so its -9 must not become
            // the result though it is the lowest of all; it still has to be written.
            EXPECT_EQ(keys[40], -9.0);
        }
    }
}

// The sample quantizer's rule (ISO/IEC 11172-3 Annex C), held to the valid levels.
unsigned Quantize(double y, unsigned m, unsigned maxCode) {
    // From zero up, the code is the whole part of y * m with the bit m set; as m is a power of two
    // and the part is below it, this adds m. With m = 4 and maxCode = 6, y = 0.5 gives 2 | 4 = 6,
    // and y = 0.75 gives 7, held to 6.
    if (y >= 0.0) {
        const double t = y * m;
        // Values from full scale up, infinity included, leave before the conversion, which is
        // undefined for a number that unsigned cannot hold.
        if (t >= m) return maxCode;
        const unsigned code = static_cast<unsigned>(t) | m;
        return code < maxCode ? code : maxCode;
    }
    // Below zero the range is moved up by one, so the bit m stays clear: with m = 4, y = -0.25
    // gives 0.75 * 4 = 3.
    const double t = (y + 1.0) * m;
    // Written as a negated comparison so that NaN, which fails the y >= 0 test and arrives here,
    // gives code 0 along with everything at or below -1.
    if (!(t > 0.0)) return 0;
    return static_cast<unsigned>(t);
}

// The argument's type picks the overload, so both sides of a comparison must be of the same type:
// the float and double patterns of one value differ in width and content.
uint64_t Bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Every length to two registers and a remainder, in place and apart, with zero, negative zero,
// NaN, infinite and subnormal operands; nothing past n is written.
TEST(VectorRoutines, QuotientsOrZeroAreTheScalarRule) {
    std::vector<std::pair<std::string, QuotientsOrZeroFn>> forms;
    for (const auto& [name, r] : Tables()) {
        if (r.quotientsOrZero != nullptr) forms.emplace_back(name, r.quotientsOrZero);
    }
#if defined(__x86_64__)
    forms.emplace_back("sse2", QuotientsOrZeroSse2);
#endif
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double special[] = {0.0, -0.0, nan, inf, -inf, tiny, 1e308, -3.0};
    std::mt19937 rng(7u);
    std::uniform_real_distribution<double> dist(-4.0, 4.0);
    constexpr int kMax = 19;
    double numerator[kMax], denominator[kMax];
    // The two lists of special values step at different rates, so they meet each other as well as
    // ordinary numbers. At k = 12 the numerator is minus infinity and the denominator -0.0, and
    // the rule asks for a plain 0.
    for (int k = 0; k < kMax; ++k) {
        numerator[k] = k % 3 == 0 ? special[(k / 3) % 8] : dist(rng);
        denominator[k] = k % 2 == 0 ? special[(k / 2 + 3) % 8] : dist(rng);
    }
    for (const auto& [name, quotients] : forms) {
        SCOPED_TRACE(name);
        for (int n = 0; n <= kMax; ++n) {
            for (const bool inPlace : {false, true}) {
                double out[kMax + 1];
                // Slot kMax lies beyond the longest run and always holds 9.0, so a write past the
                // end is seen even at n = kMax.
                for (int k = 0; k <= kMax; ++k) out[k] = inPlace && k < kMax ? numerator[k] : 9.0;
                quotients(inPlace ? out : numerator, denominator, out, n);
                for (int k = 0; k < n; ++k) {
                    // Negative zero counts as zero and gives +0.0. A NaN denominator is not equal
                    // to zero, so it goes through the division and gives NaN, and a subnormal one
                    // divides as usual, to infinity where the quotient overflows.
                    const double expected =
                        denominator[k] != 0.0 ? numerator[k] / denominator[k] : 0.0;
                    // The sign and payload of a NaN made by a division can depend on the
                    // instruction used, so being NaN is all that is asked.
                    if (std::isnan(expected)) {
                        ASSERT_TRUE(std::isnan(out[k])) << n << " " << k;
                    } else {
                        ASSERT_EQ(Bits(out[k]), Bits(expected)) << n << " " << k;
                    }
                }
                // In place, the entries from n on must still be the numerators; apart, they must
                // still be 9.0.
                for (int k = n; k <= kMax; ++k) {
                    ASSERT_EQ(Bits(out[k]), Bits(inPlace && k < kMax ? numerator[k] : 9.0))
                        << n << " " << k;
                }
            }
        }
    }
}

// Model 2's partition map (runs of one line or more in line order) and a map out of order, each
// line raised to its floor where lower, NaN, zeros and infinities included.
TEST(VectorRoutines, LineThresholdsAreTheScalarRule) {
    std::vector<std::pair<std::string, LineThresholdsFn>> forms;
    for (const auto& [name, r] : Tables()) {
        if (r.lineThresholds != nullptr) forms.emplace_back(name, r.lineThresholds);
    }
    if (forms.empty()) GTEST_SKIP() << "no line-threshold routine on this processor";
    constexpr int kLines = 513, kValues = 63;
    std::mt19937 rng(8u);
    std::uniform_real_distribution<double> dist(0.0, 4.0);
    double value[kValues], floor[kLines];
    for (double& v : value) v = dist(rng);
    // The NaNs fix the order of the comparison: a NaN value is not lower than its floor and stays,
    // and a NaN floor raises nothing. A vector maximum with its operands swapped would choose the
    // other one.
    value[3] = std::numeric_limits<double>::quiet_NaN();
    value[10] = -0.0;
    value[20] = std::numeric_limits<double>::infinity();
    for (double& f : floor) f = dist(rng);
    floor[40] = std::numeric_limits<double>::quiet_NaN();
    floor[41] = 0.0;
    int ordered[kLines], shuffled[kLines];
    // Partition 0 gets one line, the next 29 get one or two each and later ones one to twelve.
    // That uses at most 1 + 58 + 384 = 443 lines, so the last partition is reached and takes at
    // least 70.
    for (int j = 0, p = 0, left = 1; j < kLines; ++j) {
        ordered[j] = p;
        if (--left == 0 && p < kValues - 1) {
            ++p;
            left = 1 + static_cast<int>(rng() % (p < 30 ? 2 : 12));
        }
        shuffled[j] = static_cast<int>(rng() % kValues);
    }
    for (const auto& [name, thresholds] : forms) {
        SCOPED_TRACE(name);
        for (const int* map : {ordered, shuffled}) {
            // The lengths stand on both sides of one and two groups of eight, with the empty run
            // and the full odd count.
            for (const int n : {0, 1, 7, 8, 9, 17, kLines}) {
                double out[kLines + 1];
                // A guard just past the run, set anew for each length, shows a routine that stores
                // a full register over a short tail.
                out[n] = 9.0;
                thresholds(value, map, floor, out, n);
                for (int j = 0; j < n; ++j) {
                    double t = value[map[j]];
                    if (t < floor[j]) t = floor[j];
                    ASSERT_EQ(Bits(out[j]), Bits(t)) << n << " " << j;
                }
                ASSERT_EQ(out[n], 9.0);
            }
        }
    }
}

// Every split between subbands by their lowest threshold and by the sum, with zero, NaN,
// infinite and subnormal energies and thresholds in some subbands.
TEST(VectorRoutines, SubbandArgumentsAreTheScalarRule) {
    std::vector<std::pair<std::string, SubbandArgumentsFn>> forms;
    for (const auto& [name, r] : Tables()) {
        if (r.subbandArguments != nullptr) forms.emplace_back(name, r.subbandArguments);
    }
    if (forms.empty()) GTEST_SKIP() << "no subband routine on this processor";
    constexpr int kLines = 513;
    // The search for the lowest threshold starts from this value, so it also stands in for the
    // minimum in a subband where no threshold is below it.
    constexpr double kStart = 60802371420160.0;
    std::mt19937 rng(9u);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    float energy[kLines];
    double threshold[kLines];
    for (int j = 0; j < kLines; ++j) {
        energy[j] = static_cast<float>(std::ldexp(dist(rng), static_cast<int>(rng() % 60) - 20));
        threshold[j] = std::ldexp(dist(rng), static_cast<int>(rng() % 60) - 40);
    }
    const double inf = std::numeric_limits<double>::infinity();
    // One NaN falls in subband 3 and one in subband 20, so with the splits below each is met both
    // by the minimum and by the sum.
    threshold[16 * 3 + 5] = std::numeric_limits<double>::quiet_NaN();
    threshold[16 * 20 + 2] = std::numeric_limits<double>::quiet_NaN();
    for (int j = 16 * 5; j <= 16 * 5 + 16; ++j) threshold[j] = 0.0;  // shares line 96 with 6
    threshold[16 * 25] = -0.0;
    threshold[16 * 9 + 7] = inf;
    threshold[16 * 27 + 16] = std::numeric_limits<double>::denorm_min();
    energy[16 * 11 + 4] = std::numeric_limits<float>::infinity();
    energy[16 * 30 + 1] = std::numeric_limits<float>::quiet_NaN();
    // The last line belongs to subband 31 alone; a routine that reads sixteen lines per subband
    // would miss it.
    energy[512] = 3.0f;
    for (const auto& [name, arguments] : forms) {
        SCOPED_TRACE(name);
        // Subbands below firstSummed use the minimum and the rest the sum: 0 sums them all, 32
        // none, and 5, 13 and 31 put the change where a group of two, four or eight subbands would
        // straddle it.
        for (const int firstSummed : {0, 5, 8, 13, 31, 32}) {
            double out[32];
            arguments(energy, threshold, kStart, firstSummed, out);
            for (int sb = 0; sb < 32; ++sb) {
                // The energy starts at 1, not 0, and is added in line order. The terms differ so
                // much in size that another order could round to other bits.
                double e = 1.0, m = kStart, sum = 0.0;
                for (int j = 16 * sb; j <= 16 * sb + 16; ++j) {
                    e += static_cast<double>(energy[j]);
                    // A NaN threshold fails this comparison and is left out of the minimum, but it
                    // stays in the sum: subband 3 gives a number when firstSummed is 5 and NaN
                    // when it is 0.
                    if (threshold[j] < m) m = threshold[j];
                    sum += threshold[j];
                }
                // Each subband spans 17 lines, the last one shared with its neighbour, so the
                // minimum is multiplied by 17 to stand against a sum of as many thresholds.
                const double expected = sb < firstSummed ? e / (17 * m) : e / sum;
                if (std::isnan(expected)) {
                    ASSERT_TRUE(std::isnan(out[sb])) << firstSummed << " " << sb;
                } else {
                    ASSERT_EQ(Bits(out[sb]), Bits(expected)) << firstSummed << " " << sb;
                }
            }
        }
    }
}

TEST(VectorRoutines, QuantizerStepIsTheScalarRule) {
    std::mt19937 rng(6u);
    std::uniform_real_distribution<float> dist(-2.5f, 2.5f);
    // (steps, A, B) of a few quantizers: 3, 7, 15 and 65535 levels.
    const struct {
        unsigned m, maxCode;
        double a, b;
    } quantizers[] = {{2, 2, 0.75, -0.25},
                      {4, 6, 0.875, -0.125},
                      {8, 14, 0.9375, -0.0625},
                      {32768, 65534, 0.999969482421875, -0.000030517578125}};
    // Each table's form and, in x86-64 builds, the SSE2 form the wider one stands in for.
    std::vector<std::pair<std::string, QuantizePartFn>> forms;
    for (const auto& [name, r] : Tables()) {
        if (r.quantizePart != nullptr) forms.emplace_back(name, r.quantizePart);
    }
#if defined(__x86_64__)
    forms.emplace_back("sse2", QuantizePartSse2);
#endif
    for (const auto& [name, quantizePart] : forms) {
        SCOPED_TRACE(name);
        for (const auto& q : quantizers) {
            for (int trial = 0; trial < 50; ++trial) {
                // Twelve granules of 32 interleaved subbands. The routine gets the address of one
                // subband's first sample and steps by 32, so the values pinned below are granules
                // 0 to 8 of that subband.
                float src[12 * 32];
                for (float& s : src) s = dist(rng);
                src[0] = 1.0f;  // full scale
                src[32] = -1.0f;
                src[64] = 0.0f;
                src[96] = std::numeric_limits<float>::quiet_NaN();
                src[128] = -0.0f;
                src[160] = std::numeric_limits<float>::infinity();
                src[192] = -std::numeric_limits<float>::infinity();
                src[224] = 1.0e-40f;  // subnormal
                src[256] = -1.0e-40f;
                const double scale = trial % 2 == 0 ? 1.0 : 2.0;
                unsigned codes[12 * 32] = {};
                quantizePart(src, scale, q.a, q.b, q.m, q.maxCode, codes);
                for (int g = 0; g < 12; ++g) {
                    // Widened before the division, so the quotient is a double. With m = 4, a
                    // sample of 0 gives y = -0.125 and code 3, the middle of the seven levels.
                    const double x = static_cast<double>(src[g * 32]) / scale;
                    ASSERT_EQ(codes[g * 32], Quantize(q.a * x + q.b, q.m, q.maxCode))
                        << "granule " << g << " sample " << src[g * 32];
                }
            }
        }
    }
}

// The quantized mean's energy of the intensity scale factors against the scalar rule, for
// quantizers of 3 to 65535 levels: samples at the codes' rounding edges, within and beyond the
// scale, zeros, and a scale so small that the samples stand far past int's range before the
// highest code holds them.
TEST(VectorRoutines, QuantizedEnergyIsTheScalarRule) {
    std::vector<std::pair<std::string, QuantizedEnergyFn>> forms;
    for (const auto& [name, r] : Tables()) {
        if (r.quantizedEnergy != nullptr) forms.emplace_back(name, r.quantizedEnergy);
    }
    // Rounds to the nearest level, holds it to the outermost ones and sums the squares. With 3
    // levels at scale 1, a sample of 0.4 gives floor(0.4 * 1.5 + 0.5) = 1, so r = 1 / 1.5 and the
    // term is about 0.44.
    const auto scalar = [](const float* src, double scale, int levels) {
        const double half = 0.5 * levels;
        const double highest = 0.5 * (levels - 1);
        double energy = 0.0;
        for (int g = 0; g < 12; ++g) {
            double q = std::floor(src[g * 32] / scale * half + 0.5);
            // The limit is applied in double, before anything could become an integer: at scale
            // 1e-6 with 65535 levels, a sample of 1 stands at about 3.3e10.
            q = q > highest ? highest : (q < -highest ? -highest : q);
            const double r = q / half;
            energy += r * r;
        }
        return energy;
    };
    std::mt19937 rng(11u);
    std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
    for (const auto& [name, energyOf] : forms) {
        SCOPED_TRACE(name);
        for (const int levels : {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 65535}) {
            SCOPED_TRACE(levels);
            for (int trial = 0; trial < 40; ++trial) {
                float src[12 * 32] = {};
                const double scale = trial % 4 == 3 ? 1e-6 : (trial % 2 == 0 ? 1.0 : 0.5);
                for (int g = 0; g < 12; ++g) {
                    float v = dist(rng);
                    // A code's rounding edge: (k + 1/2) / (levels / 2) of the scale.
                    if (trial % 3 == 1) {
                        // Gives k from -(levels / 2) to levels / 2, so -1 to 1 for 3 levels. There
                        // k = 0 is the edge at a third of the scale, where the rounding to float
                        // decides on which side the sample falls.
                        const int k =
                            static_cast<int>(rng() % static_cast<unsigned>(levels)) - levels / 2;
                        v = static_cast<float>((k + 0.5) / (0.5 * levels) * scale);
                    }
                    src[g * 32] = v;
                }
                // Set after the loop so that they replace whatever granules 1, 2 and 3 drew. At
                // scale 0.5 the full-scale sample lies outside the range and has to be held.
                src[32] = 0.0f;
                src[64] = -0.0f;
                src[96] = trial % 2 == 0 ? 1.0f : -1.0f;
                const double got = energyOf(src, scale, levels);
                ASSERT_EQ(Bits(got), Bits(scalar(src, scale, levels))) << trial;
            }
        }
    }
}

// The intensity SNRs' sums of two subbands against the scalar sums, on noise, a copy, opposite
// channels, a silent channel and the extremes of the samples.
TEST(VectorRoutines, IntensitySumsAreTheScalarSums) {
    std::vector<std::pair<std::string, IntensitySumsFn>> forms;
    for (const auto& [name, r] : Tables()) {
        if (r.intensitySums != nullptr) forms.emplace_back(name, r.intensitySums);
    }
    std::mt19937 rng(12u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const auto& [name, sumsOf] : forms) {
        SCOPED_TRACE(name);
        for (int trial = 0; trial < 20; ++trial) {
            float left[12 * 32] = {};
            float right[12 * 32] = {};
            for (int g = 0; g < 12; ++g) {
                for (int k = 0; k < 2; ++k) {
                    const float a = dist(rng);
                    const float b = dist(rng);
                    // The kind moves on with the subband as well as the trial, so the two subbands
                    // of one call differ and a routine that mixes them up fails.
                    const int kind = (trial + k) % 4;
                    left[g * 32 + k] = a;
                    right[g * 32 + k] = kind == 0 ? b : (kind == 1 ? a : (kind == 2 ? -a : 0.0f));
                }
            }
            left[0] = 1.0f;
            right[0] = -1.0f;
            // The smallest normal float, in granule 1 of the second subband; its square is far
            // below float's range but exact in a double, so the sums must be formed in double.
            left[33] = std::numeric_limits<float>::min();
            double got[kIntensitySums * 2];
            sumsOf(left, right, got);
            for (int k = 0; k < 2; ++k) {
                double want[kIntensitySums] = {};
                for (int g = 0; g < 12; ++g) {
                    const double l = left[g * 32 + k];
                    const double r = right[g * 32 + k];
                    // The mid signal is half the sum: equal channels give the channel itself, and
                    // opposite ones give 0, so every product with it vanishes.
                    const double m = 0.5 * (l + r);
                    want[0] += l * l;
                    want[1] += r * r;
                    want[2] += l * m;
                    want[3] += r * m;
                    want[4] += m * m;
                }
                for (int i = 0; i < kIntensitySums; ++i) {
                    // The two subbands are interleaved in the result: sum i of subband k stands at
                    // 2 * i + k.
                    ASSERT_EQ(Bits(got[2 * i + k]), Bits(want[i])) << trial << " " << k << " " << i;
                }
            }
        }
    }
}

// The row form against the scalar rule: every subband its own quantizer and scale, samples
// from src or joint by subband, the special values of the test above in every subband, and
// the codes of uncoded subbands left as they were.
TEST(VectorRoutines, QuantizerRowsAreTheScalarRule) {
    std::mt19937 rng(7u);
    std::uniform_real_distribution<float> dist(-2.5f, 2.5f);
    const struct {
        unsigned m, maxCode;
        double a, b;
    } quantizers[] = {{2, 2, 0.75, -0.25},
                      {4, 4, 0.625, -0.375},
                      {8, 14, 0.9375, -0.0625},
                      {32768, 65534, 0.999969482421875, -0.000030517578125}};
    const float specials[] = {1.0f,
                              -1.0f,
                              0.0f,
                              -0.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1.0e-40f,
                              -1.0e-40f};
    // Tells a pass from a run with nothing to check: the test is reported as skipped if no table
    // has the row form.
    bool ran = false;
    for (const auto& [name, r] : Tables()) {
        if (r.quantizeRows == nullptr) continue;
        ran = true;
        SCOPED_TRACE(name);
        for (int trial = 0; trial < 40; ++trial) {
            float src[12 * 32];
            float joint[12 * 32];
            for (int i = 0; i < 12 * 32; ++i) {
                const bool special = rng() % 8 == 0;
                src[i] = special ? specials[rng() % 9] : dist(rng);
                joint[i] = dist(rng);
            }
            QuantizeRowParams row;
            // All, none, and random sets of coded and joint subbands.
            row.coded = trial == 0 ? ~0u : trial == 1 ? 0u : static_cast<uint32_t>(rng());
            // Bit sb of each mask stands for subband sb. Each third trial takes nothing from
            // joint, and a joint bit on an uncoded subband must have no effect.
            row.fromJoint = trial % 3 == 0 ? 0u : static_cast<uint32_t>(rng());
            for (int sb = 0; sb < 32; ++sb) {
                // Drawn per subband, so that neighbours in one register need different steps,
                // limits and coefficients.
                const auto& q = quantizers[rng() % 4];
                row.m[sb] = q.m;
                row.maxCode[sb] = q.maxCode;
                row.coeffA[sb] = q.a;
                row.coeffB[sb] = q.b;
                // The factor keeps the scale from being a power of two, so the division really
                // rounds; multiplying by a rounded reciprocal could give other bits.
                row.scale[sb] = std::ldexp(1.0, -static_cast<int>(rng() % 20)) * 1.2599210498948732;
            }
            constexpr unsigned kUntouched = 0xDEADBEEFu;
            unsigned codes[12 * 32];
            // A pattern far above the highest code, 65534, so an uncoded subband that was written
            // cannot pass for one left alone.
            for (unsigned& c : codes) c = kUntouched;
            r.quantizeRows(src, joint, row, codes);
            for (int g = 0; g < 12; ++g) {
                for (int sb = 0; sb < 32; ++sb) {
                    const int i = g * 32 + sb;
                    if ((row.coded >> sb & 1u) == 0) {
                        ASSERT_EQ(codes[i], kUntouched) << "uncoded subband " << sb;
                        continue;
                    }
                    const float sample = (row.fromJoint >> sb & 1u) != 0 ? joint[i] : src[i];
                    const double x = static_cast<double>(sample) / row.scale[sb];
                    // The expected code uses the same Quantize as the single-subband test, so the
                    // row form and the single form are held to one rule.
                    ASSERT_EQ(codes[i], Quantize(row.coeffA[sb] * x + row.coeffB[sb], row.m[sb],
                                                 row.maxCode[sb]))
                        << "granule " << g << " subband " << sb << " sample " << sample;
                }
            }
        }
    }
    if (!ran) GTEST_SKIP() << "no row form on this processor";
}

}  // namespace
}  // namespace HalyxMpEncoder
