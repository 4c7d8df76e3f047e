#include "allocation/BitAllocation.h"

#include <limits>

#include "frame/StreamGeometry.h"
#include "tables/Quantizer.h"
#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {

namespace {

// Progress of one channel and subband during a frame's distribution.
enum class AllocationState { kOpen, kAllocated, kClosed };

constexpr int kScfsiBits = 2;
constexpr int kScaleFactorBits = 6;

// A Layer II subband carries 3 parts x 4 triples = 12 codewords per sample of a triple, so an
// entry costs 12 x bits x group: group 3 (one codeword per sample) or 1 (one per triple).
constexpr int kLayer2CodewordSlots = 12;

// Layer II: above every real MNR, so the first open entry always becomes the first choice.
constexpr double kLayer2SearchStart = 999999.0;

// Layer I: allocation fields for all 32 subbands, indices 0..14.
constexpr int kLayer1MaxIndex = 14;
constexpr int kLayer1Subbands = kSubbands;
// Layer I: the search bound lies this many dB above channel 0, subband 0's current MNR.
constexpr double kLayer1SearchMargin = 1.0;

using AllocationStates = AllocationState[kMaxChannels][kSubbands];
using MnrTable = double[kMaxChannels][kSubbands];  // dB

// The greedy search's working tables: each entry's MNR and state.
struct SearchTables {
    MnrTable mnr;
    AllocationStates state;
};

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

int FixedCostLayer2(const FrameParams& params, const AllocationTable& table, int crcBits) {
    return FixedFieldBitsLayer2(crcBits, params.channels, params.bound, params.sblimit, table);
}

// ---- Layer I entry arithmetic ----

int SampleBitsLayer1(int a) { return a == 0 ? 0 : kLayer1SubbandSamples * (a + 1); }

// dB; Layer I has no 5- and 9-level quantizers, so its index maps onto the shared SNR table.
double SnrLayer1(int a, const double* snrTable) {
    return a == 0 ? snrTable[0] : snrTable[Layer1QuantClass(a) + 1];
}

int FixedCostLayer1(const FrameParams& params, int crcBits) {
    return FixedFieldBitsLayer1(crcBits, params.channels, params.bound);
}

// ---- The greedy search shared by both layers ----

// Every coded entry starts open at index 0, its MNR that of no quantizer.
void StartSearch(const SmrTable& smr, const double* snrTable, int channels, int subbands,
                 SearchTables& t, BitAllocation& allocation) {
    for (int ch = 0; ch < channels; ++ch) {
        for (int sb = 0; sb < subbands; ++sb) {
            t.mnr[ch][sb] = snrTable[0] - smr[ch][sb];
            t.state[ch][sb] = AllocationState::kOpen;
            allocation[ch][sb] = 0;
        }
    }
}

// The search keys of both layers: for entry sb * channels + ch, its MNR while it is open or
// allocated and +infinity once it is closed. The greedy step takes the open or allocated entry
// with the lowest MNR strictly below a bound, scanning subbands upward and channels within
// each, so ties go to the lowest subband, then channel 0: the first lowest key.
using SearchKeys = double[kSubbands * kMaxChannels];

// Entry sb * channels + ch back to its channel and subband; with one or two channels a mask
// and a shift, where a division by the channel count would cost more than the search step.
static_assert(kMaxChannels == 2, "channel and subband by mask and shift");
int EntryChannel(int entry, int channels) { return entry & (channels - 1); }
int EntrySubband(int entry, int channels) { return entry >> (channels - 1); }

double SearchKey(AllocationState state, double mnr) {
    return state == AllocationState::kClosed ? std::numeric_limits<double>::infinity() : mnr;
}

// NaN keys, never below any limit in a pass that keeps each key strictly below the lowest so
// far, stand as +infinity.
double SanitizedKey(double key) {
    return key == key ? key : std::numeric_limits<double>::infinity();
}

// The search as two short scans, where the vector table has them: the keys in blocks of
// eight, each block's lowest key kept beside it; the lowest of the block minimums, the first
// block holding it, then the first key of that block equal to it. A tournament's walk to the
// root (below) is a chain of compares that mispredict about every other time; these scans have
// no data-dependent branch. Sanitized keys hold no NaN, so each minimum is a lowest key, and
// -0 and +0, equal as keys, are told apart by neither search: both give the first of them.
class KeyScan {
public:
    void Start(const SearchKeys& keys, int count, const KeySearchRoutines& routines) {
        routines_ = routines;
        for (int i = 0; i < kKeys; ++i) {
            key_[i] = i < count ? SanitizedKey(keys[i]) : std::numeric_limits<double>::infinity();
        }
        for (int b = 0; b < kBlocks; ++b) routines_.lowestOfEight(key_ + kBlock * b, blockMin_[b]);
        changed_[0] = changed_[1] = -1;
        changedKey_[0] = changedKey_[1] = 0.0;
    }

