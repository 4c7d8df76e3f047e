// Writes the demonstration sample that scripts/mpenc encodes when it is given no input: a few
// seconds of a major chord in stereo, as a 16-bit 44100 Hz WAV file.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mpenc_make_sample OUTPUT.wav\n");
        return 2;
    }
    constexpr int kRate = 44100;
    constexpr int kSeconds = 4;
    constexpr double kTwoPi = 6.283185307179586;
    // C major: C4, E4, G4 on the left, E4, G4, C5 on the right, with a soft attack and decay.
    const double left[] = {261.63, 329.63, 392.00};
    const double right[] = {329.63, 392.00, 523.25};
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "mpenc_make_sample: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> frames(static_cast<size_t>(kRate) * kSeconds * 2);
    for (size_t n = 0; n < frames.size() / 2; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double envelope = std::min(1.0, t * 20.0) * std::exp(-0.6 * t);
        double l = 0.0, r = 0.0;
        for (int k = 0; k < 3; ++k) {
            l += std::sin(kTwoPi * left[k] * t) + 0.3 * std::sin(2.0 * kTwoPi * left[k] * t);
            r += std::sin(kTwoPi * right[k] * t) + 0.3 * std::sin(2.0 * kTwoPi * right[k] * t);
        }
        frames[2 * n] = static_cast<float>(0.2 * envelope * l);
        frames[2 * n + 1] = static_cast<float>(0.2 * envelope * r);
    }
    const sf_count_t written = sf_writef_float(file, frames.data(), kRate * kSeconds);
    const int closed = sf_close(file);
    if (written != kRate * kSeconds || closed != 0) {
        std::fprintf(stderr, "mpenc_make_sample: %s: cannot write\n", argv[1]);
        return 1;
    }
    return 0;
}
