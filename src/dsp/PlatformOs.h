// The one operating-system question the processor probe asks: which version the system has,
// in the numbering of the SSE rule. Windows answers with its own version numbers; other systems
// answer with the Windows-numbered version whose handling of the SSE register state matches.
#pragma once

#include <cstdint>

namespace HalyxMpEncoder {

struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
};

// The first version, in the rule's numbering, past the systems that do not save the SSE
// registers on a task switch (Windows 95, 98 and Me report 4.0, 4.10 and 4.90; NT 4 reports
// 4.0).
constexpr OsVersion kFirstOsVersionWithSseState{5, 0};
// What a system that is too old for the SSE kernel reports in the rule's numbering.
constexpr OsVersion kOsVersionWithoutSseState{4, 0};

// The running system's version in the rule's numbering.
//  - Windows: GetVersionExA's major and minor version. A failed query reads as 0.0, which the
//    rule treats as too old: without an answer the SSE kernel is not risked.
//  - Linux: every kernel from 2.4 on saves the SSE state (FXSAVE) on a task switch, so those
//    report kFirstOsVersionWithSseState and older ones kOsVersionWithoutSseState.
//  - Other systems: those that this library builds on all save the SSE state, so they report
//    kFirstOsVersionWithSseState.
OsVersion QueryOsVersion();

// The Linux answer for a kernel release string such as "6.1.0-18-amd64" (uname's release);
// an unreadable string counts as a current kernel, since one that runs this code at all is
// far younger than 2.4.
OsVersion OsVersionForLinuxRelease(const char* release);

}  // namespace HalyxMpEncoder
