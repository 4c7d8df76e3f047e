// Greedy MNR-driven bit allocation and the per-frame joint-stereo decision, Layers I and II.
#pragma once

#include "api/EncoderTypes.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

class CBitAllocator {
public:
    // snrTable: the encoder's 18-entry copy of the quantizer SNR table (dB).
    void AllocateBitsLayer1(const SmrTable& smr, BitAllocation& allocation, int& frameBitBudget,
                            FrameParams& params, const double* snrTable);
    int CountNoiseFreeBitsLayer1(const SmrTable& smr, const FrameParams& params,
                                 const double* snrTable) const;
    void DistributeBitsLayer1(const SmrTable& smr, BitAllocation& allocation, int& frameBitBudget,
                              FrameParams& params, const double* snrTable);

    void AllocateBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                            BitAllocation& allocation, int& frameBitBudget, FrameParams& params,
                            const AllocationTable* allocationTables, const double* snrTable);
    int CountNoiseFreeBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                 const FrameParams& params,
                                 const AllocationTable* allocationTables,
                                 const double* snrTable) const;
    void DistributeBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                              BitAllocation& allocation, int& frameBitBudget, FrameParams& params,
                              const AllocationTable* allocationTables, const double* snrTable);

private:
    // The CRC bits of the fixed cost, taken on the first allocation of each layer and kept
    // for the object's lifetime.
    bool layer1CrcTaken_ = false;
    int layer1CrcBits_ = 0;
    bool layer2CrcTaken_ = false;
    int layer2CrcBits_ = 0;
};

}  // namespace HalyxMpEncoder
