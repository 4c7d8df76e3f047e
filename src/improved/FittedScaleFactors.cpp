#include "improved/FittedScaleFactors.h"

#include <algorithm>
#include <cmath>

#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {

namespace {

// The fit moves a factor by at most this many steps (more measured the same), and only where the
// subband's quantizer has at most kCoarsestLevels levels (the finer ones measured the same left
// out).
constexpr int kMostSteps = 1;
constexpr int kCoarsestLevels = 9;

// A clipped sample's squared error counts this many times: its error is the part of a peak
// (an onset, a struck note) the quantizer cannot reach, which is heard as more than its
// energy; weighed alike with the rest, the fit clipped the bell items' strikes and lost there.
// Measurements: bench/TUNING.md entry 58.
constexpr float kClippedErrorWeight = 2.0f;

// The parts each factor of a subband covers, by scfsi: the first part of each run and the
// number of parts in it.
struct PartRun {
    int first;
    int count;
};
constexpr PartRun kRuns[4][3] = {{{0, 1}, {1, 1}, {2, 1}},
                                 {{0, 2}, {2, 1}, {0, 0}},
                                 {{0, 3}, {0, 0}, {0, 0}},
                                 {{0, 1}, {1, 2}, {0, 0}}};

// The weighted squared errors of one part of subbands lo..hi-1 of one channel on its own factor
// (own) and on the factor a step smaller (smaller): the decoder's levels lie at
// (2k - (steps - 1)) / steps of the factor; a sample takes the nearest, and one beyond the
// outermost is held there (clipped). The loop runs across the subbands of a granule, whose
// samples lie side by side, with each subband's quantizer in its lane, so that it vectorises;
// lanes of subbands the fit leaves are computed as any other and not read.
struct Lanes {
    float center[kSubbands];  // half the top level index
    float top[kSubbands];
    float toLevel[2][kSubbands];  // by candidate: the own factor, the smaller
    float toSample[2][kSubbands];
    float outermost[2][kSubbands];
};

// The weighted squared error of sample v on candidate c of lane sb.
inline float SampleError(const Lanes& lanes, int c, int sb, float v, float magnitude) {
    // The nearest level's index, counted from the lowest, held to the valid ones.
    float k =
        std::min(std::max(v * lanes.toLevel[c][sb] + lanes.center[sb] + 0.5f, 0.0f), lanes.top[sb]);
    k = static_cast<float>(static_cast<int>(k));
    const float e = v - (k - lanes.center[sb]) * lanes.toSample[c][sb];
    const float clipped = static_cast<float>(magnitude > lanes.outermost[c][sb]);
    return (1.0f + clipped * (kClippedErrorWeight - 1.0f)) * e * e;
}

void PartErrors(const float (&x)[kGranules][kSubbands], const Lanes& lanes, int lo, int hi,
                float* __restrict own, float* __restrict smaller) {
    for (int sb = lo; sb < hi; ++sb) {
        own[sb] = 0.0f;
        smaller[sb] = 0.0f;
    }
    for (int g = 0; g < kGranules; ++g) {
        const float* row = x[g];
        for (int sb = lo; sb < hi; ++sb) {
            const float v = row[sb];
            const float magnitude = std::fabs(v);
            own[sb] += SampleError(lanes, 0, sb, v, magnitude);
            smaller[sb] += SampleError(lanes, 1, sb, v, magnitude);
        }
    }
}

// Whether the fit takes a subband with allocation index a and scfsi s: coded, with a valid
// scfsi, on a quantizer of at most kCoarsestLevels levels.
bool IsFitted(int a, int s, const AllocationEntry (&entries)[kAllocationEntries]) {
    return a != 0 && s >= 0 && s <= 3 && entries[a].steps <= kCoarsestLevels;
}

}  // namespace

void FitScaleFactorsToQuantizers(const SubbandSamples& samples, const BitAllocation& allocation,
                                 const ScfsiTable& scfsi, const FrameParams& params,
                                 const AllocationTable& table, const double* scaleFactors,
                                 int maxSteps, float acceptRatio, ScaleFactorIndices& indices) {
    if (maxSteps <= 0 || !(acceptRatio > 0.0f)) return;
    if (maxSteps > kMostSteps) maxSteps = kMostSteps;
    // A joint subband's factors are the intensity ones (see MatchIntensityScaleFactors).
    const int limit = params.channels == 2 ? params.bound : params.sblimit;
    for (int ch = 0; ch < params.channels; ++ch) {
        // The coded subbands with the coarsest quantizers, from the lowest to the highest.
        int lo = limit;
        int hi = 0;
        for (int sb = 0; sb < limit; ++sb) {
            if (!IsFitted(allocation[ch][sb], scfsi[ch][sb], table[sb])) continue;
            lo = sb < lo ? sb : lo;
            hi = sb + 1;
        }
        if (lo >= hi) continue;
        // The lanes computed: whole groups of four, so that the loops run as vectors only.
        const int first = lo & ~3;
        const int last = (hi + 3) & ~3;
        // error[off][p][sb]: part p of subband sb on the factor off steps below its own.
        alignas(16) float error[kMostSteps + 1][kParts][kSubbands];
        alignas(16) Lanes lanes;
        float levels[kSubbands];
        for (int sb = first; sb < last; ++sb) {
            const int a = allocation[ch][sb];
            levels[sb] = static_cast<float>(a == 0 ? 3 : table[sb][a].steps);
            lanes.top[sb] = levels[sb] - 1.0f;
            lanes.center[sb] = 0.5f * lanes.top[sb];
        }
        for (int p = 0; p < kParts; ++p) {
            for (int c = 0; c < 2; ++c) {
                for (int sb = first; sb < last; ++sb) {
                    const int i = std::min(indices[ch][p][sb] + c, kLastScaleFactorIndex);
                    const float scale = static_cast<float>(scaleFactors[i]);
                    lanes.toSample[c][sb] = 2.0f * scale / levels[sb];
                    lanes.toLevel[c][sb] = 1.0f / lanes.toSample[c][sb];
                    lanes.outermost[c][sb] = lanes.center[sb] * lanes.toSample[c][sb];
                }
            }
            PartErrors(samples[ch][p], lanes, first, last, error[0][p], error[1][p]);
        }
        for (int sb = lo; sb < hi; ++sb) {
            const int s = scfsi[ch][sb];
            if (!IsFitted(allocation[ch][sb], s, table[sb])) continue;
            for (int r = 0; r < kScaleFactorsPerScfsi[s]; ++r) {
                const PartRun run = kRuns[s][r];
                const int own = indices[ch][run.first][sb];
                int best = 0;
                float bestError = 0.0f;
                float bar = 0.0f;  // what a smaller factor's error must stay below
                for (int off = 0; off <= maxSteps && own + off <= kLastScaleFactorIndex; ++off) {
                    float e = 0.0f;
                    for (int p = run.first; p < run.first + run.count; ++p) e += error[off][p][sb];
                    if (off == 0) bar = acceptRatio * e;
                    if (off == 0 || (e < bestError && e < bar)) {
                        bestError = e;
                        best = off;
                    }
                }
                for (int p = run.first; p < run.first + run.count; ++p) {
                    indices[ch][p][sb] = own + best;
                }
            }
        }
    }
}

}  // namespace HalyxMpEncoder
