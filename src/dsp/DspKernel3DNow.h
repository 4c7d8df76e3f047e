// CHxDSP_3DNow: the portable kernel with its vector arithmetic, dot product, magnitudes and
// power spectrum done in pairs by the 3DNow! unit, and a complex FFT whose bit reversal moves
// whole complex values with 8-byte moves. Everything else is inherited.
#pragma once

#include <cstdint>

#include "dsp/DspKernelPortable.h"

namespace HalyxMpEncoder {

class CHxDSP_3DNow : public CHxDSP_Imp {
public:
    void AddScalar(float x, float* v, int32_t n) override;
    void SubtractScalar(float x, float* v, int32_t n) override;
    void AddVector(const float* src, float* dst, int32_t n) override;
    void SubtractVector(const float* src, float* dst, int32_t n) override;
    void ScaleVector(float x, float* v, int32_t n) override;
    void MultiplyVector(const float* src, float* dst, int32_t n) override;
    float DotProduct(const float* a, const float* b, int32_t n) override;
    void Magnitude(const float* z, float* out, int32_t n) override;
    void MagnitudeApprox(const float* z, float* out, int32_t n) override;
    void PowerSpectrum(const float* z, float* out, int32_t n) override;
    void ComplexFft(float* data, int32_t m, int32_t direction) override;
};

}  // namespace HalyxMpEncoder
