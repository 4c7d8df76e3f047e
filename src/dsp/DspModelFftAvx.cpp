// The improved model's transform compiled for AVX registers (x86-64 builds): the loops of
// DspModelFftBody.h, eight floats a step, each lane the portable form's operations.
#include "dsp/DspModelFft.h"

#if defined(MPENC_HAVE_SSE_KERNEL) && defined(__x86_64__)

#include "dsp/DspModelFftBody.h"

namespace HalyxMpEncoder {

namespace {
struct AvxIsa {};
}  // namespace

void ModelRealFftAvx(const ModelFftTables& tables, const short* pcm, const float* window, float* re,
                     float* im, float* energy, float* scratch) {
    ModelRealFftBody<AvxIsa>(tables, pcm, window, re, im, energy, scratch);
}

}  // namespace HalyxMpEncoder

#endif  // MPENC_HAVE_SSE_KERNEL && __x86_64__
