#include "improved/LeftoverScaleFactors.h"

namespace HalyxMpEncoder {

namespace {

constexpr int kScaleFactorBits = 6;
// Scale factors a Layer II subband sends per scfsi value 0..3.
constexpr int kScaleFactorsPerScfsi[4] = {3, 2, 1, 2};

}  // namespace

void SpendLeftoverOnScaleFactors(const BitAllocation& allocation,
                                 const ScaleFactorIndices& partIndices, const FrameParams& params,
                                 ScfsiTable& scfsi, ScaleFactorIndices& indices,
                                 int& frameBitBudget) {
    // Each pass takes one subband; a subband that takes its own factors gains nothing more.
    for (int pass = 0; pass < params.sblimit; ++pass) {
        int best = -1;
        int bestGain = 0;
        int bestCost = 1;
        for (int sb = 0; sb < params.sblimit; ++sb) {
            const int s = scfsi[0][sb];
            if (allocation[0][sb] == 0 || s < 1 || s > 3) continue;
            const int cost =
                kScaleFactorBits * (kScaleFactorsPerScfsi[0] - kScaleFactorsPerScfsi[s]);
            if (cost > frameBitBudget) continue;
            // A larger index is a smaller factor: the shared one is never above a part's own.
            int gain = 0;
            for (int p = 0; p < kParts; ++p) gain += partIndices[0][p][sb] - indices[0][p][sb];
            // gain / cost above bestGain / bestCost, in integers.
            if (gain > 0 && gain * bestCost > bestGain * cost) {
                best = sb;
                bestGain = gain;
                bestCost = cost;
            }
        }
        if (best < 0) return;
        frameBitBudget -= bestCost;
        scfsi[0][best] = 0;
        for (int p = 0; p < kParts; ++p) indices[0][p][best] = partIndices[0][p][best];
    }
}

}  // namespace HalyxMpEncoder
