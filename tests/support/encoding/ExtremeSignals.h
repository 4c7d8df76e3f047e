// Signals at the edges of 16-bit PCM, for the extreme-signal matrix and the fuzz harnesses:
// every one sits on or jumps between the rails, or leaves a channel silent beside a full-scale
// one. Each sample is a pure function of the signal, its variant, the channel and the sample's
// index, so a harness can switch signals at any instant and a test can rebuild any stretch.
#pragma once

#include <cstdint>
#include <vector>

namespace HalyxMpEncoder::test {

enum class ExtremeSignal {
    Square,     // full-scale square wave, both channels
    Nyquist,    // +32767, -32768, +32767, ...: all energy at half the sampling rate
    DcMax,      // 32767 throughout
    DcMin,      // -32768 throughout
    Impulses,   // silence with single full-scale samples of alternating sign
    LeftOnly,   // full-scale square on channel 0, channel 1 silent
    RightOnly,  // channel 0 silent, full-scale square on channel 1
    Noise,      // independent full-scale white noise per channel
    RailSteps,  // long stretches at one rail, then the other: full-swing steps
};
constexpr ExtremeSignal kExtremeSignals[] = {
    ExtremeSignal::Square,    ExtremeSignal::Nyquist,  ExtremeSignal::DcMax,
    ExtremeSignal::DcMin,     ExtremeSignal::Impulses, ExtremeSignal::LeftOnly,
    ExtremeSignal::RightOnly, ExtremeSignal::Noise,    ExtremeSignal::RailSteps};
constexpr int kExtremeSignalCount = sizeof(kExtremeSignals) / sizeof(kExtremeSignals[0]);

const char* ExtremeSignalName(ExtremeSignal s);

// The channel a one-sided signal leaves silent, or -1.
int SilentChannel(ExtremeSignal s);

// Sample `index` of `channel`. `variant` moves the square's half period (1..64 samples; 0 gives
// 24, about 1 kHz at 48 kHz), the spacing of the impulses and the noise seed.
int16_t ExtremeSample(ExtremeSignal s, uint32_t variant, int channel, uint64_t index);

// `frames` sampling instants of `channels` interleaved values. With one channel the one-sided
// signals give their loud channel.
std::vector<int16_t> MakeExtreme(ExtremeSignal s, uint32_t variant, int channels, int frames);

}  // namespace HalyxMpEncoder::test
