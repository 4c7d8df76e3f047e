#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace HalyxMpEncoder::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSections = kProgrammeSections;

int16_t ToPcm(double x) {
    // x is in full-scale units (1.0 = 32767); round half up once, then clip to 16 bits.
    const double v = std::floor(x * 32767.0 + 0.5);
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

double Sine(double frequency, double t) { return std::sin(2.0 * kPi * frequency * t); }

// A short raised-cosine fade at both ends of a section, so sections meet without steps except
// where a step is the point (the transients).
double Fade(int i, int length, int fadeLength) {
    if (fadeLength <= 0) return 1.0;
    const int edge = std::min(i, length - 1 - i);
    if (edge >= fadeLength) return 1.0;
    return 0.5 - 0.5 * std::cos(kPi * edge / fadeLength);
}

// One channel's sample at section-local index i of a section of `length` samples.
struct ChannelVoice {
    double tone;       // section 1 pitch, Hz
    double chord[4];   // section 2 notes, Hz
    double fullScale;  // section 6 pitch, Hz
    double clipped;    // section 7 pitch, Hz
    double bass;       // section 9 pitch, Hz
    double pan;        // gain of this channel
};

constexpr ChannelVoice kVoices[2] = {
    {440.0, {220.0, 277.18, 329.63, 440.0}, 1000.0, 300.0, 55.0, 1.0},
    {554.37, {246.94, 311.13, 369.99, 493.88}, 1500.0, 210.0, 73.42, 0.8},
};

}  // namespace

uint64_t CTestRandom::Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
}

double CTestRandom::Uniform() {
    // 53 random bits onto [0, 1), then onto [-1, 1).
    return static_cast<double>(Next() >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

SectionSpan ProgrammeSectionSpan(int frames, ProgrammeSection section) {
    const int sectionLength = std::max(1, frames / kSections);
    const int index = static_cast<int>(section);
    const int first = std::min(frames, index * sectionLength);
    const int end = index == kSections - 1 ? frames : std::min(frames, first + sectionLength);
    return {first, end - first};
}

std::vector<int16_t> MakeProgramme(int sampleRate, int channels, int frames, StereoImage image,
                                   uint64_t seed) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    const double fs = sampleRate;
    const int sectionLength = std::max(1, frames / kSections);
    const int fadeLength = static_cast<int>(fs * 0.004);  // 4 ms
    const int generated = (image == StereoImage::Identical) ? 1 : channels;

    for (int ch = 0; ch < generated; ++ch) {
        const ChannelVoice& voice = kVoices[ch];
        CTestRandom noise(seed * 2 + static_cast<uint64_t>(ch));
        double lowpass = 0.0;  // one-pole state for the coloured noise
        for (int n = 0; n < frames; ++n) {
            const int section = std::min(n / sectionLength, kSections - 1);
            const int i = n - section * sectionLength;
            const int length =
                (section == kSections - 1) ? frames - section * sectionLength : sectionLength;
            const double t = i / fs;
            const double white = noise.Uniform();
            lowpass = 0.9 * lowpass + 0.1 * white;
            double x = 0.0;
            switch (section) {
                case 0:  // silence
                    break;
                case 1:  // a plain tone at -6 dBFS
                    x = 0.5 * Sine(voice.tone, t);
                    break;
                case 2:  // a chord with three harmonics per note
                    for (double note : voice.chord) {
                        x += 0.09 * Sine(note, t) + 0.045 * Sine(2.0 * note, t) +
                             0.0225 * Sine(3.0 * note, t);
                    }
                    break;
                case 3: {  // a noise burst, white plus coloured, fast attack and slow decay
                    const double envelope = std::min(1.0, t / 0.01) * std::exp(-t / 0.08);
                    x = envelope * (0.3 * white + 1.5 * lowpass);
                    break;
                }
                case 4: {  // transients: a click and a decaying noise strike every 60 ms
                    const int period = static_cast<int>(fs * 0.06);
                    const int phase = (i + ch * period / 3) % period;
                    if (phase == 0) x = 0.9;
                    x += 0.7 * std::exp(-phase / (fs * 0.008)) * white;
                    break;
                }
                case 5: {  // a logarithmic sweep from 50 Hz to 0.45 fs
                    const double duration = length / fs;
                    const double k = std::log(0.45 * fs / 50.0) / duration;
                    x = 0.4 * std::sin(2.0 * kPi * 50.0 * (std::exp(k * t) - 1.0) / k);
                    break;
                }
                case 6:  // a full-scale tone
                    x = Sine(voice.fullScale, t);
                    break;
                case 7:  // a clipped passage: an overdriven tone with an overtone
                    x = std::clamp(1.6 * Sine(voice.clipped, t) + 0.3 * Sine(2000.0, t), -1.0, 1.0);
                    break;
                case 8:  // a quiet passage: -50 dBFS tone over -70 dBFS noise
                    x = 0.00316 * Sine(voice.tone * 2.0, t) + 0.000316 * white;
                    break;
                default:  // a bass line under noise
                    x = 0.35 * Sine(voice.bass, t) + 0.15 * Sine(2.0 * voice.bass, t) +
                        0.05 * white;
                    break;
            }
            if (section != 4 && section != 7) x *= Fade(i, length, fadeLength);
            if (section != 6 && section != 7) x *= voice.pan;
            pcm[static_cast<size_t>(n) * channels + ch] = ToPcm(x);
        }
    }
    if (generated < channels) {
        for (int n = 0; n < frames; ++n)
            pcm[2 * static_cast<size_t>(n) + 1] = pcm[2 * static_cast<size_t>(n)];
    }
    return pcm;
}

std::vector<int16_t> MakeSine(int sampleRate, int channels, int frames, double frequency,
                              double amplitude) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int n = 0; n < frames; ++n) {
        const double x = amplitude / 32767.0 * Sine(frequency, n / static_cast<double>(sampleRate));
        for (int ch = 0; ch < channels; ++ch)
            pcm[static_cast<size_t>(n) * channels + ch] = ToPcm(x);
    }
    return pcm;
}

std::vector<int16_t> MakeNoise(int channels, int frames, double amplitude, uint64_t seed) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    CTestRandom random(seed);
    for (auto& v : pcm) v = ToPcm(amplitude / 32767.0 * random.Uniform());
    return pcm;
}

}  // namespace HalyxMpEncoder::test