    // At most two keys change between searches; the next search stores them and refreshes
    // their blocks, so that a step of the allocation makes one call into the table.
    void Set(int i, double key) {
        const int slot = changed_[0] < 0 ? 0 : 1;
        changed_[slot] = i;
        changedKey_[slot] = SanitizedKey(key);
    }

    // The index of the first lowest key strictly below limit, or -1 when there is none.
    int FindLowestBelow(double limit) {
        const int found =
            routines_.findLowestKey(key_, &blockMin_[0][0], kBlocks, changed_[0], changedKey_[0],
                                    changed_[1], changedKey_[1], limit);
        changed_[0] = changed_[1] = -1;
        return found;
    }

private:
    static constexpr int kKeys = kSubbands * kMaxChannels;
    static constexpr int kBlock = 8;
    static constexpr int kBlocks = kKeys / kBlock;

    KeySearchRoutines routines_;
    alignas(64) double key_[kKeys];            // a block of eight to a cache line
    alignas(16) double blockMin_[kBlocks][2];  // each block's lowest key, twice
    int changed_[2];                           // keys set since the last search, or -1
    double changedKey_[2];                     // and their new values
};

// The search keys under a tournament: each node holds the index of the first lowest key of
// its two children (the left one unless the right one is strictly lower), so the root holds
// the first lowest key of all, as one pass keeping each key strictly below the lowest so far
// finds it, and a changed key costs one walk to the root instead of a pass over every key.
// Unused leaves stand as +infinity.
class KeyTournament {
public:
    void Start(const SearchKeys& keys, int count) {
        for (int i = 0; i < kLeaves; ++i) {
            key_[i] = i < count ? SanitizedKey(keys[i]) : std::numeric_limits<double>::infinity();
            winner_[kLeaves + i] = i;
        }
        for (int node = kLeaves - 1; node >= 1; --node) winner_[node] = Play(node);
    }

    void Set(int i, double key) {
        key_[i] = SanitizedKey(key);
        for (int node = (kLeaves + i) / 2; node >= 1; node /= 2) winner_[node] = Play(node);
    }

    // The index of the first lowest key strictly below limit, or -1 when there is none.
    int FindLowestBelow(double limit) const {
        const int best = winner_[1];
        return key_[best] < limit ? best : -1;
    }

private:
    static constexpr int kLeaves = kSubbands * kMaxChannels;
    static_assert((kLeaves & (kLeaves - 1)) == 0, "a full binary tree of leaves");

    int Play(int node) const {
        const int left = winner_[2 * node];
        const int right = winner_[2 * node + 1];
        return key_[right] < key_[left] ? right : left;
    }

    double key_[kLeaves];
    int winner_[2 * kLeaves];  // node 1 is the root, nodes kLeaves.. the leaves
};
// The block scans where the table has them, else the tournament: both find the first lowest
// key.
class LowestKeySearch {
public:
    LowestKeySearch(const SearchKeys& keys, int count, const KeySearchRoutines& routines)
        : scan_(routines.findLowestKey != nullptr && routines.lowestOfEight != nullptr) {
        if (scan_) {
            blocks_.Start(keys, count, routines);
        } else {
            tournament_.Start(keys, count);
        }
    }

