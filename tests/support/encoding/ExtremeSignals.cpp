/*
 * Generates PCM at or near the limits of the 16-bit range, with each sample computed from the
 * signal kind, variant, channel and index alone. No state passes between samples, so any stretch
 * of a signal can be produced on its own and repeats exactly. MakeExtreme loops over that sample
 * function to build an interleaved buffer, and SilentChannel tells both of them which side of a
 * one-sided signal is zero.
 */
#include "ExtremeSignals.h"

#include <cstddef>

namespace HalyxMpEncoder::test {
namespace {

constexpr int16_t kTop = 32767;
constexpr int16_t kBottom = -32768;

int16_t SquareSample(uint32_t variant, uint64_t index) {
    // Samples per half cycle: 24 for variant 0, otherwise 1 to 64, so the division below never
    // meets zero. Variant 63 gives 64 and variant 64 gives 1, which alternates on every sample.
    const uint64_t half = variant == 0 ? 24 : 1 + variant % 64;
    return ((index / half) & 1) != 0 ? kBottom : kTop;
}

// splitmix64: a well-mixed 64-bit value from any input, the same on every platform.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

const char* ExtremeSignalName(ExtremeSignal s) {
    switch (s) {
        case ExtremeSignal::Square:
            return "square";
        case ExtremeSignal::Nyquist:
            return "nyquist";
        case ExtremeSignal::DcMax:
            return "dc_max";
        case ExtremeSignal::DcMin:
            return "dc_min";
        case ExtremeSignal::Impulses:
            return "impulses";
        case ExtremeSignal::LeftOnly:
            return "left_only";
        case ExtremeSignal::RightOnly:
            return "right_only";
        case ExtremeSignal::Noise:
            return "noise";
        case ExtremeSignal::RailSteps:
            return "rail_steps";
    }
    return "?";
}

// Returns the channel index that stays at zero, or -1 when the signal has no silent side.
int SilentChannel(ExtremeSignal s) {
    if (s == ExtremeSignal::LeftOnly) return 1;
    if (s == ExtremeSignal::RightOnly) return 0;
    return -1;
}

int16_t ExtremeSample(ExtremeSignal s, uint32_t variant, int channel, uint64_t index) {
    switch (s) {
        case ExtremeSignal::Square:
            return SquareSample(variant, index);
        case ExtremeSignal::Nyquist:
            return (index & 1) != 0 ? kBottom : kTop;
        case ExtremeSignal::DcMax:
            return kTop;
        case ExtremeSignal::DcMin:
            return kBottom;
        case ExtremeSignal::Impulses: {
            // A spacing prime to the frame lengths, so the impulses visit every phase.
            const uint64_t spacing = 317 + 2 * (variant % 512);
            if (index % spacing != 0) return 0;
            // Successive impulses alternate in sign. For variant 0 the spacing is 317, so index 0
            // is top, 317 bottom and 634 top.
            return ((index / spacing) & 1) != 0 ? kBottom : kTop;
        }
        case ExtremeSignal::LeftOnly:
        case ExtremeSignal::RightOnly:
            return channel == SilentChannel(s) ? 0 : SquareSample(variant, index);
        case ExtremeSignal::Noise:
            // The shifted index leaves the lowest bit for the channel, which gives left and right
            // different noise. The top 16 bits of the mixed value are reread as signed, covering
            // the full range: 0xFFFF becomes -1.
            return static_cast<int16_t>(
                static_cast<uint16_t>(Mix((index << 1 | static_cast<uint64_t>(channel & 1)) ^
                                          (static_cast<uint64_t>(variant) << 40)) >>
                                      48));
        // Holds each extreme for 1000 instants before jumping to the other.
        case ExtremeSignal::RailSteps:
            return ((index / 1000) & 1) != 0 ? kBottom : kTop;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return 0;
}

std::vector<int16_t> MakeExtreme(ExtremeSignal s, uint32_t variant, int channels, int frames) {
    std::vector<int16_t> pcm;
    pcm.reserve(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    // In one-channel input the loud channel is the only one.
    if (channels == 1 && SilentChannel(s) >= 0) s = ExtremeSignal::Square;
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            pcm.push_back(ExtremeSample(s, variant, ch, static_cast<uint64_t>(i)));
        }
    }
    return pcm;
}

}  // namespace HalyxMpEncoder::test
