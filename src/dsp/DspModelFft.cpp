// The improved model's transform, portable form, and its tables.
#include "dsp/DspModelFft.h"

#include <cmath>

#include "dsp/DspModelFftBody.h"

namespace HalyxMpEncoder {

namespace {
// Fills the twiddle tables that ModelRealFftBody reads and runs that body's loops; the empty tag
// type is local to this file, so these instantiations cannot be merged with copies built for
// another instruction set.
struct PortableIsa {};
constexpr double kPi = 3.141592653589793;
}  // namespace

void BuildModelFftTables(ModelFftTables& tables) {
    constexpr int n = ModelFftTables::kComplex;
    int offset = 0;
    for (int m = n / 2; m >= 1; m /= 2) {
        for (int p = 0; p < m; ++p) {
            const double angle = -kPi * p / m;
            tables.stageRe[offset + p] = static_cast<float>(std::cos(angle));
            tables.stageIm[offset + p] = static_cast<float>(std::sin(angle));
        }
        // Stages start at 0, 256, 384 and so on to 510; ModelRealFftBody advances its twiddle
        // pointers by the same m, so both must keep this order.
        offset += m;
    }
    for (int k = 0; k < n; ++k) {
        // Half the first stage's angle step: k = 256 gives -pi / 2.
        const double angle = -kPi * k / n;
        tables.splitRe[k] = static_cast<float>(std::cos(angle));
        tables.splitIm[k] = static_cast<float>(std::sin(angle));
    }
}

void ModelRealFft(const ModelFftTables& tables, const short* pcm, const float* window, float* re,
                  float* im, float* energy, float* scratch) {
    ModelRealFftBody<PortableIsa>(tables, pcm, window, re, im, energy, scratch);
}

}  // namespace HalyxMpEncoder
