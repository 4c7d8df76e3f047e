// The channel layout the encoder is given: several channels mixed down to two or one, one
// channel duplicated into two, or the channels copied as they are.
#pragma once

#include <cstdint>
#include <vector>

namespace mpenc_cli {

class CChannelMixer {
public:
    // Sets up the mixing weights from `in` channels to `out` (1 or 2). `positions` are the
    // loudspeaker positions of the input channels (libsndfile's SF_CHANNEL_MAP_* values);
    // empty when the input states none.
    void Configure(int in, int out, const std::vector<int>& positions);

    // Mixes interleaved frames of the input channels into interleaved frames of the output.
    void Mix(const int16_t* in, long frames, std::vector<float>& out) const;

private:
    int in_ = 0;
    int out_ = 0;
    std::vector<float> matrix_;  // [out_][in_] mixing weights
};

}  // namespace mpenc_cli
