#include "allocation/BitAllocation.h"

#include <limits>

#include "tables/Quantizer.h"

namespace HalyxMpEncoder {

namespace {

// Progress of one channel and subband during a frame's distribution.
enum class AllocationState { kOpen, kAllocated, kClosed };

constexpr int kHeaderBits = 32;
constexpr int kCrcBits = 16;
constexpr int kScfsiBits = 2;
constexpr int kScaleFactorBits = 6;

// Scale factors a Layer II subband sends per scfsi value 0..3.
constexpr int kScaleFactorsPerScfsi[4] = {3, 2, 1, 2};

// A Layer II subband carries 3 parts x 4 triples = 12 codewords per sample of a triple, so an
// entry costs 12 x bits x group: group 3 (one codeword per sample) or 1 (one per triple).
constexpr int kLayer2CodewordSlots = 12;

// Layer II: above every real MNR, so the first open entry always becomes the first choice.
constexpr double kLayer2SearchStart = 999999.0;

// Layer I: 4-bit allocation fields for all 32 subbands, indices 0..14, 12 samples a subband.
constexpr int kLayer1AllocationBits = 4;
constexpr int kLayer1MaxIndex = 14;
constexpr int kLayer1Samples = 12;
constexpr int kLayer1Subbands = 32;
// Layer I: the search bound lies this many dB above channel 0, subband 0's current MNR.
constexpr double kLayer1SearchMargin = 1.0;

using AllocationStates = AllocationState[kMaxChannels][kSubbands];
using MnrTable = double[kMaxChannels][kSubbands];  // dB

// ---- Layer II entry arithmetic ----

int Nbal(const AllocationEntry (&entries)[kAllocationEntries]) { return entries[0].bits; }

int HighestIndexLayer2(const AllocationEntry (&entries)[kAllocationEntries]) {
    return (1 << Nbal(entries)) - 1;
}

int SampleBitsLayer2(const AllocationEntry (&entries)[kAllocationEntries], int a) {
    return a == 0 ? 0 : kLayer2CodewordSlots * entries[a].bits * entries[a].group;
}

// dB; entry 0's quantClass field is 0 but it stands for no quantizer at all.
double SnrLayer2(const AllocationEntry (&entries)[kAllocationEntries], int a,
                 const double* snrTable) {
    return a == 0 ? snrTable[0] : snrTable[entries[a].quantClass + 1];
}

int ScaleFactorCount(int scfsi) { return kScaleFactorsPerScfsi[scfsi]; }

// Header, CRC word and allocation fields: one field per channel below the bound, one shared
// field per subband from the bound to the subband limit.
int FixedCostLayer2(const FrameParams& params, const AllocationTable& table, int crcBits) {
    const int sharedFrom = params.bound < params.sblimit ? params.bound : params.sblimit;
    int bits = kHeaderBits + crcBits;
    for (int sb = 0; sb < sharedFrom; ++sb) bits += Nbal(table[sb]) * params.channels;
    for (int sb = sharedFrom; sb < params.sblimit; ++sb) bits += Nbal(table[sb]);
    return bits;
}

// ---- Layer I entry arithmetic ----

int SampleBitsLayer1(int a) { return a == 0 ? 0 : kLayer1Samples * (a + 1); }

// dB; Layer I has no 5- and 9-level quantizers, so its index maps onto the shared SNR table.
double SnrLayer1(int a, const double* snrTable) {
    return a == 0 ? snrTable[0] : snrTable[Layer1QuantClass(a) + 1];
}

int FixedCostLayer1(const FrameParams& params, int crcBits) {
    // All 32 fields of channel 0 and, with two channels, channel 1's fields below the bound.
    return kHeaderBits + crcBits + kLayer1AllocationBits * kLayer1Subbands +
           (kLayer1AllocationBits * params.channels - kLayer1AllocationBits) * params.bound;
}

// ---- The greedy search shared by both layers ----

// Every coded entry starts open at index 0, its MNR that of no quantizer.
void StartSearch(const SmrTable& smr, const double* snrTable, int channels, int subbands,
                 MnrTable& mnr, AllocationStates& state, BitAllocation& allocation) {
    for (int ch = 0; ch < channels; ++ch) {
        for (int sb = 0; sb < subbands; ++sb) {
            mnr[ch][sb] = snrTable[0] - smr[ch][sb];
            state[ch][sb] = AllocationState::kOpen;
            allocation[ch][sb] = 0;
        }
    }
}

// The open or allocated entry with the lowest MNR strictly below `limit`, scanning subbands
// upward and channels within each, so ties go to the lowest subband, then channel 0.
// Returns false when there is none.
bool FindLowestMnr(const MnrTable& mnr, const AllocationStates& state, int channels, int subbands,
                   double limit, int& bestChannel, int& bestSubband) {
    bool found = false;
    for (int sb = 0; sb < subbands; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (state[ch][sb] != AllocationState::kClosed && mnr[ch][sb] < limit) {
                limit = mnr[ch][sb];
                bestChannel = ch;
                bestSubband = sb;
                found = true;
            }
        }
    }
    return found;
}

// Layer II's search keys: for entry sb * channels + ch, its MNR while it is open or allocated
// and +infinity once it is closed, so that one pass over a contiguous array finds what
// FindLowestMnr finds, in the same order (subbands upward, channels within each).
using SearchKeys = double[kSubbands * kMaxChannels];

double SearchKey(AllocationState state, double mnr) {
    return state == AllocationState::kClosed ? std::numeric_limits<double>::infinity() : mnr;
}

// The index of the first lowest key strictly below `limit`, or -1 when there is none.
int FindLowestKey(const SearchKeys& keys, int count, double limit) {
    int best = -1;
    for (int i = 0; i < count; ++i) {
        const double key = keys[i];
        const bool lower = key < limit;
        limit = lower ? key : limit;
        best = lower ? i : best;
    }
    return best;
}

}  // namespace

