// The complex FFT's butterfly stages in SSE2 double registers, for x86-64 builds: the same
// operations, in the same order per value, as the scalar stages of CHxDSP_Imp::RunButterflies,
// so every kernel that runs them keeps its results bit for bit.
#pragma once

#include <cstddef>

namespace HalyxMpEncoder {

// True when this build has the vector stages (x86-64).
bool HaveButterfliesSse2();

// Largest complex transform order the vector stages serve.
constexpr int kMaxButterflySse2Order = 9;

// Doubles of the twiddle table for n complex points: four per butterfly twiddle of every stage.
constexpr std::size_t ButterflyTwiddleDoubles(std::size_t n) { return 4 * (n - 1); }

// Per stage of half-span le = 1, 2, 4 .. n/2 and twiddle j < le: (wr, wr, -wi, wi), where
// (wr, wi) is twiddle j of the stage as the scalar recurrence forms it.
void RunButterfliesSse2(float* data, std::size_t n, const double* twiddles);

}  // namespace HalyxMpEncoder