    void Set(int i, double key) {
        if (scan_) {
            blocks_.Set(i, key);
        } else {
            tournament_.Set(i, key);
        }
    }

    int FindLowestBelow(double limit) {
        return scan_ ? blocks_.FindLowestBelow(limit) : tournament_.FindLowestBelow(limit);
    }

private:
    bool scan_;
    KeyScan blocks_;
    KeyTournament tournament_;
};

// The joint-stereo decision both layers share. Plain stereo when a noise-free frame with every
// subband coded apart fits the budget; otherwise joint stereo, trying the bounds from the
// highest down until a noise-free frame fits, and bound 4 (extension 0) when none does.
// countAtBound(bound) gives the noise-free bits of the frame with that bound in force.
template <typename CountAtBound>
StereoLayout DecideJointStereo(int layer, int separateBound, int frameBitBudget,
                               CountAtBound countAtBound) {
    if (countAtBound(separateBound) <= frameBitBudget) {
        return {kModeStereo, 0, separateBound};
    }
    for (int extension = 3;; --extension) {
        const int bound = JointStereoBound(layer, extension);
        if (extension == 0 || countAtBound(bound) <= frameBitBudget) {
            return {kModeJointStereo, extension, bound};
        }
    }
}

// The layout of a frame that makes no decision: the configured mode and extension.
StereoLayout ConfiguredLayout(const FrameParams& params) {
    return {params.header.mode, params.header.modeExtension, params.bound};
}

// Applies one choice of the search to entry (ch, sb), whose index is a: the entry goes up to
// a + 1 when stepBits fit in freeBits, and is closed for the rest of the frame otherwise (never
// retried, even if bits freed elsewhere would fit it later). In the joint region the other
// channel shares the entry's allocation field and samples, so it follows. snrOf(index) is the
// quantizer SNR in dB. Returns the bits spent.
template <typename SnrOf>
int TakeSearchStep(SearchTables& t, BitAllocation& allocation, const SmrTable& smr, int ch, int sb,
                   bool joint, int stepBits, int freeBits, int highestIndex, SnrOf snrOf) {
    const int a = allocation[ch][sb];
    int spent = 0;
    if (freeBits >= stepBits) {
        spent = stepBits;
        allocation[ch][sb] = a + 1;
        t.mnr[ch][sb] = snrOf(a + 1) - smr[ch][sb];
        t.state[ch][sb] =
            a + 1 >= highestIndex ? AllocationState::kClosed : AllocationState::kAllocated;
    } else {
        t.state[ch][sb] = AllocationState::kClosed;
    }
    if (joint) {
        const int other = 1 - ch;
        allocation[other][sb] = allocation[ch][sb];
        t.state[other][sb] = t.state[ch][sb];
        t.mnr[other][sb] = snrOf(allocation[ch][sb]) - smr[other][sb];
    }
    return spent;
}

}  // namespace

// ============================== Layer II ==============================

StereoLayout CBitAllocator::AllocateBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                               BitAllocation& allocation, int& frameBitBudget,
                                               const FrameParams& params,
                                               const AllocationTable* allocationTables,
                                               const double* snrTable) {
    FrameParams frame = params;  // the bound in force while deciding and distributing
    const StereoLayout layout =
        params.mode != kModeJointStereo
            ? ConfiguredLayout(params)
            : DecideJointStereo(2, params.sblimit, frameBitBudget, [&](int bound) {
                  frame.bound = bound;
                  return CountNoiseFreeBitsLayer2(smr, scfsi, frame, allocationTables, snrTable);
              });
    frame.bound = layout.bound;
    DistributeBitsLayer2(smr, scfsi, allocation, frameBitBudget, frame, allocationTables, snrTable);
    return layout;
}

