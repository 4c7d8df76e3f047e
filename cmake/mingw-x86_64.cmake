# 64-bit x86 Windows with Debian's mingw-w64 cross compilers (g++-mingw-w64-x86-64): x86-64
# code with SSE2 floating point, as on 64-bit Linux, so that the two platforms' streams agree
# byte for byte. SSE, AVX and 3DNow! appear only in their kernel files, which enable them per
# file.
#
# The "-posix" compilers use winpthreads and can build GoogleTest; the "-win32" ones lack
# std::thread and std::mutex. MPENC_MINGW_THREADS picks the variant.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MPENC_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the mingw-w64 tools")
set(MPENC_MINGW_THREADS posix CACHE STRING "Thread model of the mingw-w64 compilers (posix, win32)")
set(CMAKE_C_COMPILER ${MPENC_MINGW_PREFIX}-gcc-${MPENC_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${MPENC_MINGW_PREFIX}-g++-${MPENC_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${MPENC_MINGW_PREFIX}-windres)
set(CMAKE_AR ${MPENC_MINGW_PREFIX}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${MPENC_MINGW_PREFIX}-ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_DLLTOOL ${MPENC_MINGW_PREFIX}-dlltool CACHE FILEPATH "Import library tool")

# Programs (tests, example hosts) carry their runtime inside, so that they run from any
# directory without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${MPENC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through the 64-bit Wine loader when it is there (CTest and
# gtest_discover_tests use this).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(MPENC_WINE64 wine64 PATHS /usr/lib/wine)
  if(MPENC_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MPENC_WINE64})
  endif()
endif()

# GoogleTest is built from source with the cross compiler (tests/CMakeLists.txt).
set(MPENC_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
