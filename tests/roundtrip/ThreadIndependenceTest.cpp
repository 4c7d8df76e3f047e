// Encoder objects share no mutable state: six encoders running at once on six threads, two
// per configuration, give exactly the streams a sequential encode gives.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RoundTrip.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

TEST(ThreadIndependence, ConcurrentEncodersMatchSequentialEncodes) {
    std::vector<StreamConfig> configs(3);
    configs[0].sampleRate = 44100;  // Layer II joint stereo with CRC: model 2, joint decision
    configs[0].layer = 2;
    configs[0].mode = 1;
    configs[0].crc = true;
    configs[0].bitrateIndex = 10;
    configs[1].sampleRate = 48000;  // Layer I stereo
    configs[1].layer = 1;
    configs[1].mode = 0;
    configs[1].bitrateIndex = 8;
    configs[2].sampleRate = 22050;  // MPEG-2 Layer II mono
    configs[2].layer = 2;
    configs[2].mode = 3;
    configs[2].bitrateIndex = 8;

    std::vector<std::vector<int16_t>> inputs;
    std::vector<EncodedStream> sequential;
    for (const StreamConfig& c : configs) {
        inputs.push_back(MakeProgramme(c.sampleRate, InputChannels(c), c.sampleRate / 2,
                                       StereoImage::Different, 11));
        sequential.push_back(Encode(c, inputs.back(), false));
        ASSERT_TRUE(sequential.back().initialized) << Describe(c);
        ASSERT_FALSE(sequential.back().bytes.empty());
    }

    constexpr int kThreads = 6;
    std::vector<EncodedStream> concurrent(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t k = static_cast<size_t>(t) % configs.size();
            // Start together so the encodes overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            concurrent[static_cast<size_t>(t)] = Encode(configs[k], inputs[k], false);
        });
    }
    for (std::thread& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) {
        const size_t k = static_cast<size_t>(t) % configs.size();
        SCOPED_TRACE("thread " + std::to_string(t) + ": " + Describe(configs[k]));
        EXPECT_TRUE(concurrent[static_cast<size_t>(t)].initialized);
        EXPECT_TRUE(concurrent[static_cast<size_t>(t)].bytes == sequential[k].bytes);
    }
}

}  // namespace
}  // namespace HalyxMpEncoder::test