int CBitAllocator::CountNoiseFreeBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                            const FrameParams& params,
                                            const AllocationTable* allocationTables,
                                            const double* snrTable) const {
    const AllocationTable& table = allocationTables[params.tableIndex];
    const int crcBits = CrcBits(params.header.errorProtection);
    int bits = FixedCostLayer2(params, table, crcBits);
    for (int sb = 0; sb < params.sblimit; ++sb) {
        bits += NoiseFreeSubbandBitsLayer2(smr, scfsi, table, sb, params.channels,
                                           InJointRegion(params, sb), snrTable);
    }
    return bits;
}

int CBitAllocator::NoiseFreeSubbandBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                              const AllocationTable& table, int sb, int channels,
                                              bool joint, const double* snrTable) {
    const auto& entries = table[sb];
    // The highest index is left out: a subband whose SMR no lower quantizer reaches takes
    // the one below it.
    const int top = HighestIndexLayer2(entries) - 1;
    const int passes = joint ? 1 : channels;
    int bits = 0;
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
    return bits;
}

void CBitAllocator::DistributeBitsLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                         BitAllocation& allocation, int& frameBitBudget,
                                         const FrameParams& params,
                                         const AllocationTable* allocationTables,
                                         const double* snrTable) {
    if (!layer2CrcTaken_) {
        layer2CrcBits_ = CrcBits(params.header.errorProtection);
        layer2CrcTaken_ = true;
    }
    const AllocationTable& table = allocationTables[params.tableIndex];
    const int channels = params.channels;
    const int sblimit = params.sblimit;

    // Bits left for scfsi, scale factors and samples.
    const int available = frameBitBudget - FixedCostLayer2(params, table, layer2CrcBits_);
    if (keySearch_.ladderSearch != nullptr) {
        frameBitBudget = available - DistributeByLadderLayer2(smr, scfsi, allocation, available,
                                                              params, table, snrTable);
        return;
    }
    int spent = 0;

    // Each entry's next step worked out ahead (the choices and results are those of
    // TakeSearchStep): its bits, and the keys it leaves when it fits, so that a choice needs
    // only two loads before the next search can start. An entry is worked out again only
    // after a step raised it; a closed one is never chosen again.
    struct NextStep {
        int bits;         // its sample bits, plus scfsi and scale factors when it opens
        double key;       // the entry's key after the step (+infinity when it closes there)
        double otherKey;  // in the joint region, the other channel's, which follows it
        bool closes;      // the step reaches the highest index
    };
    NextStep next[kMaxChannels * kSubbands];
    const auto prepare = [&](int ch, int sb, bool open) {
        const auto& entries = table[sb];
        // An index below the highest, so a + 1 is an entry too; the mask changes no index
        // and tells the compiler the range.
        const int a = allocation[ch][sb] & (kAllocationEntries - 1);
        const bool joint = InJointRegion(params, sb);
        int step = SampleBitsLayer2(entries, a + 1) - SampleBitsLayer2(entries, a);
        if (open) {
            // Opening a subband sends its scfsi and scale factors; in the joint region both
            // channels send their own.
            if (joint) {
                step += 2 * kScfsiBits + kScaleFactorBits * (ScaleFactorCount(scfsi[0][sb]) +
                                                             ScaleFactorCount(scfsi[1][sb]));
            } else {
                step += kScfsiBits + kScaleFactorBits * ScaleFactorCount(scfsi[ch][sb]);
            }
        }
        const bool closesAfter = a + 1 >= HighestIndexLayer2(entries);
        const double snr = SnrLayer2(entries, a + 1, snrTable);
        NextStep& n = next[sb * channels + ch];
        n.bits = step;
        n.closes = closesAfter;
        n.key = closesAfter ? std::numeric_limits<double>::infinity() : snr - smr[ch][sb];
        n.otherKey =
            !joint || closesAfter ? std::numeric_limits<double>::infinity() : snr - smr[1 - ch][sb];
    };

    SearchKeys keys;
    for (int s = 0; s < sblimit; ++s) {
        for (int c = 0; c < channels; ++c) {
            allocation[c][s] = 0;
            keys[s * channels + c] = snrTable[0] - smr[c][s];  // open, no quantizer yet
            prepare(c, s, true);
        }
    }
    LowestKeySearch search(keys, sblimit * channels, keySearch_);
    for (;;) {
        const int found = search.FindLowestBelow(kLayer2SearchStart);
        if (found < 0) break;
        const NextStep& step = next[found];
        const int ch = EntryChannel(found, channels);
        const int sb = EntrySubband(found, channels);
        const bool joint = InJointRegion(params, sb);
        // A step that does not fit closes the entry for the rest of the frame (never retried,
        // even if bits freed elsewhere would fit it later), and in the joint region the
        // other channel with it.
        const bool fits = available - spent >= step.bits;
        const double closed = std::numeric_limits<double>::infinity();
        if (joint) search.Set(sb * channels + (1 - ch), fits ? step.otherKey : closed);
        search.Set(found, fits ? step.key : closed);
        if (!fits) continue;
        spent += step.bits;
        const bool closesAfter = step.closes;
        allocation[ch][sb] += 1;
        if (joint) allocation[1 - ch][sb] = allocation[ch][sb];
        if (!closesAfter) {
            prepare(ch, sb, false);
            if (joint) prepare(1 - ch, sb, false);
        }
    }

    frameBitBudget = available - spent;
    for (int c = 0; c < channels; ++c) {
        for (int s = sblimit; s < kSubbands; ++s) allocation[c][s] = 0;
    }
}

