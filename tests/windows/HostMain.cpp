// A Windows host as other programs use the library: it loads mpenc.dll with LoadLibraryA, finds
// the two exports by name and calls the encoder through its vtable, written out here as plain
// function pointers (the way a C host or another compiler sees it) instead of through the C++
// class. Every call goes through a small assembly trampoline that sets the stack to a chosen
// misalignment, puts `this` in ECX and measures how many argument bytes the callee removed, so
// the calling convention is checked, not assumed.
//
//   mpenc_host DLL OUTDIR        encodes HostStreams() into OUTDIR through the DLL
//   mpenc_host_portable OUTDIR   the same through the library linked in, portable kernel forced
//
// Exit status 0 when every check passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "StreamSet.h"

#if defined(MPENC_HOST_PORTABLE)
#include "api/MpegAudioEncoder.h"
#endif

using HalyxMpEncoder::EncoderConfig;
namespace t = HalyxMpEncoder::test;

// uint32_t HostCall(fn, self, args, count, pad, popped): calls fn with `count` 32-bit stack
// arguments and self in ECX, after lowering the stack by `pad` bytes below a 16-byte boundary.
// *popped receives the argument bytes the callee removed (thiscall: all of them; cdecl: none).
// Returns EAX.
extern "C" uint32_t HostCall(const void* fn, void* self, const uint32_t* args, int count, int pad,
                             int* popped);
