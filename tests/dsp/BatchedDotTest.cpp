// The batched dot product against each kernel's own DotProduct, row by row and bit for bit:
// every shape the stages use (filterbank 32 x 64, model 2 spreading 64 x 63), short rows that
// take the portable path, and values whose sums cancel, round or vanish; every form a kernel
// has here (the SSE kernel's 256-bit and 128-bit ones). A kernel the processor cannot run is
// skipped; a build without a batched form checks nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/DspBatch.h"
#include "dsp/DspKernel.h"
#include "dsp/DspSelect.h"

namespace HalyxMpEncoder {
namespace {

uint32_t Bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

class BatchedDotTest : public ::testing::TestWithParam<KernelKind> {
protected:
    void SetUp() override {
        ChosenKernel chosen = ChooseNamedKernel(GetParam());
        kernel_ = std::move(chosen.kernel);
        if (!kernel_) GTEST_SKIP() << KernelName(GetParam()) << " does not run here";
        routines_ = chosen.routines;
        forms_ = BatchedDotForms(routines_.batchedDot);
        if (forms_.empty()) GTEST_SKIP() << "no batched form in this build";
    }

    // rows x n matrix (rows padded to 64 floats, 16-byte aligned as the stages hold them)
    // against x: batched result equals DotProduct of each row.
    void ExpectSameAsKernel(const std::vector<float>& matrix, int rows, int n,
                            const std::vector<float>& x) {
        alignas(16) float rowMajor[kMaxBatchedDotRows][64] = {};
        alignas(16) float columns[64 * kMaxBatchedDotRows] = {};
        alignas(16) float vector[64] = {};
        for (int i = 0; i < rows; ++i) {
            for (int k = 0; k < n; ++k) {
                rowMajor[i][k] = matrix[static_cast<size_t>(i * n + k)];
                columns[k * rows + i] = rowMajor[i][k];
            }
        }
        for (int k = 0; k < n; ++k) vector[k] = x[static_cast<size_t>(k)];
        for (size_t form = 0; form < forms_.size(); ++form) {
            float out[kMaxBatchedDotRows];
            forms_[form](columns, rows, n, vector, out);
            for (int i = 0; i < rows; ++i) {
                const float expected = kernel_->DotProduct(rowMajor[i], vector, n);
                ASSERT_EQ(Bits(out[i]), Bits(expected))
                    << "form " << form << ", row " << i << " of " << rows << ", n " << n;
            }
        }
    }