// ============================== Layer II ==============================

void CBitAllocator::AllocateBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                       BitAllocation& allocation, int& frameBitBudget,
                                       FrameParams& params, const AllocationTable* allocationTables,
                                       const double* snrTable) {
    if (params.mode == kModeJointStereo) {
        FrameHeader& header = params.header;
        header.mode = kModeStereo;
        header.modeExtension = 0;
        params.bound = params.sblimit;
        if (CountNoiseFreeBitsLayer2(smr, scfsi, params, allocationTables, snrTable) >
            frameBitBudget) {
            // Code the upper subbands jointly, from the highest bound down to the lowest, until
            // a noise-free frame fits; bound 4 is used even when nothing fits.
            header.mode = kModeJointStereo;
            int extension = 3;
            for (;; --extension) {
                params.bound = JointStereoBound(2, extension);
                if (extension == 0 || CountNoiseFreeBitsLayer2(smr, scfsi, params, allocationTables,
                                                               snrTable) <= frameBitBudget) {
                    break;
                }
            }
            header.modeExtension = extension;
        }
    }
    DistributeBitsLayer2(smr, scfsi, allocation, frameBitBudget, params, allocationTables,
                         snrTable);
}

int CBitAllocator::CountNoiseFreeBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                            const FrameParams& params,
                                            const AllocationTable* allocationTables,
                                            const double* snrTable) const {
    const AllocationTable& table = allocationTables[params.tableIndex];
    const int crcBits = params.header.errorProtection != 0 ? kCrcBits : 0;
    int bits = FixedCostLayer2(params, table, crcBits);
    for (int sb = 0; sb < params.sblimit; ++sb) {
        const auto& entries = table[sb];
        // The highest index is left out: a subband whose SMR no lower quantizer reaches takes
        // the one below it.
        const int top = HighestIndexLayer2(entries) - 1;
        const bool joint = params.channels == 2 && sb >= params.bound;
        const int passes = joint ? 1 : params.channels;
        for (int k = 0; k < passes; ++k) {
            int a = 0;
            while (a < top && !(SnrLayer2(entries, a, snrTable) - smr[k][sb] >= 0.0)) ++a;
            if (joint) {
                // One quantizer serves both channels, so it has to reach channel 1's SMR too.
                while (a < top && !(SnrLayer2(entries, a, snrTable) - smr[1][sb] >= 0.0)) ++a;
            }
            if (a == 0) continue;
            bits += SampleBitsLayer2(entries, a);
            if (joint) {
                bits += kScaleFactorBits *
                            (ScaleFactorCount(scfsi[0][sb]) + ScaleFactorCount(scfsi[1][sb])) +
                        2 * kScfsiBits;
            } else {
                bits += kScaleFactorBits * ScaleFactorCount(scfsi[k][sb]) + kScfsiBits;
            }
        }
    }
    return bits;
}

