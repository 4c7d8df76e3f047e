// The portable kernel's batched dot product, and the helpers' forms per kernel object.
#include "dsp/DspBatch.h"

#include <cstddef>
#include <vector>

#include "dsp/DspKernelPortable.h"
#include "dsp/DspKernelSse.h"

namespace HalyxMpEncoder {

// The portable running sum of every row at once: acc[i] takes element k of all rows before
// element k + 1 of any, and each step rounds to float exactly as CHxDSP_Imp::DotProduct does.
// The inner loop over rows has independent steps, so the compiler may run it in vector
// registers; the roundings stay those of the scalar chain.
void BatchedDotPortable(const float* columns, int32_t rows, int32_t n, const float* x, float* out) {
    float acc[kMaxBatchedDotRows];
    for (int32_t i = 0; i < rows; ++i) acc[i] = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        const double xk = static_cast<double>(x[k]);
        const float* column = columns + static_cast<size_t>(k) * static_cast<size_t>(rows);
        for (int32_t i = 0; i < rows; ++i) {
            acc[i] = static_cast<float>(static_cast<double>(acc[i]) +
                                        static_cast<double>(column[i]) * xk);
        }
    }
    for (int32_t i = 0; i < rows; ++i) out[i] = acc[i];
}

std::vector<BatchedDotFn> BatchedDotForms(BatchedDotFn chosen) {
    std::vector<BatchedDotFn> forms;
    if (chosen == nullptr) return forms;
    forms.push_back(chosen);
#if defined(MPENC_HAVE_SSE_KERNEL) && defined(__x86_64__)
    if (chosen == BatchedDotAvx512) forms.push_back(BatchedDotAvx);
    if (chosen == BatchedDotAvx512 || chosen == BatchedDotAvx) forms.push_back(BatchedDotSse);
    if (chosen == BatchedDotPortableAvx512) forms.push_back(BatchedDotPortableAvx);
    if (chosen == BatchedDotPortableAvx512 || chosen == BatchedDotPortableAvx) {
        forms.push_back(BatchedDotPortable);
    }
#endif
    return forms;
}

}  // namespace HalyxMpEncoder
