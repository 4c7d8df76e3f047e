/*
 * Picks out floating-point sample formats and turns float samples into 16-bit PCM, clipped rather
 * than wrapped.
 */
#include "PcmScaling.h"

#include <sndfile.h>

#include <cmath>

namespace mpenc_cli {

bool HoldsFloatSamples(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

int16_t ToPcm(float value) {
    if (std::isnan(value)) return 0;
    const float rounded = std::nearbyint(value);
    // Clipped before the cast, which is undefined out of range: 1.0 scales to 32768 and becomes
    // 32767.
    if (rounded >= 32767.0f) return 32767;
    if (rounded <= -32768.0f) return -32768;
    return static_cast<int16_t>(rounded);
}

void ScaleFloatsToPcm(const float* in, size_t count, int16_t* out) {
    for (size_t i = 0; i < count; ++i) out[i] = ToPcm(in[i] * kFloatFullScale);
}

}  // namespace mpenc_cli
