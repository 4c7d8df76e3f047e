// The improved model's transform: a forward real FFT of 1024 points in float throughout, as
// plain loops (a radix-2 Stockham transform of 512 complex values, then the separation of the
// even and odd samples' spectra). The improved model pins no streams, so its transform needs
// none of the reference kernels' rounding points (twiddle products in double), and every
// operation is one float addition, subtraction or multiplication in the order the loops give:
// the body below compiled for any register width, with contraction off, gives the same bits.
#pragma once

#include <cstdint>

namespace HalyxMpEncoder {

struct ModelFftTables {
    static constexpr int kPoints = 1024;
    static constexpr int kComplex = kPoints / 2;
    // The stages' twiddles exp(-2 pi i p / (2 m)), p < m, for m = 256, 128, .., 1 one after the
    // other (511 of them).
    alignas(32) float stageRe[kComplex] = {};
    alignas(32) float stageIm[kComplex] = {};
    // The separation's exp(-pi i k / 512), k < 512.
    alignas(32) float splitRe[kComplex] = {};
    alignas(32) float splitIm[kComplex] = {};
};

// Fills the tables (the angles in double, each value rounded once to float).
void BuildModelFftTables(ModelFftTables& tables);

// The transform of 1024 PCM samples under a window, x[j] = (float)pcm[j] * w[j] (one float
// product each), window holding the even samples' weights w[0], w[2], .. w[1022] and then the
// odd ones' w[1], w[3], .. w[1023] (the order in which the transform reads them), into re and im
// (513 floats each: bins 0 .. 512, the imaginary parts of bins 0 and 512 zero), unnormalised: bin k
// is the sum over j of x[j] exp(-2 pi i j k / 1024); and each bin's energy re * re + im * im into
// energy (513 floats). The window is applied as the samples are read and the energies formed as the
// bins are, which saves two passes. scratch holds 4 * 512 floats. The arrays do not overlap.
using ModelRealFftFn = void (*)(const ModelFftTables& tables, const short* pcm, const float* window,
                                float* re, float* im, float* energy, float* scratch);

// The portable form (DspModelFft.cpp), and the same loops compiled for AVX (DspModelFftAvx.cpp,
// x86-64 builds), which give its bits.
void ModelRealFft(const ModelFftTables& tables, const short* pcm, const float* window, float* re,
                  float* im, float* energy, float* scratch);
void ModelRealFftAvx(const ModelFftTables& tables, const short* pcm, const float* window, float* re,
                     float* im, float* energy, float* scratch);

}  // namespace HalyxMpEncoder
