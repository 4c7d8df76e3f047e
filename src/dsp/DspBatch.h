// Batched dot products: one vector against many rows at once, each row's result bit for bit
// what the kernel's own DotProduct gives for that row. The rows are handed over as columns
// (element k of every row side by side), so a register holds the same element of several rows
// and each row keeps its own order of reduction. Not a kernel operation: a helper the stages
// choose once for their kernel and call without a virtual dispatch per row.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/DspKernel.h"

namespace HalyxMpEncoder {

// out[i] = kernel.DotProduct(row i, x, n) for i in 0 .. rows - 1, where row i's element k is
// columns[k * rows + i] and every row, laid out on its own, would start 16-byte aligned (the
// SSE kernel's lanes depend on that alignment). columns must be 16-byte aligned, rows a
// positive multiple of kBatchedDotRowMultiple no larger than kMaxBatchedDotRows, and n >= 1.
using BatchedDotFn = void (*)(const float* columns, int32_t rows, int32_t n, const float* x,
                              float* out);

constexpr int32_t kBatchedDotRowMultiple = 8;
constexpr int32_t kMaxBatchedDotRows = 64;

// A kernel's batched dot product is chosen with the kernel (VectorRoutines.h, DspSelect.h);
// null when there is none (the 3DNow! kernel, or a build whose double arithmetic runs on the
// x87 unit, where the kernels' roundings are those of their own loops): the caller then calls
// DotProduct row by row.

// Element-wise helpers for kernels whose float arithmetic is single IEEE operations (those
// with a batched dot product): out[k] = a[k] * b[k] for k < n, and y[k] = the float sum of
// z[k], z[width + k], .. z[(blocks - 1) * width + k] added in that order, each sum rounded to
// float, for k < width. n and width are multiples of 8. The filterbank's own loops do the
// same where a kernel offers neither (null).
using MultiplyFloatsFn = void (*)(const float* a, const float* b, float* out, int32_t n);
using FoldBlocksFn = void (*)(const float* z, int32_t blocks, int32_t width, float* y);
// Both at once for the filterbank's shape, without the 512 products in memory: y[k] = the
// float sum of window[64j + k] * ring[(start + 64j + k) mod 512] over j = 0 .. 7, each product
// rounded to float and added in order of j, for k < 64; start is a multiple of 8.
using WindowFoldFn = void (*)(const float* window, const float* ring, int32_t start, float* y);
struct ElementwiseHelpers {
    MultiplyFloatsFn multiply = nullptr;
    FoldBlocksFn fold = nullptr;
    WindowFoldFn windowFold = nullptr;
};

// Every batched form this build has beside the chosen one, the chosen one first (the SSE
// kernel's 128-bit form follows its 256-bit one); empty when chosen is null. For tests.
std::vector<BatchedDotFn> BatchedDotForms(BatchedDotFn chosen);

}  // namespace HalyxMpEncoder
