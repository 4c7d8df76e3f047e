/*
 * Holds the fixed tables of sampling rates and bitrates and answers questions about them. Bitrate
 * lookups all go through one selector keyed by layer and MPEG version, the version being derived
 * from the sampling rate. Nothing here changes after start-up.
 */
#include "Formats.h"

#include <cstdlib>

namespace mpenc_cli {

namespace {

const int kRates[] = {32000, 44100, 48000, 16000, 22050, 24000};

// Total bitrates in kbit/s, free format (index 0) left out.
const std::vector<int> kMpeg1Layer1 = {32,  64,  96,  128, 160, 192, 224,
                                       256, 288, 320, 352, 384, 416, 448};
const std::vector<int> kMpeg1Layer2 = {32,  48,  56,  64,  80,  96,  112,
                                       128, 160, 192, 224, 256, 320, 384};
const std::vector<int> kLsfLayer1 = {32,  48,  56,  64,  80,  96,  112,
                                     128, 144, 160, 176, 192, 224, 256};
const std::vector<int> kLsfLayer2 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

}  // namespace

bool IsSupportedRate(int rate) {
    for (int r : kRates) {
        if (r == rate) return true;
    }
    return false;
}

int NearestSupportedRate(int rate) {
    static const int k11025Family[] = {22050, 44100};
    static const int k8000Family[] = {16000, 24000, 32000, 48000};
    // Zero and negative rates fail this test and fall to the 8000 family, ending at 16000.
    const bool family11025 = rate > 0 && rate % 11025 == 0;
    const int* begin = family11025 ? k11025Family : k8000Family;
    const int count = family11025 ? 2 : 4;
    int best = begin[0];
    for (int i = 1; i < count; ++i) {
        const long distance = std::labs(static_cast<long>(begin[i]) - rate);
        const long bestDistance = std::labs(static_cast<long>(best) - rate);
        // 20000 is 4000 from both 16000 and 24000, so <= moves on to 24000; a plain < would keep
        // 16000.
        if (distance <= bestDistance) best = begin[i];  // ascending list: ties go up
    }
    return best;
}

bool IsMpeg1Rate(int rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

// Any layer other than 1 gets a Layer II row. The reference is to a static table, so callers may
// keep it.
const std::vector<int>& Bitrates(int layer, bool mpeg1) {
    if (layer == 1) return mpeg1 ? kMpeg1Layer1 : kLsfLayer1;
    return mpeg1 ? kMpeg1Layer2 : kLsfLayer2;
}

// A match does not prove the bitrate fits a given rate: Layer II at 144 passes, yet only the LSF
// row has it.
bool IsLayerBitrate(int layer, int kbps) {
    for (bool mpeg1 : {true, false}) {
        for (int b : Bitrates(layer, mpeg1)) {
            if (b == kbps) return true;
        }
    }
    return false;
}

bool IsNonstandardPair(int layer, int rate, int codedChannels, int kbps) {
    if (layer != 2 || !IsMpeg1Rate(rate)) return false;
    if (codedChannels == 1) return kbps == 224 || kbps == 256 || kbps == 320 || kbps == 384;
    return kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80;
}

int DefaultBitrate(int layer, int rate, int codedChannels) {
    const bool mpeg1 = IsMpeg1Rate(rate);
    int stereo;
    if (layer == 1) {
        stereo = mpeg1 ? 384 : 192;
    } else {
        stereo = mpeg1 ? 192 : 128;
    }
    // Each halved value must itself be in the matching row: 384 gives 192, 192 gives 96, 128 gives
    // 64.
    return codedChannels == 1 ? stereo / 2 : stereo;
}

std::string JoinBitrates(const std::vector<int>& list) {
    std::string text;
    for (int b : list) {
        if (!text.empty()) text += ' ';
        text += std::to_string(b);
    }
    return text;
}

}  // namespace mpenc_cli
