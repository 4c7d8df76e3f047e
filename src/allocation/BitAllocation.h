// Greedy MNR-driven bit allocation and the per-frame joint-stereo decision, Layers I and II.
#pragma once

#include "dsp/VectorRoutines.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// Distributes a frame's bits over channels and subbands. Every bit counted here is one bit the
// bitstream stage writes (header, CRC word, allocation fields, scfsi, scale factors, samples),
// so the bits left in frameBitBudget on return are exactly the zero fill of the frame.
//
// Arguments all functions share:
// - smr: dB, read for channels below params.channels and subbands below params.sblimit.
// - allocation: written for channels below params.channels only; channel 1 of a single-channel
//   stream is neither read nor written.
// - frameBitBudget: the frame length in bits on entry; the unspent bits on return (negative
//   when the budget does not even hold the header and allocation fields).
// - snrTable: the encoder's 18-entry copy of the quantizer SNR table (dB); entry 0 means no
//   quantizer, entry c + 1 belongs to quantization class c.
// - Layer II only: scfsi holds 0..3 for coded channels and subbands; allocationTables points
//   at the five tables, of which params.tableIndex is used.
// The vector scans of the allocation's search, from the table chosen with the kernel; without
// them the search runs as a tournament (the same choices).
struct KeySearchRoutines {
    LowestOfEightFn lowestOfEight = nullptr;
    FindLowestKeyFn findLowestKey = nullptr;
    LadderSearchFn ladderSearch = nullptr;  // Layer II's whole search, where there is one
};

class CBitAllocator {
public:
    // The search's vector scans; none until set.
    void SetKeySearch(const KeySearchRoutines& routines) { keySearch_ = routines; }

    // The joint-stereo decision (when params.mode is joint stereo) followed by the
    // distribution with the chosen bound. Returns the frame's stereo layout, which the caller
    // puts into the header before the CRC and the header are made; outside joint stereo that
    // is the header's own mode and extension with params.bound.
    StereoLayout AllocateBitsLayer1(const SmrTable& smr, BitAllocation& allocation,
                                    int& frameBitBudget, const FrameParams& params,
                                    const double* snrTable);
    // Bits of a frame whose every subband reaches its SMR, with params.bound in force; counts
    // the CRC word when the header asks for one.
    int CountNoiseFreeBitsLayer1(const SmrTable& smr, const FrameParams& params,
                                 const double* snrTable) const;
    void DistributeBitsLayer1(const SmrTable& smr, BitAllocation& allocation, int& frameBitBudget,
                              const FrameParams& params, const double* snrTable);

    StereoLayout AllocateBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                    BitAllocation& allocation, int& frameBitBudget,
                                    const FrameParams& params,
                                    const AllocationTable* allocationTables,
                                    const double* snrTable);
    // Bits of a frame whose every subband reaches its SMR without using a subband's highest
    // allocation index, with params.bound in force; counts the CRC word when the header asks
    // for one.
    int CountNoiseFreeBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                 const FrameParams& params, const AllocationTable* allocationTables,
                                 const double* snrTable) const;
    // The part of CountNoiseFreeBitsLayer2 that subband sb of table adds: its samples' bits,
    // scale factors and scfsi, in each of channels (1 or 2) or, where joint, in both channels
    // from one quantizer. A frame's count is its fixed fields' bits plus its subbands' parts,
    // so the counts at several bounds can share their subbands' parts.
    static int NoiseFreeSubbandBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                          const AllocationTable& table, int sb, int channels,
                                          bool joint, const double* snrTable);
    void DistributeBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                              BitAllocation& allocation, int& frameBitBudget,
                              const FrameParams& params, const AllocationTable* allocationTables,
                              const double* snrTable);

private:
    // DistributeBitsLayer2's search through keySearch_.ladderSearch; returns the bits spent.
    int DistributeByLadderLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                 BitAllocation& allocation, int available,
                                 const FrameParams& params, const AllocationTable& table,
                                 const double* snrTable) const;

    KeySearchRoutines keySearch_;
    // The CRC bits of the fixed cost, taken on the first allocation of each layer and kept
    // for the object's lifetime.
    bool layer1CrcTaken_ = false;
    int layer1CrcBits_ = 0;
    bool layer2CrcTaken_ = false;
    int layer2CrcBits_ = 0;
};

}  // namespace HalyxMpEncoder
