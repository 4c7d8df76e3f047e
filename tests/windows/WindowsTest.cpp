// Windows-only behaviour of the library linked in: the entry routine, and the heap alignment of
// encoder objects, on which the SSE kernel's reproducibility rests (its lanes follow the
// alignment of its operands).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/MpegAudioEncoder.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace HalyxMpEncoder::test {
namespace {

TEST(DllEntry, SucceedsForEveryNotification) {
    struct Case {
        DWORD reason;
        const char* name;
    };
    const Case cases[] = {
        {DLL_PROCESS_ATTACH, "process attach"},
        {DLL_THREAD_ATTACH, "thread attach"},
        {DLL_THREAD_DETACH, "thread detach"},
        {DLL_PROCESS_DETACH, "process detach"},
    };
    // A program's own module: the system refuses to stop thread notifications for it, which the
    // entry routine must take in its stride like the refusal for a DLL with a TLS directory.
    HINSTANCE self = GetModuleHandleA(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DllMain(self, c.reason, nullptr), TRUE);
    }
}

// The 32-bit C runtime's heap returns 8-byte aligned blocks; encoder objects have 16-byte
// aligned members and must land on 16-byte boundaries wherever the heap puts them.
TEST(HeapAlignment, EncoderObjectsAreAlignedWhateverTheHeapState) {
    std::vector<void*> spacers;
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        spacers.push_back(std::malloc(static_cast<size_t>(8 + 8 * i)));  // moves the heap on
        IHxMpEncoder* encoder = CreateMpEncoder();
        ASSERT_NE(encoder, nullptr);
        auto* object = static_cast<CMpegAudioEncoder*>(encoder);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % alignof(CMpegAudioEncoder), 0u);
        encoder->Release();
    }
    for (void* p : spacers) std::free(p);
}

}  // namespace
}  // namespace HalyxMpEncoder::test
