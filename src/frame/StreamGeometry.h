// The geometry of a stream: how many samples a frame carries, how long it is in slots, what its
// fixed fields cost and which Layer II allocation table it codes with. Every stage that needs
// one of these asks here, so the options check, the encoder and both allocators agree by
// construction.
#pragma once

#include "frame/FrameArrays.h"
#include "frame/FrameHeader.h"
#include "tables/AllocLayer2.h"
#include "tables/Bitrates.h"

namespace HalyxMpEncoder {

// Bits of the frame header, sync word included, and of the optional CRC word that follows it.
constexpr int kHeaderBits = 32;
constexpr int kCrcBits = 16;
// Layer I codes every subband's allocation in a 4-bit field.
constexpr int kLayer1AllocationBits = 4;

// Samples per channel of one frame.
constexpr int kLayer1FrameSamples = 384;
constexpr int kLayer2FrameSamples = 1152;
// Samples of one subband in a Layer I frame: one granule of twelve.
constexpr int kLayer1SubbandSamples = kLayer1FrameSamples / kSubbands;
static_assert(kLayer1SubbandSamples == kGranules, "a Layer I frame is one part of 12 granules");

// A joint-stereo pair counts as this many channels where bits per sample are weighed: the
// high subbands it codes jointly carry one set of samples for both.
constexpr double kStereoPairChannels = 1.5;

constexpr int FrameSamples(int layer) {
    return layer == 1 ? kLayer1FrameSamples : kLayer2FrameSamples;
}

// A Layer I slot is a 4-byte word, a Layer II slot a byte.
constexpr int SlotBits(int layer) { return layer == 1 ? 32 : 8; }

constexpr int CrcBits(int errorProtection) { return errorProtection != 0 ? kCrcBits : 0; }

// Slots per frame, in general fractional: the padding schedule adds the fraction up and pads
// one slot whenever it has grown to a whole one. rateKhz as the sampling-rate table holds it;
// the order of the operations is that of every stream so far.
inline double AverageSlots(int layer, double rateKhz, int kbps) {
    return FrameSamples(layer) / rateKhz * (static_cast<double>(kbps) / SlotBits(layer));
}

// Slots of an unpadded frame.
inline int WholeSlots(double averageSlots) { return static_cast<int>(averageSlots); }

// The Layer II allocation table of a stream (ISO/IEC 11172-3 Annex B, the table choice by
// sampling frequency and bitrate per channel; ISO/IEC 13818-3 has one table for its lower
// sampling frequencies).
inline int Layer2AllocationTable(const FrameHeader& h, int channels) {
    if (h.version == 0) return 4;
    const int r = static_cast<int>(kSampleRateTable[1][h.samplingFrequency]);
    const int b = kBitrateTable[1][h.layer - 1][h.bitrateIndex] / channels;
    if (r == 48) return b >= 56 ? 0 : (b >= 49 ? 3 : 2);
    if (b >= 56 && b <= 80) return 0;
    if (b >= 96) return 1;
    if (r == 32 || b > 48) return 3;
    return 2;
}

// Header, CRC word and allocation fields of a Layer I frame: all 32 fields of channel 0 and,
// with two channels, channel 1's fields below the bound.
constexpr int FixedFieldBitsLayer1(int crcBits, int channels, int bound) {
    return kHeaderBits + crcBits + kLayer1AllocationBits * kSubbands +
           (kLayer1AllocationBits * channels - kLayer1AllocationBits) * bound;
}

// Header, CRC word and allocation fields of a Layer II frame: one nbal-bit field per channel
// below the bound, one shared field per subband from the bound up to the subband limit.
inline int FixedFieldBitsLayer2(int crcBits, int channels, int bound, int sblimit,
                                const AllocationTable& table) {
    const int sharedFrom = bound < sblimit ? bound : sblimit;
    int bits = kHeaderBits + crcBits;
    for (int sb = 0; sb < sharedFrom; ++sb) bits += table[sb][0].bits * channels;
    for (int sb = sharedFrom; sb < sblimit; ++sb) bits += table[sb][0].bits;
    return bits;
}

// Coded bits per sample and channel, a two-channel stream counting as a joint-stereo pair.
inline double CodedBitsPerSample(double bits, double samples, int channels) {
    return bits / (samples * (channels == 2 ? kStereoPairChannels : 1.0));
}

}  // namespace HalyxMpEncoder
