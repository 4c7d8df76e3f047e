/*
 * Converts interleaved 16-bit frames from one channel count to another by multiplying each frame
 * with a weight matrix. Configure builds the matrix once, with a row per output channel and a
 * column per input channel, and Mix then applies it to each block, so Configure has to come first.
 * Equal counts give an identity matrix and mono to stereo gives ones; other cases derive left and
 * right weights from the loudspeaker positions. Those weights are scaled to a sum of 1 per side,
 * which keeps the result within the input's range.
 */
#include "ChannelMixer.h"

#include <sndfile.h>

#include <cstddef>

namespace mpenc_cli {

namespace {

// Which side a loudspeaker position feeds in a stereo down-mix, and how strongly.
void Weights(int position, float& left, float& right) {
    // The square root of one half, about 3 dB down. A channel sent to both sides at this gain
    // keeps its total power, as 0.5 + 0.5 = 1.
    constexpr float kHalfPower = 0.70710678f;
    left = right = 0.0f;
    switch (position) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            left = 1.0f;
            break;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            right = 1.0f;
            break;
        case SF_CHANNEL_MAP_REAR_LEFT:
        case SF_CHANNEL_MAP_SIDE_LEFT:
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            left = kHalfPower;
            break;
        case SF_CHANNEL_MAP_REAR_RIGHT:
        case SF_CHANNEL_MAP_SIDE_RIGHT:
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            right = kHalfPower;
            break;
        case SF_CHANNEL_MAP_LFE:
            break;  // the low-frequency effects channel is left out, as in broadcast down-mixes
        default:    // centres, mono, ambisonic W and unknown positions feed both sides
            left = right = kHalfPower;
            break;
    }
}

// Positions of a file that states none: the usual WAVE order for the common layouts.
std::vector<int> DefaultPositions(int channels) {
    if (channels == 4) {
        return {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                SF_CHANNEL_MAP_REAR_RIGHT};
    }
    // Five channels have no low-frequency channel, so the table below would be wrong for them: its
    // fourth entry is LFE, and a rear channel would be dropped.
    if (channels == 5) {
        return {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
                SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    }
    static const int kWaveOrder[] = {SF_CHANNEL_MAP_FRONT_LEFT,
                                     SF_CHANNEL_MAP_FRONT_RIGHT,
                                     SF_CHANNEL_MAP_FRONT_CENTER,
                                     SF_CHANNEL_MAP_LFE,
                                     SF_CHANNEL_MAP_REAR_LEFT,
                                     SF_CHANNEL_MAP_REAR_RIGHT,
                                     SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                                     SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                                     SF_CHANNEL_MAP_REAR_CENTER,
                                     SF_CHANNEL_MAP_SIDE_LEFT,
                                     SF_CHANNEL_MAP_SIDE_RIGHT};
    std::vector<int> positions;
    for (int i = 0; i < channels; ++i) {
        // Channels past the eleven in the table get an invalid position, which Weights treats as
        // unknown and feeds to both sides.
        positions.push_back(i < 11 ? kWaveOrder[i] : SF_CHANNEL_MAP_INVALID);
    }
    return positions;
}

// The left and right weights of each input channel, each side normalised by its total weight
// so that full-scale input cannot clip.
void StereoWeights(int in, const std::vector<int>& stated, std::vector<float>& left,
                   std::vector<float>& right) {
    left.assign(static_cast<size_t>(in), 0.0f);
    right.assign(static_cast<size_t>(in), 0.0f);
    // Two channels reach this point only on the way to mono, since Configure handles equal counts
    // itself. They are taken as left and right whatever positions are stated.
    if (in == 2) {
        left = {1.0f, 0.0f};
        right = {0.0f, 1.0f};
    } else {
        const std::vector<int> positions = stated.empty() ? DefaultPositions(in) : stated;
        // A stated list must hold at least one position for each input channel.
        for (int c = 0; c < in; ++c) Weights(positions[c], left[c], right[c]);
    }
    float leftSum = 0.0f, rightSum = 0.0f;
    for (int c = 0; c < in; ++c) {
        leftSum += left[c];
        rightSum += right[c];
    }
    for (int c = 0; c < in; ++c) {
        // For the default six channels the left sum is 1 + 0.7071 + 0.7071 = 2.4142, giving 0.4142
        // for front left and 0.2929 each for centre and rear left. A side that nothing feeds has a
        // sum of 0; its weights stay 0 and that side is silent, with no division by zero.
        left[c] = leftSum > 0.0f ? left[c] / leftSum : 0.0f;
        right[c] = rightSum > 0.0f ? right[c] / rightSum : 0.0f;
    }
}

}  // namespace

void CChannelMixer::Configure(int in, int out, const std::vector<int>& positions) {
    in_ = in;
    out_ = out;
    // Stored row by row: the weight of input c in output o is at o * in + c. The assign also
    // clears the weights of an earlier call.
    matrix_.assign(static_cast<size_t>(out) * in, 0.0f);
    if (in == out) {
        for (int c = 0; c < in; ++c) matrix_[static_cast<size_t>(c) * in + c] = 1.0f;
        return;
    }
    if (in == 1) {  // one channel into two: both carry it
        matrix_[0] = 1.0f;
        matrix_[1] = 1.0f;
        return;
    }
    std::vector<float> left, right;
    StereoWeights(in, positions, left, right);
    for (int c = 0; c < in; ++c) {
        if (out == 2) {
            matrix_[c] = left[c];
            matrix_[static_cast<size_t>(in) + c] = right[c];
        } else {
            // The mean of two sides that each sum to 1 sums to 1 as well, or to less if one side
            // is silent. Stereo to mono thus becomes 0.5 and 0.5.
            matrix_[c] = 0.5f * (left[c] + right[c]);
        }
    }
}

void CChannelMixer::Mix(const int16_t* in, long frames, std::vector<float>& out) const {
    // Replaces the earlier contents of out. The values keep the 16-bit scale, up to 32768 in
    // magnitude, and are neither rounded nor brought to the range of 1.
    out.resize(static_cast<size_t>(frames) * out_);
    for (long f = 0; f < frames; ++f) {
        const int16_t* frame = in + static_cast<size_t>(f) * in_;
        for (int o = 0; o < out_; ++o) {
            const float* weights = &matrix_[static_cast<size_t>(o) * in_];
            float sum = 0.0f;
            for (int c = 0; c < in_; ++c) sum += weights[c] * static_cast<float>(frame[c]);
            out[static_cast<size_t>(f) * out_ + o] = sum;
        }
    }
}

}  // namespace mpenc_cli
