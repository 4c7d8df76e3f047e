// The CRC-16 of ISO/IEC 11172-3 over a frame's protected bits.
#pragma once

#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// Feeds the low n bits of value into crc, most significant first (polynomial 0x8005).
void UpdateCrc(unsigned int value, int n, int& crc);
// The frame's CRC from scratch: protected header bits, then the allocation fields.
void ComputeCrcLayer1(const FrameParams& params, const BitAllocation& allocation, int& crc);
// As Layer I, with nbal-bit allocation fields from allocationTables[params.tableIndex] and the
// scfsi fields of every channel whose allocation is non-zero.
void ComputeCrcLayer2(const FrameParams& params, const BitAllocation& allocation,
                      const ScfsiTable& scfsi, const AllocationTable* allocationTables, int& crc);

}  // namespace HalyxMpEncoder
