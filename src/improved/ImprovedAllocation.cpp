/*
 * Picks plain or joint stereo for each frame whose params ask for joint stereo, then hands the
 * bits out for that choice; other modes go straight to base_. Both layer methods pass Decide two
 * callbacks that price a bound, distribute at the bound it returns, and return the layout, since
 * params itself stays unchanged. Decide remembers the first frame's mode, so frames must come in
 * stream order.
 */
#include "improved/ImprovedAllocation.h"

#include "tables/Quantizer.h"

namespace HalyxMpEncoder {

namespace {

constexpr int kHeaderBits = 32;
constexpr int kCrcBits = 16;
constexpr int kLayer1AllocationBits = 4;

int CrcBits(const FrameParams& params) { return params.header.errorProtection != 0 ? kCrcBits : 0; }

}  // namespace

template <typename Count, typename Fixed>
StereoLayout CImprovedAllocator::Decide(int layer, int separateBound, int frameBitBudget,
                                        Count countAtBound, Fixed fixedAtBound) {
    // Counts 0, 1, then stays at 2: the first two frames have rules of their own, and from the
    // third on each is decided by its noise-free count alone.
    const int frame = framesDecided_ < 2 ? framesDecided_++ : 2;
    StereoLayout layout{kModeStereo, 0, separateBound};
    // After a plain stereo first frame, the second stays plain if merely its fixed fields fit,
    // however noisy; after a joint one it must be joint.
    if (frame == 1 && firstMode_ == kModeStereo && fixedAtBound(separateBound) <= frameBitBudget) {
        return layout;
    }
    const bool stereoAllowed = frame != 1 || firstMode_ == kModeStereo;
    if (!stereoAllowed || countAtBound(separateBound) > frameBitBudget) {
        layout.mode = kModeJointStereo;
        // Tries the extensions from 3 down and keeps the first that fits. Extension 0 is taken
        // uncounted, which ends the loop even when nothing fits.
        for (int extension = 3;; --extension) {
            layout.modeExtension = extension;
            layout.bound = JointStereoBound(layer, extension);
            if (extension == 0 || countAtBound(layout.bound) <= frameBitBudget) break;
        }
    }
    if (frame == 0) firstMode_ = layout.mode;
    return layout;
}

StereoLayout CImprovedAllocator::AllocateLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                                BitAllocation& allocation, int& frameBitBudget,
                                                const FrameParams& params,
                                                const AllocationTable* allocationTables,
                                                const double* snrTable) {
    if (params.mode != kModeJointStereo) {
        return base_.AllocateBitsLayer2(smr, scfsi, allocation, frameBitBudget, params,
                                        allocationTables, snrTable);
    }
    FrameParams frame = params;
    const AllocationTable& table = allocationTables[params.tableIndex];
    const StereoLayout layout = Decide(
        2, params.sblimit, frameBitBudget,
        [&](int bound) {
            frame.bound = bound;
            return base_.CountNoiseFreeBitsLayer2(smr, scfsi, frame, allocationTables, snrTable);
        },
        [&](int bound) {
            int bits = kHeaderBits + CrcBits(params);
            for (int sb = 0; sb < params.sblimit; ++sb) {
                // Below the bound each channel has its own allocation field; from it up one field
                // serves both.
                bits += table[sb][0].bits * (sb < bound ? params.channels : 1);
            }
            return bits;
        });
    // Needed because the callbacks leave the last bound counted here, which is not the chosen one
    // when extension 0 is taken uncounted.
    frame.bound = layout.bound;
    base_.DistributeBitsLayer2(smr, scfsi, allocation, frameBitBudget, frame, allocationTables,
                               snrTable);
    return layout;
}

StereoLayout CImprovedAllocator::AllocateLayer1(const SmrTable& smr, BitAllocation& allocation,
                                                int& frameBitBudget, const FrameParams& params,
                                                const double* snrTable) {
    if (params.mode != kModeJointStereo) {
        return base_.AllocateBitsLayer1(smr, allocation, frameBitBudget, params, snrTable);
    }
    FrameParams frame = params;
    const StereoLayout layout = Decide(
        1, kSubbands, frameBitBudget,
        [&](int bound) {
            frame.bound = bound;
            return base_.CountNoiseFreeBitsLayer1(smr, frame, snrTable);
        },
        [&](int bound) {
            // Two fields below the bound and one above make 32 + bound: bound 8 gives 4 * 40 = 160
            // bits.
            return kHeaderBits + CrcBits(params) + kLayer1AllocationBits * (kSubbands + bound);
        });
    frame.bound = layout.bound;
    base_.DistributeBitsLayer1(smr, allocation, frameBitBudget, frame, snrTable);
    return layout;
}

}  // namespace HalyxMpEncoder