void CBitAllocator::DistributeBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                         BitAllocation& allocation, int& frameBitBudget,
                                         FrameParams& params,
                                         const AllocationTable* allocationTables,
                                         const double* snrTable) {
    if (!layer2CrcTaken_) {
        layer2CrcBits_ = params.header.errorProtection != 0 ? kCrcBits : 0;
        layer2CrcTaken_ = true;
    }
    const AllocationTable& table = allocationTables[params.tableIndex];
    const int channels = params.channels;
    const int sblimit = params.sblimit;
    const int bound = params.bound;

    // Bits left for scfsi, scale factors and samples.
    const int available = frameBitBudget - FixedCostLayer2(params, table, layer2CrcBits_);

    MnrTable mnr;
    AllocationStates state;
    StartSearch(smr, snrTable, channels, sblimit, mnr, state, allocation);
    int scfsiBits = 0;
    int scaleFactorBits = 0;
    int sampleBits = 0;

    SearchKeys keys;
    for (int s = 0; s < sblimit; ++s) {
        for (int c = 0; c < channels; ++c) {
            keys[s * channels + c] = SearchKey(state[c][s], mnr[c][s]);
        }
    }
    for (;;) {
        const int found = FindLowestKey(keys, sblimit * channels, kLayer2SearchStart);
        if (found < 0) break;
        const int ch = found % channels;
        const int sb = found / channels;
        const auto& entries = table[sb];
        const int a = allocation[ch][sb];
        const bool joint = channels == 2 && sb >= bound;
        const int stepSamples = SampleBitsLayer2(entries, a + 1) - SampleBitsLayer2(entries, a);
        int stepScfsi = 0;
        int stepScaleFactors = 0;
        if (state[ch][sb] == AllocationState::kOpen) {
            // Opening a subband sends its scfsi and scale factors; in the joint region both
            // channels send their own.
            if (joint) {
                stepScfsi = 2 * kScfsiBits;
                stepScaleFactors = kScaleFactorBits * (ScaleFactorCount(scfsi[0][sb]) +
                                                       ScaleFactorCount(scfsi[1][sb]));
            } else {
                stepScfsi = kScfsiBits;
                stepScaleFactors = kScaleFactorBits * ScaleFactorCount(scfsi[ch][sb]);
            }
        }
        if (available >=
            stepScfsi + stepScaleFactors + stepSamples + scfsiBits + scaleFactorBits + sampleBits) {
            scfsiBits += stepScfsi;
            scaleFactorBits += stepScaleFactors;
            sampleBits += stepSamples;
            allocation[ch][sb] = a + 1;
            mnr[ch][sb] = SnrLayer2(entries, a + 1, snrTable) - smr[ch][sb];
            state[ch][sb] = a + 1 >= HighestIndexLayer2(entries) ? AllocationState::kClosed
                                                                 : AllocationState::kAllocated;
        } else {
            // Never retried in this frame, even if the bits freed elsewhere would fit it.
            state[ch][sb] = AllocationState::kClosed;
        }
        if (joint) {
            // Both channels share one allocation field and one set of samples.
            const int other = 1 - ch;
            allocation[other][sb] = allocation[ch][sb];
            state[other][sb] = state[ch][sb];
            mnr[other][sb] = SnrLayer2(entries, allocation[ch][sb], snrTable) - smr[other][sb];
            keys[sb * channels + other] = SearchKey(state[other][sb], mnr[other][sb]);
        }
        keys[found] = SearchKey(state[ch][sb], mnr[ch][sb]);
    }

    frameBitBudget = available - (scfsiBits + scaleFactorBits + sampleBits);
    for (int c = 0; c < channels; ++c) {
        for (int s = sblimit; s < kSubbands; ++s) allocation[c][s] = 0;
    }
}

// ============================== Layer I ==============================

