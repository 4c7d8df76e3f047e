// The DSP kernel interface: the vector arithmetic, windows and Fourier transforms that run in
// the encoder's inner loops. The 27 operations and their order are fixed.
#pragma once

#include <cstdint>

namespace HalyxMpEncoder {

// Sticky error codes of a kernel object.
constexpr int32_t kDspNoError = 0;
constexpr int32_t kDspBadArgument = 1;
constexpr int32_t kDspAllocationFailed = 2;

class CHxDSP {
public:
    virtual int32_t GetError() = 0;
    virtual void ClearError() = 0;
    virtual bool HasError() = 0;
    virtual int32_t* AllocIntArray(int32_t n) = 0;
    virtual float* AllocFloatArray(int32_t n) = 0;
    virtual double* AllocDoubleArray(int32_t n) = 0;
    virtual float* AllocComplexArray(int32_t n) = 0;  // n complex elements: 2n floats
    virtual void FreeArray(void* p) = 0;
    virtual float EuclideanDistance(const float* a, const float* b, int32_t n) = 0;
    virtual void FillArray(int32_t value, int32_t* dst, int32_t n) = 0;
    virtual void AddScalar(float x, float* v, int32_t n) = 0;
    virtual void SubtractScalar(float x, float* v, int32_t n) = 0;
    virtual void AddVector(const float* src, float* dst, int32_t n) = 0;
    virtual void SubtractVector(const float* src, float* dst, int32_t n) = 0;
    virtual void ScaleVector(float x, float* v, int32_t n) = 0;
    virtual void MultiplyVector(const float* src, float* dst, int32_t n) = 0;
    virtual float DotProduct(const float* a, const float* b, int32_t n) = 0;
    virtual void Magnitude(const float* z, float* out, int32_t n) = 0;
    virtual void MagnitudeApprox(const float* z, float* out, int32_t n) = 0;
    virtual void PowerSpectrum(const float* z, float* out, int32_t n) = 0;
    virtual void ApplyHammingWindow(float* v, int32_t n) = 0;
    virtual void ApplyHannWindow(float* v, int32_t n) = 0;
    virtual double BesselI0(double x) = 0;
    virtual void ApplyKaiserWindow(float* v, int32_t n, float a) = 0;
    virtual void ComplexFft(float* data, int32_t m, int32_t direction) = 0;
    virtual void RealFft(float* data, int32_t m, int32_t direction) = 0;
    virtual void InverseRealFft(float* data, int32_t m, int32_t direction) = 0;
    virtual ~CHxDSP() = default;
};

}  // namespace HalyxMpEncoder
