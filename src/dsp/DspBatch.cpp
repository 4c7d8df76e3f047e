// The portable kernel's batched dot product, and the helpers' forms per kernel object.
#include "dsp/DspBatch.h"

#include <cstddef>
#include <typeinfo>
#include <vector>

#include "dsp/DspKernelPortable.h"
#include "dsp/DspKernelSse.h"
#include "dsp/DspLinePrediction.h"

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

std::vector<BatchedDotFn> BatchedDotForms(const CHxDSP& kernel) {
    std::vector<BatchedDotFn> forms;
    const BatchedDotFn chosen = BatchedDotFor(kernel);
    if (chosen == nullptr) return forms;
    forms.push_back(chosen);
#if defined(MPENC_HAVE_SSE_KERNEL) && defined(__x86_64__)
    if (chosen == BatchedDotAvx) forms.push_back(BatchedDotSse);
    if (chosen == BatchedDotPortableAvx) forms.push_back(BatchedDotPortable);
#endif
    return forms;
}

// Only kernels whose DotProduct the chosen form reproduces: exactly these two types (a kernel
// derived from them may compute its dot product otherwise).
ElementwiseHelpers ElementwiseHelpersFor(const CHxDSP& kernel) {
    ElementwiseHelpers helpers;
    if (BatchedDotFor(kernel) == nullptr) return helpers;
    const auto& library = static_cast<const CHxDSP_Imp&>(kernel);
    helpers.multiply = library.MultiplyFloats();
    helpers.fold = library.FoldBlocks();
    helpers.windowFold = library.WindowFold();
    return helpers;
}

LinePredictionFn LinePredictionFor(const CHxDSP& kernel) {
    const auto* library = dynamic_cast<const CHxDSP_Imp*>(&kernel);
#if defined(__x86_64__)
    return library != nullptr ? library->LinePrediction() : PredictLinesSse2;
#else
    return library != nullptr ? library->LinePrediction() : nullptr;
#endif
}

BatchedDotFn BatchedDotFor(const CHxDSP& kernel) {
    const std::type_info& type = typeid(kernel);
    if (type == typeid(CHxDSP_Imp)) return static_cast<const CHxDSP_Imp&>(kernel).BatchedDot();
#if defined(MPENC_HAVE_SSE_KERNEL)
    if (type == typeid(CHxDSP_SSE)) return static_cast<const CHxDSP_SSE&>(kernel).BatchedDot();
#endif
    return nullptr;
}

}  // namespace HalyxMpEncoder
