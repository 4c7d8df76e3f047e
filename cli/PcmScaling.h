// How samples of every input format become the encoder's 16-bit PCM: rounding, clipping and
// the full scale of float samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpenc_cli {

// Full scale of a float sample in 16-bit units: libsndfile scales 16-bit samples into floats
// by this factor, so float files made by other programs meet the same level.
constexpr float kFloatFullScale = 32768.0f;

// True for the libsndfile subtypes that hold float or double samples. libsndfile hands them to
// a 16-bit read unscaled (full scale 1.0 becomes 1), so they are read as floats and scaled.
bool HoldsFloatSamples(int format);

// A sample in 16-bit units, rounded to the nearest value and clipped to the 16-bit range;
// NaN is silence.
int16_t ToPcm(float value);

// Float samples with full scale 1.0 as 16-bit PCM.
void ScaleFloatsToPcm(const float* in, size_t count, int16_t* out);

}  // namespace mpenc_cli
