// The analysis subband filter of ISO/IEC 11172-3 (informative encoding annex): a 512-sample
// history per channel, windowed by C[], folded into 64 partial sums and matrixed by cosines.
#include "filterbank/Polyphase.h"

#include <cmath>
#include <cstring>
#include <new>

#include "tables/AnalysisWindow.h"

namespace HalyxMpEncoder {

namespace {

constexpr int kRingLength = 512;  // samples of history per channel (window length)
constexpr int kBlockLength = 32;  // new samples per call, one per subband
constexpr int kPartialSums = 64;  // length of the folded vector Y and of a matrixing row
constexpr int kFolds = kRingLength / kPartialSums;  // 8 blocks of 64 summed into Y
constexpr int kRingMask = kRingLength - 1;

// 16-bit PCM to [-1, 1): 2^-15. Every short times this is exact in float.
constexpr double kPcmScale = 0.000030517578125;
// The same power of two in float: a short converts to float exactly and the product with
// 2^-15 is exact too, so scaling in float gives the very bits the double product rounds to,
// on every floating-point unit, and the block's conversion can run four samples to a register.
constexpr float kPcmScaleFloat = 0.000030517578125f;
static_assert(kPcmScaleFloat == kPcmScale, "the PCM scale must be exact in float");

// The matrixing table's pi is this fifteen-digit constant, not the full-precision value; the
// table's float entries (notably the near-zero ones at k = 48) depend on it.
constexpr double kMatrixPi = 3.14159265358979;
constexpr double kOneOver64 = 0.015625;
// The cosines are quantised to nine decimals.
constexpr double kQuantScale = 1e9;
constexpr double kQuantStep = 1e-9;

}  // namespace

void CPolyphaseFilterbank::AlignedFloatDeleter::operator()(float* p) const noexcept {
    ::operator delete[](p, std::align_val_t(kBufferAlignment));
}

CPolyphaseFilterbank::AlignedFloats CPolyphaseFilterbank::AllocateAligned(std::size_t n) {
    void* raw =
        ::operator new[](n * sizeof(float), std::align_val_t(kBufferAlignment), std::nothrow);
    return AlignedFloats(static_cast<float*>(raw));
}

CPolyphaseFilterbank::CPolyphaseFilterbank() : inputRing_{}, ringPosition_{0, 0} {
    BuildMatrixingTable(matrixingTable_);
    for (int i = 0; i < 32; ++i) {
        for (int k = 0; k < kPartialSums; ++k) matrixingColumns_[k][i] = matrixingTable_[i][k];
    }
}

void CPolyphaseFilterbank::SetKernel(CHxDSP* kernel, const VectorRoutines& routines) {
    kernel_ = kernel;
    batchedDot_ = kernel != nullptr ? routines.batchedDot : nullptr;
    elementwise_ = kernel != nullptr ? routines.elementwise : ElementwiseHelpers{};
    scaleShortsReversed_ = routines.scaleShortsReversed;
}

void CPolyphaseFilterbank::BuildMatrixingTable(float table[32][64]) {
    for (int i = 0; i < 32; ++i) {
        for (int k = 0; k < kPartialSums; ++k) {
            // (2i + 1)(16 - k), the standard's (2i + 1)(k - 16) with the sign folded into the
            // even cosine.
            const int v = 16 + 32 * i - (2 * i + 1) * k;
            const float angle = static_cast<float>(static_cast<double>(v) * kMatrixPi * kOneOver64);
            const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
            const double t = static_cast<double>(c) * kQuantScale;
            // Nearest integer with halves away from zero; the integer part of t +- 0.5.
            const double q = std::trunc(t >= 0.0 ? t + 0.5 : t - 0.5);
            table[i][k] = static_cast<float>(q * kQuantStep);
        }
    }
}

bool CPolyphaseFilterbank::AcquireWindow() {
    AlignedFloats window = AllocateAligned(kRingLength);
    if (!window) return false;
    for (int k = 0; k < kRingLength; ++k) window.get()[k] = static_cast<float>(kAnalysisWindow[k]);
    window_ = std::move(window);
    return true;
}

bool CPolyphaseFilterbank::AcquireWorkVector() {
    AlignedFloats work = AllocateAligned(kPartialSums);
    if (!work) return false;
    std::memset(work.get(), 0, kPartialSums * sizeof(float));
    work_ = std::move(work);
    return true;
}

void CPolyphaseFilterbank::ResetPositions() {
    ringPosition_[0] = 0;
    ringPosition_[1] = 0;
}

int CPolyphaseFilterbank::PushBlock(const short** cursor, int32_t channel) {
    float* ring = inputRing_[channel];
    const int p = ringPosition_[channel];
    const short* in = *cursor;

    // Newest sample at ring[p], oldest at ring[p + 31]. p is a multiple of 32 no larger than
    // 480, so the block never wraps.
    if (scaleShortsReversed_ != nullptr) {
        scaleShortsReversed_(in, kPcmScaleFloat, ring + p, kBlockLength);
    } else {
        for (int j = 0; j < kBlockLength; ++j) {
            ring[p + kBlockLength - 1 - j] = static_cast<float>(in[j]) * kPcmScaleFloat;
        }
    }
    *cursor = in + kBlockLength;
    // Moving the position back by one block replaces shifting 480 samples of history.
    ringPosition_[channel] = (p - kBlockLength) & kRingMask;
    return p;
}

void CPolyphaseFilterbank::ShiftAndWindow(const short** cursor, float staging[512],
                                          int32_t channel) {
    const int p = PushBlock(cursor, channel);
    const float* ring = inputRing_[channel];

    // Time order, newest first: ring[p..511] then ring[0..p-1]. This is the standard's X.
    // Z[k] = C[k] * X[k].
    if (batchedDot_ != nullptr) {
        // A kernel with a batched dot product multiplies floats as IEEE single operations,
        // so the copy and the product can be one pass here.
        const float* window = window_.get();
        const int newer = kRingLength - p;  // a multiple of 32, as p is
        if (elementwise_.multiply != nullptr) {
            elementwise_.multiply(window, ring + p, staging, newer);
            if (p > 0) elementwise_.multiply(window + newer, ring, staging + newer, p);
        } else {
            for (int k = 0; k < newer; ++k) staging[k] = window[k] * ring[p + k];
            for (int k = newer; k < kRingLength; ++k) staging[k] = window[k] * ring[k - newer];
        }
    } else {
        std::memcpy(staging, ring + p, static_cast<std::size_t>(kRingLength - p) * sizeof(float));
        std::memcpy(staging + (kRingLength - p), ring, static_cast<std::size_t>(p) * sizeof(float));
        kernel_->MultiplyVector(window_.get(), staging, kRingLength);
    }
}

void CPolyphaseFilterbank::FilterBlock(const short** cursor, float staging[512], int32_t channel,
                                       float out[32]) {
    if (elementwise_.windowFold == nullptr) {
        ShiftAndWindow(cursor, staging, channel);
        MatrixSubbands(staging, out);
        return;
    }
    // The kernel has a batched dot product (it comes with the helpers): the window's products
    // are folded as they are made, in the order MatrixSubbands adds them.
    const int p = PushBlock(cursor, channel);
    float* y = work_.get();
    elementwise_.windowFold(window_.get(), inputRing_[channel], p, y);
    batchedDot_(&matrixingColumns_[0][0], 32, kPartialSums, y, out);
}

void CPolyphaseFilterbank::MatrixSubbands(const float staging[512], float out[32]) {
    float* y = work_.get();
    // Y[k] = sum over j of Z[k + 64j], rounded to float after each block, blocks in order.
    // S[i] = sum over k of M[i][k] * Y[k].
    if (batchedDot_ != nullptr) {
        // The kernel adds floats as IEEE single operations (see ShiftAndWindow): each Y[k]
        // is folded in one pass, and every row of the table starts 16-byte aligned, as the
        // batched dot product requires.
        if (elementwise_.fold != nullptr) {
            elementwise_.fold(staging, kFolds, kPartialSums, y);
        } else {
            for (int k = 0; k < kPartialSums; ++k) {
                float sum = staging[k];
                for (int j = 1; j < kFolds; ++j) sum = staging[kPartialSums * j + k] + sum;
                y[k] = sum;
            }
        }
        batchedDot_(&matrixingColumns_[0][0], 32, kPartialSums, y, out);
        return;
    }
    std::memcpy(y, staging, kPartialSums * sizeof(float));
    for (int j = 1; j < kFolds; ++j)
        kernel_->AddVector(staging + kPartialSums * j, y, kPartialSums);
    for (int i = 0; i < 32; ++i) out[i] = kernel_->DotProduct(matrixingTable_[i], y, kPartialSums);
}

}  // namespace HalyxMpEncoder
