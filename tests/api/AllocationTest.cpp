// Memory: no allocation while frames are encoded, and allocation failures reported as results.
// This program replaces the global allocation functions to count calls and to fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "EncoderTestSupport.h"

// The replacements below pair malloc with free by design; GCC cannot see that through them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> gAllocations{0};
std::atomic<long> gFailAfter{-1};  // fail the allocation after this many more; -1: never

bool Permit() {
    ++gAllocations;
    long left = gFailAfter.load();
    if (left < 0) return true;
    if (left == 0) return false;
    gFailAfter = left - 1;
    return true;
}

void* Allocate(std::size_t size) { return Permit() ? std::malloc(size == 0 ? 1 : size) : nullptr; }

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    if (!Permit()) return nullptr;
    const std::size_t a = static_cast<std::size_t>(align);
#ifdef _WIN32
    return _aligned_malloc(size == 0 ? 1 : size, a);  // the Windows C runtime has no aligned_alloc
#else
    return std::aligned_alloc(a, (size + a - 1) / a * a);
#endif
}

void FreeAligned(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = AllocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, align);
}
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace HalyxMpEncoder::test {
namespace {

TEST(Allocation, EncodeFrameAllocatesNothing) {
    const EncoderConfig configs[] = {MakeConfig(44100, 2, 192, 1, 2, 1),
                                     MakeConfig(48000, 1, 384, 0), MakeConfig(22050, 2, 64, 3, 1)};
    for (const EncoderConfig& config : configs) {
        EncoderPtr e = NewInitialized(config);
        ASSERT_NE(e, nullptr);
        const std::vector<short> pcm = TestPcm(e->GetFrameSampleCount());
        std::vector<unsigned char> out(4096);
        const long before = gAllocations.load();
        for (int i = 0; i < 10; ++i) ASSERT_GT(e->EncodeFrame(pcm.data(), out.data()), 0);
        EXPECT_EQ(gAllocations.load(), before);
    }
}

TEST(Allocation, FailuresAreResults) {
    gFailAfter = 0;
    IHxMpEncoder* none = CreateMpEncoder();
    gFailAfter = -1;
    EXPECT_EQ(none, nullptr);

    // Initialize obtains the window, then the work vector, then the kernel, then the stage
    // set: fail each in turn, then retry on the same encoder.
    const EncoderConfig config = MakeConfig(44100, 2, 192, 1);
    for (long failAt = 0; failAt < 4; ++failAt) {
        SCOPED_TRACE(failAt);
        IHxMpEncoder* e = CreateMpEncoder();
        ASSERT_NE(e, nullptr);
        gFailAfter = failAt;
        const bool ok = e->Initialize(&config);
        gFailAfter = -1;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(e->Initialize(&config));
        const std::vector<short> pcm = TestPcm(2304);
        std::vector<unsigned char> out(4096);
        EXPECT_EQ(e->EncodeFrame(pcm.data(), out.data()), 627);
        e->Release();
    }
}

}  // namespace
}  // namespace HalyxMpEncoder::test
