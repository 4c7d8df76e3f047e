// CHxDSP_Imp: the portable kernel in plain scalar arithmetic. The SIMD kernels derive from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/DspBatch.h"
#include "dsp/DspFftSse2.h"
#include "dsp/DspKernel.h"
#include "dsp/DspLinePrediction.h"

namespace HalyxMpEncoder {

class CHxDSP_Imp : public CHxDSP {
public:
    // Probes the processor once for the wider forms of the helpers it uses.
    CHxDSP_Imp();
    CHxDSP_Imp(const CHxDSP_Imp&) = delete;
    CHxDSP_Imp& operator=(const CHxDSP_Imp&) = delete;
    ~CHxDSP_Imp() override;

    int32_t GetError() override;
    void ClearError() override;
    bool HasError() override;
    int32_t* AllocIntArray(int32_t n) override;
    float* AllocFloatArray(int32_t n) override;
    double* AllocDoubleArray(int32_t n) override;
    float* AllocComplexArray(int32_t n) override;
    void FreeArray(void* p) override;
    float EuclideanDistance(const float* a, const float* b, int32_t n) override;
    void FillArray(int32_t value, int32_t* dst, int32_t n) override;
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
    void ApplyHammingWindow(float* v, int32_t n) override;
    void ApplyHannWindow(float* v, int32_t n) override;
    double BesselI0(double x) override;
    void ApplyKaiserWindow(float* v, int32_t n, float a) override;
    void ComplexFft(float* data, int32_t m, int32_t direction) override;
    void RealFft(float* data, int32_t m, int32_t direction) override;
    void InverseRealFft(float* data, int32_t m, int32_t direction) override;

    // This object's batched dot product (see dsp/DspBatch.h), chosen at construction; null
    // where the kernel has none.
    BatchedDotFn BatchedDot() const { return batchedDot_; }
    // Model 2's vector line prediction for this processor (see dsp/DspLinePrediction.h).
    LinePredictionFn LinePrediction() const { return linePrediction_; }
    // Wider element-wise loops for this processor (see dsp/DspBatch.h); null: none.
    MultiplyFloatsFn MultiplyFloats() const { return multiplyFloats_; }
    FoldBlocksFn FoldBlocks() const { return foldBlocks_; }
    WindowFoldFn WindowFold() const { return windowFold_; }

protected:
    // Largest complex transform order: 2^m complex values are 2^(m+1) floats, a count that must
    // still fit the int32 counts of the interface (the 1/N scaling passes it to ScaleVector).
    // Larger orders are bad arguments. RealFft and InverseRealFft accept one order more.
    static constexpr int32_t kMaxComplexFftOrder = 29;

    // Records a failure; the code stays until ClearError().
    void SetError(int32_t code) { error_ = code; }
    // Builds the bit-reversal swap pairs and twiddle steps for a 2^m-point complex transform.
    void PrepareFft(int32_t m);
    // The start of every ComplexFft: the argument rule, then the tables for order m. False when
    // the transform must not touch its data.
    bool BeginComplexFft(const float* data, int32_t m);
    // The rest of every ComplexFft after the bit reversal: the butterfly stages (twiddles
    // carried in double, every output rounded to float once) and the 1/N scaling of direction 1.
    void RunButterflies(float* data, int32_t m, int32_t direction);

    // Fills pairTwiddles_ for the vector butterfly stages of order m (at most
    // kMaxButterflySse2Order, tables of that order prepared) and the direction's sign.
    void BuildPairTwiddles(int32_t m, bool negativeSine);

    BatchedDotFn batchedDot_ = nullptr;
    ButterfliesFn vectorButterflies_ = nullptr;  // null: the scalar stages for every order
    LinePredictionFn linePrediction_ = nullptr;
    MultiplyFloatsFn multiplyFloats_ = nullptr;
    FoldBlocksFn foldBlocks_ = nullptr;
    WindowFoldFn windowFold_ = nullptr;
    void (*powerSpectrum_)(const float*, float*, int32_t) = nullptr;  // null: the scalar loop
    SeparateBinPairsFn separateBinPairs_ = nullptr;  // null: the SSE2 form on x86-64
    int32_t error_ = kDspNoError;
    int32_t fftOrder_ = -1;           // order the two tables below are built for; -1: none
    int32_t swapPairCount_ = 0;       // number of (i, j) pairs in swapPairs_
    int32_t* swapPairs_ = nullptr;    // 2 * swapPairCount_ ints, from AllocIntArray
    double* twiddleSteps_ = nullptr;  // 2 * m doubles (wpr, wpi) per stage, from AllocDoubleArray
    // Every stage's twiddles as the vector stages read them, for one order and direction sign.
    int32_t pairTwiddleOrder_ = -1;  // -1: none
    bool pairTwiddleNegative_ = false;
    double pairTwiddles_[ButterflyTwiddleDoubles(std::size_t{1} << kMaxButterflySse2Order)] = {};
    SeparationTwiddles separationTwiddles_;  // for the real transforms' separation step
};

// The batched forms of CHxDSP_Imp::DotProduct (see dsp/DspBatch.h): plain, and in AVX
// registers (DspKernelAvx.cpp, x86-64 builds).
void BatchedDotPortable(const float* columns, int32_t rows, int32_t n, const float* x, float* out);
void BatchedDotPortableAvx(const float* columns, int32_t rows, int32_t n, const float* x,
                           float* out);
// The element-wise helpers in AVX registers (DspKernelAvx.cpp, x86-64 builds).
void MultiplyFloatsAvx(const float* a, const float* b, float* out, int32_t n);
void FoldBlocksAvx(const float* z, int32_t blocks, int32_t width, float* y);
void WindowFoldAvx(const float* window, const float* ring, int32_t start, float* y);
// PowerSpectrum's loop four bins per step, n a multiple of 4, each bin rounded as the loop does.
void PowerSpectrumAvx(const float* z, float* out, int32_t n);
// The same helpers in AVX-512 registers, where the probe finds AVX-512 (DspKernelAvx512.cpp,
// x86-64 builds), each bit for bit its AVX form.
void BatchedDotPortableAvx512(const float* columns, int32_t rows, int32_t n, const float* x,
                              float* out);
void WindowFoldAvx512(const float* window, const float* ring, int32_t start, float* y);
void PowerSpectrumAvx512(const float* z, float* out, int32_t n);

}  // namespace HalyxMpEncoder