void CBitAllocator::AllocateBitsLayer1(const SmrTable& smr, BitAllocation& allocation,
                                       int& frameBitBudget, FrameParams& params,
                                       const double* snrTable) {
    if (params.mode == kModeJointStereo) {
        FrameHeader& header = params.header;
        header.mode = kModeStereo;
        header.modeExtension = 0;
        params.bound = kLayer1Subbands;
        if (CountNoiseFreeBitsLayer1(smr, params, snrTable) > frameBitBudget) {
            header.mode = kModeJointStereo;
            int extension = 3;
            for (;; --extension) {
                params.bound = JointStereoBound(1, extension);
                if (extension == 0 ||
                    CountNoiseFreeBitsLayer1(smr, params, snrTable) <= frameBitBudget) {
                    break;
                }
            }
            header.modeExtension = extension;
        }
    }
    DistributeBitsLayer1(smr, allocation, frameBitBudget, params, snrTable);
}

int CBitAllocator::CountNoiseFreeBitsLayer1(const SmrTable& smr, const FrameParams& params,
                                            const double* snrTable) const {
    // The CRC word is counted here as in the distribution: an estimate without it accepts
    // plain stereo for budgets up to 16 bits short of the fixed fields, and such a frame
    // would overrun its length.
    int bits = FixedCostLayer1(params, params.header.errorProtection != 0 ? kCrcBits : 0);
    for (int sb = 0; sb < kLayer1Subbands; ++sb) {
        const bool joint = params.channels == 2 && sb >= params.bound;
        const int passes = joint ? 1 : params.channels;
        for (int k = 0; k < passes; ++k) {
            int a = 0;
            while (a < kLayer1MaxIndex && !(SnrLayer1(a, snrTable) - smr[k][sb] >= 0.0)) ++a;
            if (joint) {
                while (a < kLayer1MaxIndex && !(SnrLayer1(a, snrTable) - smr[1][sb] >= 0.0)) {
                    ++a;
                }
            }
            if (a == 0) continue;
            bits += SampleBitsLayer1(a) + kScaleFactorBits * (joint ? params.channels : 1);
        }
    }
    return bits;
}

void CBitAllocator::DistributeBitsLayer1(const SmrTable& smr, BitAllocation& allocation,
                                         int& frameBitBudget, FrameParams& params,
                                         const double* snrTable) {
    if (!layer1CrcTaken_) {
        layer1CrcBits_ = params.header.errorProtection != 0 ? kCrcBits : 0;
        layer1CrcTaken_ = true;
    }
    const int channels = params.channels;
    const int bound = params.bound;

    // Bits left for scale factors and samples.
    const int available = frameBitBudget - FixedCostLayer1(params, layer1CrcBits_);

    MnrTable mnr;
    AllocationStates state;
    StartSearch(smr, snrTable, channels, kLayer1Subbands, mnr, state, allocation);
    int scaleFactorBits = 0;
    int sampleBits = 0;

    int ch = 0;
    int sb = 0;
    // The search bound follows channel 0, subband 0: once that entry is closed, entries 1 dB or
    // more above its MNR are never chosen and the frame may end with bits unspent.
    while (FindLowestMnr(mnr, state, channels, kLayer1Subbands, mnr[0][0] + kLayer1SearchMargin, ch,
                         sb)) {
        const int a = allocation[ch][sb];
        const bool joint = channels == 2 && sb >= bound;
        const int stepSamples = SampleBitsLayer1(a + 1) - SampleBitsLayer1(a);
        int stepScaleFactors = 0;
        if (state[ch][sb] == AllocationState::kOpen) {
            // In the joint region every channel still sends its own scale factor.
            stepScaleFactors = kScaleFactorBits * (joint ? channels : 1);
        }
        if (available >= stepScaleFactors + stepSamples + scaleFactorBits + sampleBits) {
            scaleFactorBits += stepScaleFactors;
            sampleBits += stepSamples;
            allocation[ch][sb] = a + 1;
            mnr[ch][sb] = SnrLayer1(a + 1, snrTable) - smr[ch][sb];
            state[ch][sb] =
                a + 1 >= kLayer1MaxIndex ? AllocationState::kClosed : AllocationState::kAllocated;
        } else {
            state[ch][sb] = AllocationState::kClosed;
        }
        if (joint) {
            const int other = 1 - ch;
            allocation[other][sb] = allocation[ch][sb];
            state[other][sb] = state[ch][sb];
            mnr[other][sb] = SnrLayer1(allocation[ch][sb], snrTable) - smr[other][sb];
        }
    }

    frameBitBudget = available - (scaleFactorBits + sampleBits);
}

}  // namespace HalyxMpEncoder
