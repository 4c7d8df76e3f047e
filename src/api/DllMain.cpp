// The DLL's entry routine. Loading the library does no encoder work.
#ifdef _WIN32

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The library keeps no per-thread state, so thread starts and ends need not be
        // reported. The runtime gives the DLL a TLS directory, which lets the system refuse
        // this request; then the notifications arrive and are ignored below, so the result is
        // not needed.
        static_cast<void>(DisableThreadLibraryCalls(instance));
    }
    // Thread attach and detach, and process detach: nothing to do.
    return TRUE;
}

#endif