asm(R"(
    .text
    .globl _HostCall
    .def _HostCall; .scl 2; .type 32; .endef
_HostCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl %esp, %ebx
    movl 16(%ebp), %esi
    movl 20(%ebp), %ecx
    andl $-16, %esp
    subl 24(%ebp), %esp
1:  testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:  movl %esp, %edi
    movl 12(%ebp), %ecx
    call *8(%ebp)
    movl %esp, %edx
    subl %edi, %edx
    movl 28(%ebp), %ecx
    movl %edx, (%ecx)
    movl %ebx, %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace {

int gFailures = 0;

void Fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++gFailures;
}

// The stack misalignment of the next call, in bytes below a 16-byte boundary at the call
// instruction: 0 is what GCC-built callers give, 4, 8 and 12 what 4-byte aligned hosts give.
int gMisalignment = 0;
void SetMisalignment(int bytes) { gMisalignment = bytes & 15; }

// One call through the trampoline; checks the number of argument bytes the callee removed.
uint32_t Call(const char* what, const void* fn, void* self, std::vector<uint32_t> args,
              bool calleePops) {
    const int count = static_cast<int>(args.size());
    // Lower the stack so that after the arguments are pushed it sits gMisalignment bytes below
    // a 16-byte boundary.
    const int pad = (gMisalignment - 4 * count) & 15;
    int popped = -1;
    const uint32_t result = HostCall(fn, self, args.data(), count, pad, &popped);
    const int expected = calleePops ? 4 * count : 0;
    if (popped != expected) {
        Fail(std::string(what) + ": callee removed " + std::to_string(popped) +
             " argument bytes, expected " + std::to_string(expected));
    }
    return result;
}

uint32_t Arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The encoder as a host without the C++ class sees it: a pointer to a table of five
// functions, each taking `this` in ECX and removing its own stack arguments.
struct Encoder {
    void* self;
    void* const* vtable() const { return *static_cast<void* const* const*>(self); }

    bool Initialize(const EncoderConfig* config) {
        return (Call("Initialize", vtable()[0], self, {Arg(config)}, true) & 0xFFu) != 0;
    }
    int GetFrameSampleCount() {
        return static_cast<int>(Call("GetFrameSampleCount", vtable()[1], self, {}, true));
    }
    int GetMaxFrameBytes() {
        return static_cast<int>(Call("GetMaxFrameBytes", vtable()[2], self, {}, true));
    }
    int EncodeFrame(const short* pcm, unsigned char* out) {
        return static_cast<int>(Call("EncodeFrame", vtable()[3], self, {Arg(pcm), Arg(out)}, true));
    }
    void Release() { Call("Release", vtable()[4], self, {}, true); }
};

// The two exports as found by name.
struct EntryPoints {
    const void* create = nullptr;
    const void* version = nullptr;

    Encoder Create() {
        return Encoder{reinterpret_cast<void*>(Call("CreateMpEncoder", create, nullptr, {}, false))};
    }
    int Version() { return static_cast<int>(Call("GetInterfaceVersion", version, nullptr, {}, false) & 0xFFFFu); }
};

#if defined(MPENC_HOST_PORTABLE)
// The library linked in, with the portable kernel forced; reached through the same vtable path.
extern "C" HalyxMpEncoder::IHxMpEncoder* CreatePortable() {
    auto* encoder = new (std::nothrow) HalyxMpEncoder::CMpegAudioEncoder();
    if (encoder == nullptr) return nullptr;
    encoder->ForceKernel(HalyxMpEncoder::KernelKind::Portable);
    return encoder;
}
#endif

constexpr int kGuardBytes = 64;
constexpr unsigned char kGuard = 0xA5;

// Encodes one stream; the misalignment changes from call to call. Returns the stream's bytes.
std::vector<unsigned char> EncodeStream(EntryPoints& entry, const t::HostStream& stream,
                                        bool report) {
    const std::string name = stream.name;
    std::vector<unsigned char> bytes;
    SetMisalignment(4);
    Encoder encoder = entry.Create();
    if (encoder.self == nullptr) {
        Fail(name + ": CreateMpEncoder returned null");
        return bytes;
    }
    SetMisalignment(8);
    if (!encoder.Initialize(&stream.config)) {
        Fail(name + ": Initialize failed");
        encoder.Release();
        return bytes;
    }
    SetMisalignment(12);
    const int values = encoder.GetFrameSampleCount();
    const int expectedValues =
        t::HostSamplesPerFrame(stream.config) * t::HostInputChannels(stream.config);
    if (values != expectedValues) {
        Fail(name + ": GetFrameSampleCount " + std::to_string(values) + ", expected " +
             std::to_string(expectedValues));
        encoder.Release();
        return bytes;
    }
    SetMisalignment(0);
    const int maxBytes = encoder.GetMaxFrameBytes();
    if (maxBytes != 4096) Fail(name + ": GetMaxFrameBytes " + std::to_string(maxBytes));

    const std::vector<int16_t> input = t::HostInput(stream);
    // The PCM is handed over from an address that is 2 mod 4: hosts pass any short pointer.
    std::vector<short> pcm(static_cast<size_t>(values) + 1);
    std::vector<unsigned char> out(static_cast<size_t>(maxBytes) + kGuardBytes);
    const int slotBytes = stream.config.layer == 1 ? 4 : 1;
    for (int frame = 0; frame < stream.frames; ++frame) {
        std::memcpy(pcm.data() + 1, input.data() + static_cast<size_t>(frame) * values,
                    static_cast<size_t>(values) * sizeof(short));
        std::memset(out.data(), kGuard, out.size());
        SetMisalignment(4 * frame);
        const int slots = encoder.EncodeFrame(pcm.data() + 1, out.data());
        const int frameBytes = slots * slotBytes;
        if (slots <= 0 || frameBytes > 1728) {
            Fail(name + ": frame " + std::to_string(frame) + " has " + std::to_string(slots) +
                 " slots");
            break;
        }
        if (out[0] != 0xFF || (out[1] & 0xE0) != 0xE0) {
            Fail(name + ": frame " + std::to_string(frame) + " does not start with a sync word");
        }
        for (int i = maxBytes; i < maxBytes + kGuardBytes; ++i) {
            if (out[static_cast<size_t>(i)] != kGuard) {
                Fail(name + ": EncodeFrame wrote past the " + std::to_string(maxBytes) +
                     "-byte buffer");
                break;
            }
        }
        bytes.insert(bytes.end(), out.begin(), out.begin() + frameBytes);
    }
    SetMisalignment(12);
    encoder.Release();
    if (report) {
        std::printf("%-28s %3d frames %7zu bytes\n", stream.name, stream.frames, bytes.size());
    }
    return bytes;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Separate encoders on separate threads must give what one thread gives; the threads' starts
// and ends also reach the DLL's entry routine when the system keeps reporting them.
struct ThreadJob {
    EntryPoints* entry;
    const t::HostStream* stream;
    std::vector<unsigned char> bytes;
};

DWORD WINAPI ThreadMain(LPVOID parameter) {
    auto* job = static_cast<ThreadJob*>(parameter);
    job->bytes = EncodeStream(*job->entry, *job->stream, false);
    return 0;
}

void CheckThreads(EntryPoints& entry, const t::HostStream& stream,
                  const std::vector<unsigned char>& reference) {
    constexpr int kThreads = 4;
    ThreadJob jobs[kThreads];
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        jobs[i] = ThreadJob{&entry, &stream, {}};
        threads[i] = CreateThread(nullptr, 0, ThreadMain, &jobs[i], 0, nullptr);
        if (threads[i] == nullptr) {
            Fail("CreateThread failed");
            return;
        }
    }
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    for (int i = 0; i < kThreads; ++i) {
        CloseHandle(threads[i]);
        if (jobs[i].bytes != reference) {
            Fail(std::string(stream.name) + ": thread " + std::to_string(i) +
                 " encoded a different stream");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(MPENC_HOST_PORTABLE)
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[1];
    EntryPoints entry;
    entry.create = reinterpret_cast<const void*>(&CreatePortable);
    entry.version = reinterpret_cast<const void*>(&GetInterfaceVersion);
#else
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DLL OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[2];
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        std::fprintf(stderr, "FAIL: LoadLibraryA(%s): error %lu\n", argv[1], GetLastError());
        return 1;
    }
    EntryPoints entry;
    entry.create = reinterpret_cast<const void*>(GetProcAddress(library, "CreateMpEncoder"));
    entry.version = reinterpret_cast<const void*>(GetProcAddress(library, "GetInterfaceVersion"));
    if (entry.create == nullptr || entry.version == nullptr) {
        std::fprintf(stderr, "FAIL: the DLL lacks CreateMpEncoder or GetInterfaceVersion\n");
        return 1;
    }
    // Decorated or C++ names must not be there: hosts look the two up by their plain names.
    for (const char* name : {"_CreateMpEncoder", "CreateMpEncoder@0", "DllMain", "DllMain@12"}) {
        if (GetProcAddress(library, name) != nullptr) Fail(std::string("unexpected export ") + name);
    }
#endif
    CreateDirectoryA(outDir.c_str(), nullptr);

    for (int misalignment : {0, 4, 8, 12}) {
        SetMisalignment(misalignment);
        const int version = entry.Version();
        if (version != 0x0101) Fail("GetInterfaceVersion " + std::to_string(version));
    }

    std::vector<unsigned char> first;
    for (const t::HostStream& stream : t::HostStreams()) {
        std::vector<unsigned char> bytes = EncodeStream(entry, stream, true);
        if (bytes.empty()) continue;
        if (!WriteFile(outDir + "\\" + t::HostFileName(stream), bytes)) {
            Fail(std::string("cannot write ") + t::HostFileName(stream));
        }
        if (first.empty()) first = bytes;
    }
    if (!first.empty()) CheckThreads(entry, t::HostStreams().front(), first);

#if !defined(MPENC_HOST_PORTABLE)
    if (!FreeLibrary(library)) Fail("FreeLibrary failed");
#endif
    if (gFailures != 0) {
        std::fprintf(stderr, "%d check(s) failed\n", gFailures);
        return 1;
    }
    std::printf("all host checks passed\n");
    return 0;
}
