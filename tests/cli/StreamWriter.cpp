// Writes a WAV stream to standard output as a streaming writer does: the header announces no
// length (0xFFFFFFFF, the most a WAV header can hold), then as many frames of 64-bit float
// audio follow as asked for, generated on the fly so that streams beyond 4 GiB need no disk.
//   cli_test_stream FRAMES CHANNELS
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v & 0xffff));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

bool WriteAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const unsigned long long frames = std::strtoull(argv[1], nullptr, 10);
    const int channels = std::atoi(argv[2]);
    const uint32_t rate = 48000;
    std::string header = "RIFF";
    Put32(header, 0xFFFFFFFFu);
    header += "WAVEfmt ";
    Put32(header, 16);
    Put16(header, 3);  // IEEE float
    Put16(header, static_cast<uint16_t>(channels));
    Put32(header, rate);
    Put32(header, rate * 8u * static_cast<uint32_t>(channels));
    Put16(header, static_cast<uint16_t>(8 * channels));
    Put16(header, 64);
    header += "data";
    Put32(header, 0xFFFFFFFFu);
    if (!WriteAll(header.data(), header.size())) return 1;
    // One second of a 1 kHz tone in every channel, repeated.
    std::vector<double> second(static_cast<size_t>(rate) * channels);
    for (size_t i = 0; i < second.size(); ++i) {
        second[i] =
            0.25 * std::sin(6.283185307179586 * 1000.0 * static_cast<double>(i / channels) / rate);
    }
    for (unsigned long long done = 0; done < frames;) {
        const unsigned long long n = std::min<unsigned long long>(rate, frames - done);
        if (!WriteAll(second.data(), n * channels * sizeof(double))) return 1;
        done += n;
    }
    return 0;
}
