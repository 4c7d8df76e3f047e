#include "improved/LeftoverScaleFactors.h"

#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {

namespace {

constexpr int kScaleFactorBits = 6;

}  // namespace

void SpendLeftoverOnScaleFactors(const BitAllocation& allocation,
                                 const ScaleFactorIndices& partIndices, const FrameParams& params,
                                 ScfsiTable& scfsi, ScaleFactorIndices& indices,
                                 int& frameBitBudget) {
    // A joint subband's factors are set apart from the channels' own (see
    // MatchIntensityScaleFactors): only the subbands below the bound take their own.
    const int limit = params.channels == 2 ? params.bound : params.sblimit;
    // Each pass takes one subband of one channel; one that takes its own factors gains nothing
    // more.
    for (int pass = 0; pass < params.channels * limit; ++pass) {
        int bestCh = -1;
        int best = -1;
        int bestGain = 0;
        int bestCost = 1;
        for (int ch = 0; ch < params.channels; ++ch) {
            for (int sb = 0; sb < limit; ++sb) {
                const int s = scfsi[ch][sb];
                if (allocation[ch][sb] == 0 || s < 1 || s > 3) continue;
                const int cost =
                    kScaleFactorBits * (kScaleFactorsPerScfsi[0] - kScaleFactorsPerScfsi[s]);
                if (cost > frameBitBudget) continue;
                // A larger index is a smaller factor: the shared one is never above a part's
                // own.
                int gain = 0;
                for (int p = 0; p < kParts; ++p)
                    gain += partIndices[ch][p][sb] - indices[ch][p][sb];
                // gain / cost above bestGain / bestCost, in integers.
                if (gain > 0 && gain * bestCost > bestGain * cost) {
                    bestCh = ch;
                    best = sb;
                    bestGain = gain;
                    bestCost = cost;
                }
            }
        }
        if (best < 0) return;
        frameBitBudget -= bestCost;
        scfsi[bestCh][best] = 0;
        for (int p = 0; p < kParts; ++p) indices[bestCh][p][best] = partIndices[bestCh][p][best];
    }
}

}  // namespace HalyxMpEncoder