    std::unique_ptr<CHxDSP> kernel_;
    VectorRoutines routines_;
    std::vector<BatchedDotFn> forms_;  // every form for this kernel here, the chosen one first
};

TEST_P(BatchedDotTest, RandomDataAtEveryShape) {
    std::mt19937 rng(77u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    struct Shape {
        int rows, n;
    };
    // The stages' shapes, rows < 8 long (portable path of SSE), every tail length.
    const Shape shapes[] = {{32, 64}, {64, 63}, {8, 1},   {8, 7},   {16, 8},
                            {24, 9},  {40, 10}, {48, 11}, {56, 33}, {64, 64}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.rows << " x " << s.n);
        std::vector<float> m(static_cast<size_t>(s.rows * s.n));
        std::vector<float> x(static_cast<size_t>(s.n));
        for (float& v : m) v = dist(rng);
        // Magnitudes over many octaves, so that lanes and steps round differently.
        for (float& v : x) v = std::ldexp(dist(rng), static_cast<int>(rng() % 40) - 20);
        ExpectSameAsKernel(m, s.rows, s.n, x);
    }
}

TEST_P(BatchedDotTest, CancellationSignedZeroAndExtremes) {
    const float big = std::numeric_limits<float>::max() / 4.0f;
    const float tiny = std::numeric_limits<float>::denorm_min();
    const int rows = 8;
    const int n = 63;
    std::vector<float> m(static_cast<size_t>(rows * n));
    std::vector<float> x(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) x[static_cast<size_t>(k)] = (k & 1) ? -1.0f : 1.0f;
    for (int i = 0; i < rows; ++i) {
        for (int k = 0; k < n; ++k) {
            float v = 0.0f;
            switch (i) {
                case 0:
                    v = -0.0f;
                    break;  // a sum of -0 products
                case 1:
                    v = (k & 1) ? -0.0f : 0.0f;
                    break;  // products all -0
                case 2:
                    v = 1.0f;
                    break;  // +1 -1 +1 ... cancels
                case 3:
                    v = k == 0 ? big : 1.0f;
                    break;  // small addends lost
                case 4:
                    v = (k % 4 == 0) ? big : -big;
                    break;  // lanes overflow float
                case 5:
                    v = tiny;
                    break;  // subnormal products
                case 6:
                    v = k == 62 ? 32768.0f : 1e-8f;
                    break;  // the tail dominates
                default:
                    // Lanes 1, 2^-24, 2^-52, 2^-53 (x is -1 at odd k): the order in which the
                    // lanes are combined in double decides whether the float result ties.
                    v = k == 0   ? 1.0f
                        : k == 1 ? -std::ldexp(1.0f, -24)
                        : k == 2 ? std::ldexp(1.0f, -52)
                        : k == 3 ? std::ldexp(1.0f, -53)
                                 : 0.0f;
                    break;
            }
            m[static_cast<size_t>(i * n + k)] = v;
        }
    }
    ExpectSameAsKernel(m, rows, n, x);
}

// The element-wise helpers a kernel offers beside its batched dot product: every product a
// single float multiplication, every fold the blocks added in order (an order that matters:
// 1 + 2^-24 + 2^-24 is 1 in float one way and 1 + 2^-23 the other).
TEST_P(BatchedDotTest, ElementwiseHelpersRoundAsSingleOperations) {
    const ElementwiseHelpers helpers = routines_.elementwise;
    std::mt19937 rng(9u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    constexpr int kWidth = 64;
    std::vector<float> a(8 * kWidth), b(8 * kWidth), out(8 * kWidth);
    for (float& v : a) v = std::ldexp(dist(rng), static_cast<int>(rng() % 30) - 15);
    for (float& v : b) v = dist(rng);
    for (int k = 0; k < 8; ++k) {
        a[static_cast<size_t>(k)] = 1.0f;
        for (int j = 1; j < 8; ++j) a[static_cast<size_t>(j * kWidth + k)] = std::ldexp(1.0f, -24);
    }
    if (helpers.multiply != nullptr) {
        helpers.multiply(a.data(), b.data(), out.data(), 8 * kWidth);
        for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(Bits(out[k]), Bits(a[k] * b[k])) << k;
    }
    if (helpers.fold != nullptr) {
        for (int blocks : {8, 3, 1}) {
            SCOPED_TRACE(blocks);
            std::vector<float> y(kWidth);
            helpers.fold(a.data(), blocks, kWidth, y.data());
            for (int k = 0; k < kWidth; ++k) {
                float sum = a[static_cast<size_t>(k)];
                for (int j = 1; j < blocks; ++j) sum = a[static_cast<size_t>(j * kWidth + k)] + sum;
                ASSERT_EQ(Bits(y[static_cast<size_t>(k)]), Bits(sum)) << k;
            }
        }
    }
    if (helpers.windowFold != nullptr) {
        // a as the window and b as the ring, read from several starts and wrapping at 512.
        for (int start : {0, 8, 32, 480, 504}) {
            SCOPED_TRACE(start);
            std::vector<float> y(kWidth);
            helpers.windowFold(a.data(), b.data(), start, y.data());
            for (int k = 0; k < kWidth; ++k) {
                const auto z = [&](int j) {
                    const size_t i = static_cast<size_t>(j * kWidth + k);
                    return a[i] * b[(static_cast<size_t>(start) + i) % b.size()];
                };
                float sum = z(0);
                for (int j = 1; j < 8; ++j) sum = z(j) + sum;
                ASSERT_EQ(Bits(y[static_cast<size_t>(k)]), Bits(sum)) << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, BatchedDotTest, ::testing::ValuesIn(CompiledKernels()),
                         [](const ::testing::TestParamInfo<KernelKind>& param) {
                             return std::string(KernelName(param.param));
                         });

}  // namespace
}  // namespace HalyxMpEncoder
