// Deterministic test audio built in code: realistic material with tones, chords, noise bursts,
// transients, silence, full-scale and clipped passages. The same arguments always give the same
// samples on every platform (integer random numbers, double arithmetic rounded once per sample).
#pragma once

#include <cstdint>
#include <vector>

namespace HalyxMpEncoder::test {

// How the two channels of a stereo signal relate.
enum class StereoImage {
    Different,  // independent material per channel (different pitches, pans and noise)
    Identical,  // right equals left, sample for sample
};

// A small seeded generator (xorshift64*): platform independent, unlike <random>'s distributions.
class CTestRandom {
public:
    explicit CTestRandom(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next();
    // Uniform in [-1, 1).
    double Uniform();

private:
    uint64_t state_;
};

// A varied programme of `frames` sampling instants at `sampleRate` Hz, `channels` (1 or 2)
// interleaved 16-bit values per instant. Its sections, in order, each roughly the same share of
// the duration: silence, a tone, a chord with harmonics, a noise burst with an envelope,
// transients (clicks and decaying noise strikes), a sweep, a full-scale tone, a clipped passage,
// a quiet passage and a bass line under noise. The sweep ends at 0.45 times the sampling rate;
// the other sections lie below 7 kHz.
std::vector<int16_t> MakeProgramme(int sampleRate, int channels, int frames, StereoImage image,
                                   uint64_t seed);

// The sections of MakeProgramme, in order.
enum class ProgrammeSection {
    Silence,
    Tone,
    Chord,
    NoiseBurst,
    Transients,
    Sweep,
    FullScaleTone,
    Clipped,
    Quiet,
    Bass,
};
constexpr int kProgrammeSections = 10;

// Sampling instants [first, first + count) of a section in a programme of `frames` instants.
struct SectionSpan {
    int first;
    int count;
};
SectionSpan ProgrammeSectionSpan(int frames, ProgrammeSection section);

// A sine of `frequency` Hz at `amplitude` (full scale 32767) on every channel.
std::vector<int16_t> MakeSine(int sampleRate, int channels, int frames, double frequency,
                              double amplitude);

// Seeded white noise of peak `amplitude`, independent per channel.
std::vector<int16_t> MakeNoise(int channels, int frames, double amplitude, uint64_t seed);

}  // namespace HalyxMpEncoder::test