// The search below as one call of the table's ladder search: each subband's SNRs and step
// bits for every index up to its highest, and each entry's SMR and opening bits, from which
// the routine forms the keys and steps prepare() forms for the index reached: the same
// operations on the same values, so the same keys and choices.
int CBitAllocator::DistributeByLadderLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                            BitAllocation& allocation, int available,
                                            const FrameParams& params, const AllocationTable& table,
                                            const double* snrTable) const {
    static_assert(kSubbands * kMaxChannels == kLadderEntries, "an entry for each pair");
    static_assert(kAllocationEntries == kLadderRungs, "a rung for each allocation index");
    const int channels = params.channels;
    const int sblimit = params.sblimit;
    alignas(64) double snr[kSubbands * kLadderRungs];
    alignas(64) int32_t bits[kSubbands * kLadderRungs];
    double entrySmr[kLadderEntries];
    int32_t open[kLadderEntries];
    uint64_t pairs = 0;
    for (int sb = 0; sb < sblimit; ++sb) {
        const auto& entries = table[sb];
        // At most 15 (a 4-bit field), so rung highest is a rung of the ladder.
        const int highest = HighestIndexLayer2(entries);
        double* rowSnr = snr + kLadderRungs * sb;
        int32_t* rowBits = bits + kLadderRungs * sb;
        int below = 0;  // SampleBitsLayer2(entries, 0)
        for (int a = 0; a < highest; ++a) {
            rowSnr[a] = SnrLayer2(entries, a, snrTable);
            const int above = SampleBitsLayer2(entries, a + 1);
            rowBits[a] = above - below;
            below = above;
        }
        rowSnr[highest] = std::numeric_limits<double>::infinity();
        const bool joint = InJointRegion(params, sb);
        for (int ch = 0; ch < channels; ++ch) {
            const int entry = sb * channels + ch;
            entrySmr[entry] = smr[ch][sb];
            // Opening a subband sends its scfsi and scale factors; in the joint region both
            // channels send their own.
            open[entry] =
                joint ? 2 * kScfsiBits + kScaleFactorBits * (ScaleFactorCount(scfsi[0][sb]) +
                                                             ScaleFactorCount(scfsi[1][sb]))
                      : kScfsiBits + kScaleFactorBits * ScaleFactorCount(scfsi[ch][sb]);
            if (joint) pairs |= uint64_t{1} << entry;
        }
    }
    int32_t rungs[kLadderEntries] = {};
    const int spent = keySearch_.ladderSearch({snr, bits, entrySmr, open, sblimit * channels,
                                               channels - 1, pairs, available, kLayer2SearchStart},
                                              rungs);
    for (int c = 0; c < channels; ++c) {
        for (int s = 0; s < kSubbands; ++s) {
            allocation[c][s] = s < sblimit ? rungs[s * channels + c] : 0;
        }
    }
    return spent;
}

