// CHxDSP_SSE: the portable kernel with its element-wise operations and dot product done four
// floats at a time by SSE. Everything else, including the transforms, is inherited (and the
// inherited transforms reach the SSE ScaleVector through the interface).
#pragma once

#include <cstdint>

#include "dsp/DspKernelPortable.h"

namespace HalyxMpEncoder {

class CHxDSP_SSE : public CHxDSP_Imp {
public:
    // Chooses the batched dot product: the 256-bit form where the processor and system have
    // AVX, else the 128-bit one (x86-64 builds; none elsewhere).
    CHxDSP_SSE();

    void AddScalar(float x, float* v, int32_t n) override;
    void SubtractScalar(float x, float* v, int32_t n) override;
    void AddVector(const float* src, float* dst, int32_t n) override;
    void SubtractVector(const float* src, float* dst, int32_t n) override;
    void ScaleVector(float x, float* v, int32_t n) override;
    void MultiplyVector(const float* src, float* dst, int32_t n) override;
    float DotProduct(const float* a, const float* b, int32_t n) override;

    // Below this length the operations take the portable path.
    static constexpr int32_t kMinVectorLength = 8;
};

// The batched forms of CHxDSP_SSE::DotProduct (see dsp/DspBatch.h). x86-64 builds only: the
// lanes are combined in SSE2 double registers, or AVX ones (DspKernelAvx.cpp).
void BatchedDotSse(const float* columns, int32_t rows, int32_t n, const float* x, float* out);
void BatchedDotAvx(const float* columns, int32_t rows, int32_t n, const float* x, float* out);
// Sixteen rows per register (DspKernelAvx512.cpp), where the probe finds AVX-512.
void BatchedDotAvx512(const float* columns, int32_t rows, int32_t n, const float* x, float* out);

}  // namespace HalyxMpEncoder
