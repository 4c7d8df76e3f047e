// The operating-system layer of the processor probe; the only file with system calls in it.
#include "dsp/PlatformOs.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/utsname.h>
#endif

namespace HalyxMpEncoder {

namespace {

// Reads a decimal number at *p and moves p past it; false if there is no digit.
bool ReadNumber(const char*& p, uint32_t& value) {
    if (*p < '0' || *p > '9') return false;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000) v = v * 10 + static_cast<uint32_t>(*p - '0');  // clamp absurd values
        ++p;
    }
    value = v;
    return true;
}

}  // namespace

OsVersion OsVersionForLinuxRelease(const char* release) {
    if (release == nullptr) return kFirstOsVersionWithSseState;
    const char* p = release;
    uint32_t major = 0;
    uint32_t minor = 0;
    if (!ReadNumber(p, major) || *p != '.') return kFirstOsVersionWithSseState;
    ++p;
    if (!ReadNumber(p, minor)) return kFirstOsVersionWithSseState;
    const bool savesSse = major > 2 || (major == 2 && minor >= 4);
    return savesSse ? kFirstOsVersionWithSseState : kOsVersionWithoutSseState;
}

#if defined(_WIN32)

OsVersion QueryOsVersion() {
    // The ANSI record is 148 bytes: five DWORDs and a 128-character service-pack string. It is
    // zeroed first so that a failed call is read as version 0.0 rather than as stack garbage.
    OSVERSIONINFOA info = {};
    static_assert(sizeof(info) == 148, "OSVERSIONINFOA must be the 148-byte record");
    info.dwOSVersionInfoSize = sizeof(info);
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // deprecated, but the version numbers are what the rule wants
#endif
    if (!GetVersionExA(&info)) return OsVersion{0, 0};
    return OsVersion{static_cast<uint32_t>(info.dwMajorVersion),
                     static_cast<uint32_t>(info.dwMinorVersion)};
}

#elif defined(__linux__)

OsVersion QueryOsVersion() {
    struct utsname names {};
    if (uname(&names) != 0) return kFirstOsVersionWithSseState;
    return OsVersionForLinuxRelease(names.release);
}

#else

OsVersion QueryOsVersion() { return kFirstOsVersionWithSseState; }

#endif

}  // namespace HalyxMpEncoder