// ============================== Layer I ==============================

StereoLayout CBitAllocator::AllocateBitsLayer1(const SmrTable& smr, BitAllocation& allocation,
                                               int& frameBitBudget, const FrameParams& params,
                                               const double* snrTable) {
    FrameParams frame = params;  // the bound in force while deciding and distributing
    const StereoLayout layout =
        params.mode != kModeJointStereo
            ? ConfiguredLayout(params)
            : DecideJointStereo(1, kLayer1Subbands, frameBitBudget, [&](int bound) {
                  frame.bound = bound;
                  return CountNoiseFreeBitsLayer1(smr, frame, snrTable);
              });
    frame.bound = layout.bound;
    DistributeBitsLayer1(smr, allocation, frameBitBudget, frame, snrTable);
    return layout;
}

int CBitAllocator::CountNoiseFreeBitsLayer1(const SmrTable& smr, const FrameParams& params,
                                            const double* snrTable) const {
    // The CRC word is counted here as in the distribution: an estimate without it accepts
    // plain stereo for budgets up to 16 bits short of the fixed fields, and such a frame
    // would overrun its length.
    int bits = FixedCostLayer1(params, CrcBits(params.header.errorProtection));
    for (int sb = 0; sb < kLayer1Subbands; ++sb) {
        const bool joint = InJointRegion(params, sb);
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
                                         int& frameBitBudget, const FrameParams& params,
                                         const double* snrTable) {
    if (!layer1CrcTaken_) {
        layer1CrcBits_ = CrcBits(params.header.errorProtection);
        layer1CrcTaken_ = true;
    }
    const int channels = params.channels;

    // Bits left for scale factors and samples.
    const int available = frameBitBudget - FixedCostLayer1(params, layer1CrcBits_);
    int spent = 0;

    SearchTables t;
    StartSearch(smr, snrTable, channels, kLayer1Subbands, t, allocation);
    SearchKeys keys;
    for (int s = 0; s < kLayer1Subbands; ++s) {
        for (int c = 0; c < channels; ++c) {
            keys[s * channels + c] = SearchKey(t.state[c][s], t.mnr[c][s]);
        }
    }
    LowestKeySearch search(keys, kLayer1Subbands * channels, keySearch_);
    // The search bound follows channel 0, subband 0: once that entry is closed, entries 1 dB or
    // more above its MNR are never chosen and the frame may end with bits unspent.
    for (;;) {
        const int found = search.FindLowestBelow(t.mnr[0][0] + kLayer1SearchMargin);
        if (found < 0) break;
        const int ch = EntryChannel(found, channels);
        const int sb = EntrySubband(found, channels);
        const int a = allocation[ch][sb];
        const bool joint = InJointRegion(params, sb);
        int step = SampleBitsLayer1(a + 1) - SampleBitsLayer1(a);
        if (t.state[ch][sb] == AllocationState::kOpen) {
            // In the joint region every channel still sends its own scale factor.
            step += kScaleFactorBits * (joint ? channels : 1);
        }
        spent +=
            TakeSearchStep(t, allocation, smr, ch, sb, joint, step, available - spent,
                           kLayer1MaxIndex, [&](int index) { return SnrLayer1(index, snrTable); });
        if (joint) {
            const int other = 1 - ch;
            search.Set(sb * channels + other, SearchKey(t.state[other][sb], t.mnr[other][sb]));
        }
        search.Set(found, SearchKey(t.state[ch][sb], t.mnr[ch][sb]));
    }

    frameBitBudget = available - spent;
}

}  // namespace HalyxMpEncoder
