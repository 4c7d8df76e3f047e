#include <gtest/gtest.h>

#include "mpenc/MpEncoder.h"

using HalyxMpEncoder::IHxMpEncoder;

TEST(EntryPoints, InterfaceVersionIs0101) { EXPECT_EQ(GetInterfaceVersion(), 257); }

TEST(EntryPoints, FreshEncoderDescribesLayer2Stereo) {
    IHxMpEncoder* encoder = CreateMpEncoder();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->GetFrameSampleCount(), 2304);
    EXPECT_EQ(encoder->GetMaxFrameBytes(), 4096);
    encoder->Release();  // never initialised: no window, work buffer or kernel to free
}
