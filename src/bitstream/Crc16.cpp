// The CRC-16 of ISO/IEC 11172-3 (generator x^16 + x^15 + x^2 + 1, most significant bit first,
// initial value 0xFFFF, no reflection, no final inversion) over a frame's protected bits.
#include "bitstream/Crc16.h"

namespace HalyxMpEncoder {
namespace {

constexpr int kCrcPolynomial = 0x8005;
constexpr int kCrcInitial = 0xFFFF;

// Header bits 16..31, bitrate index to emphasis, as they appear in the header.
void FeedProtectedHeader(const FrameHeader& h, int& crc) {
    UpdateCrc(static_cast<unsigned>(h.bitrateIndex), 4, crc);
    UpdateCrc(static_cast<unsigned>(h.samplingFrequency), 2, crc);
    UpdateCrc(static_cast<unsigned>(h.padding), 1, crc);
    UpdateCrc(static_cast<unsigned>(h.privateBit), 1, crc);
    UpdateCrc(static_cast<unsigned>(h.mode), 2, crc);
    UpdateCrc(static_cast<unsigned>(h.modeExtension), 2, crc);
    UpdateCrc(static_cast<unsigned>(h.copyright), 1, crc);
    UpdateCrc(static_cast<unsigned>(h.original), 1, crc);
    UpdateCrc(static_cast<unsigned>(h.emphasis), 2, crc);
}

}  // namespace

void UpdateCrc(unsigned int value, int n, int& crc) {
    for (int i = n - 1; i >= 0; --i) {
        const int dataBit = static_cast<int>((value >> i) & 1u);
        const int topBit = (crc >> 15) & 1;
        crc = (crc << 1) & 0xFFFF;
        if (dataBit != topBit) crc ^= kCrcPolynomial;
    }
}

void ComputeCrcLayer1(const FrameParams& params, const BitAllocation& allocation, int& crc) {
    crc = kCrcInitial;
    FeedProtectedHeader(params.header, crc);
    for (int sb = 0; sb < kSubbands; ++sb) {
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            UpdateCrc(static_cast<unsigned>(allocation[ch][sb]), 4, crc);
        }
    }
}

void ComputeCrcLayer2(const FrameParams& params, const BitAllocation& allocation,
                      const ScfsiTable& scfsi, const AllocationTable* allocationTables, int& crc) {
    const AllocationTable& table = allocationTables[params.tableIndex];
    crc = kCrcInitial;
    FeedProtectedHeader(params.header, crc);
    for (int sb = 0; sb < params.sblimit; ++sb) {
        const int nbal = table[sb][0].bits;
        for (int ch = 0; ch < CodedChannels(params, sb); ++ch) {
            UpdateCrc(static_cast<unsigned>(allocation[ch][sb]), nbal, crc);
        }
    }
    // Every channel sends its own scfsi, in the joint region too.
    for (int sb = 0; sb < params.sblimit; ++sb) {
        for (int ch = 0; ch < params.channels; ++ch) {
            if (allocation[ch][sb] != 0) UpdateCrc(static_cast<unsigned>(scfsi[ch][sb]), 2, crc);
        }
    }
}

}  // namespace HalyxMpEncoder
