// The arrays one frame's coding stages exchange, random contents for them, and a whole frame
// written from them with the bitstream code, for the bitstream tests.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "bitstream/AudioDataWriter.h"
#include "bitstream/Crc16.h"
#include "bitstream/FrameHeaderWriter.h"
#include "bitstream/SampleQuantizer.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"
#include "tables/Quantizer.h"
#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder::test {
// Internal to each test file: the tables below have internal linkage themselves.
namespace {

// The quantizer's vector form where the build has one, as the encoder chooses it.
#if defined(__x86_64__)
constexpr QuantizePartFn kTestQuantizePart = QuantizePartSse2;
#else
constexpr QuantizePartFn kTestQuantizePart = nullptr;
#endif
const QuantizerTables kTestQuantizerTables = {kScaleFactorTable, kQuantCoeffA, kQuantCoeffB,
                                              kAllocationTables.t, kTestQuantizePart};

// Large (about 30 kB), so tests keep it on the heap.
struct Frame {
    FrameHeader header{};
    BitAllocation allocation = {};
    ScfsiTable scfsi = {};
    ScaleFactorIndices indices = {};
    JointScaleFactorIndices jointIndices = {};
    SubbandSamples samples = {};
    JointSubbandSamples jointSamples = {};
    QuantizedSamples codes = {};
};

// Random allocations below maxAllocation (and the table's top), scfsi, indices and samples,
// consistent as the earlier stages leave them: equal allocations in the joint region, the
// indices of parts that share a scale factor equal, samples within their scale factors.
inline void FillRandomFrame(Frame& f, const FrameParams& params, int layer, std::mt19937& random,
                            int maxAllocation = 16) {
    for (int sb = 0; sb < params.sblimit; ++sb) {
        int top = layer == 1 ? 15 : (1 << kAllocationTables.t[params.tableIndex][sb][0].bits);
        if (top > maxAllocation) top = maxAllocation;
        for (int ch = 0; ch < params.channels; ++ch) {
            f.allocation[ch][sb] = random() % 4 == 0 ? 0 : static_cast<int>(random() % top);
            f.scfsi[ch][sb] = layer == 1 ? 0 : static_cast<int>(random() % 4);
            int* idx[3] = {&f.indices[ch][0][sb], &f.indices[ch][1][sb], &f.indices[ch][2][sb]};
            for (int* v : idx) *v = static_cast<int>(random() % 63);
            switch (f.scfsi[ch][sb]) {
                case 1:
                    *idx[1] = *idx[0];
                    break;
                case 2:
                    *idx[1] = *idx[2] = *idx[0];
                    break;
                case 3:
                    *idx[1] = *idx[2];
                    break;
                default:
                    break;
            }
        }
        if (params.channels == 2 && sb >= params.bound) f.allocation[1][sb] = f.allocation[0][sb];
        for (int p = 0; p < kParts; ++p) f.jointIndices[p][sb] = static_cast<int>(random() % 63);
    }
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int p = 0; p < kParts; ++p) {
        for (int g = 0; g < kGranules; ++g) {
            for (int sb = 0; sb < kSubbands; ++sb) {
                for (int ch = 0; ch < kMaxChannels; ++ch) {
                    f.samples[ch][p][g][sb] =
                        uniform(random) *
                        static_cast<float>(kScaleFactorTable[f.indices[ch][p][sb]]);
                }
                f.jointSamples[p][g][sb] =
                    uniform(random) * static_cast<float>(kScaleFactorTable[f.jointIndices[p][sb]]);
            }
        }
    }
}

// Bits the writer holds.
inline int BitsWritten(const BitWriter& writer) {
    return writer.WordIndex() * 32 + writer.BitCount();
}

// Writes the audio data (allocation, scfsi, scale factors, samples) of f as the frame
// pipeline does, quantizing on the way.
inline void WriteAudioData(BitWriter& writer, Frame& f, const FrameParams& params) {
    if (f.header.layer == 1) {
        WriteAllocationLayer1(writer, f.allocation, params);
        WriteScaleFactorsLayer1(writer, f.indices, f.allocation, params);
        QuantizeLayer1(f.indices, f.samples, f.jointIndices, f.jointSamples, f.allocation, f.codes,
                       params, kTestQuantizerTables);
        WriteSamplesLayer1(writer, f.codes, f.allocation, params);
    } else {
        WriteAllocationLayer2(writer, f.allocation, params, kAllocationTables.t);
        WriteScfsiAndScaleFactorsLayer2(writer, f.allocation, f.scfsi, f.indices, params);
        QuantizeLayer2(f.indices, f.samples, f.jointIndices, f.jointSamples, f.allocation, f.codes,
                       params, kTestQuantizerTables);
        WriteSamplesLayer2(writer, f.codes, f.allocation, params, kAllocationTables.t);
    }
}

// A whole frame of lengthBytes: header, CRC word when f.header asks for one, audio data and
// zero fill. Returns an empty vector when the audio data does not fit.
inline std::vector<unsigned char> BuildFrame(Frame& f, const FrameParams& params, int lengthBytes) {
    std::vector<unsigned char> buffer(4096 + 4, 0);
    BitWriter writer;
    writer.Begin(buffer.data());
    int crc = 0;
    if (f.header.errorProtection != 0) {
        if (f.header.layer == 1) {
            ComputeCrcLayer1(params, f.allocation, crc);
        } else {
            ComputeCrcLayer2(params, f.allocation, f.scfsi, kAllocationTables.t, crc);
        }
    }
    WriteHeader(writer, params);
    if (f.header.errorProtection != 0) WriteCrc(writer, crc);
    WriteAudioData(writer, f, params);
    const int fill = lengthBytes * 8 - BitsWritten(writer);
    if (fill < 0) return {};
    for (int i = 0; i < fill; ++i) writer.PutBits(0, 1);
    writer.Flush();
    buffer.resize(static_cast<size_t>(lengthBytes));
    return buffer;
}

}  // namespace
}  // namespace HalyxMpEncoder::test
