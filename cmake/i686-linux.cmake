# 32-bit x86 Linux with the host's multilib GCC: plain i686 code with x87 floating point. No
# SSE is assumed outside the SIMD kernel files, which enable it per file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686 -mfpmath=387")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Find the i386 packages (libgtest-dev:i386) in Debian's multiarch directories.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
