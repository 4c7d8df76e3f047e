// The 32-band polyphase analysis filterbank of ISO/IEC 11172-3 (informative encoding annex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/DspBatch.h"
#include "dsp/DspKernel.h"
#include "dsp/VectorRoutines.h"

namespace HalyxMpEncoder {

class CPolyphaseFilterbank {
public:
    // Rings zero, matrixing table built; no window, work vector or kernel yet.
    CPolyphaseFilterbank();

    // The 32 x 64 cosine matrixing table, quantised to nine decimals.
    static void BuildMatrixingTable(float table[32][64]);

    // Obtains the 512-float analysis window (the standard's C[] as floats); false when the
    // memory cannot be obtained. A second call replaces the buffer.
    bool AcquireWindow();
    // Obtains the 64-float work vector, zeroed; false when the memory cannot be obtained.
    bool AcquireWorkVector();
    // Both channels' ring positions to 0 (the rings keep their contents).
    void ResetPositions();
    // The kernel the per-call arithmetic runs through, not owned, and the vector routines
    // chosen with it: the batched dot product for the matrixing and the wider loops, where the
    // table has them.
    void SetKernel(CHxDSP* kernel, const VectorRoutines& routines);

    // Consumes 32 samples at *cursor (advancing it), updates the channel's ring and fills
    // staging with the windowed, time-ordered ring.
    void ShiftAndWindow(const short** cursor, float staging[512], int32_t channel);
    // The 32 subband samples of one windowed block.
    void MatrixSubbands(const float staging[512], float out[32]);
    // ShiftAndWindow then MatrixSubbands, the same bits; where the kernel can window and fold
    // in one pass, staging is left as it was.
    void FilterBlock(const short** cursor, float staging[512], int32_t channel, float out[32]);

    int RingPosition(int channel) const { return ringPosition_[channel]; }
    const float* Ring(int channel) const { return inputRing_[channel]; }
    const float* Window() const { return window_.get(); }
    const float (&MatrixingTable() const)[32][64] { return matrixingTable_; }

private:
    // The window and work vector are handed to the kernels; they are obtained 16-byte aligned
    // so that a SIMD kernel sees the same layout on every run and platform.
    static constexpr std::size_t kBufferAlignment = 16;
    struct AlignedFloatDeleter {
        void operator()(float* p) const noexcept;
    };
    using AlignedFloats = std::unique_ptr<float[], AlignedFloatDeleter>;
    // n floats with kBufferAlignment, uninitialised; null when memory cannot be obtained.
    static AlignedFloats AllocateAligned(std::size_t n);
    // Consumes 32 samples at *cursor into the channel's ring, newest first, and moves the ring
    // back one block; returns the position the block went to, where time order starts.
    int PushBlock(const short** cursor, int32_t channel);

    alignas(16) float inputRing_[2][512];
    int32_t ringPosition_[2];
    alignas(16) float matrixingTable_[32][64];
    // The same table by columns, [k][i] = [i][k], for the batched dot product.
    alignas(16) float matrixingColumns_[64][32];
    AlignedFloats window_;  // 512 floats
    AlignedFloats work_;    // 64 partial sums
    CHxDSP* kernel_ = nullptr;
    BatchedDotFn batchedDot_ = nullptr;  // the kernel's, or null: DotProduct row by row
    ElementwiseHelpers elementwise_;     // the kernel's wider loops, where it has them
    ScaleShortsReversedFn scaleShortsReversed_ = nullptr;  // null: the scalar conversion
};

}  // namespace HalyxMpEncoder
