# Per-file instruction sets of the SIMD kernels. Only these files are compiled with SSE or
# 3DNow! enabled, so no such instruction can reach code that runs before the processor probe
# has found the instruction set. A kernel whose instruction set the compiler or target lacks is
# left out, and the selection never offers it.
include(CheckCXXSourceCompiles)

set(mpenc_dsp_dir ${PROJECT_SOURCE_DIR}/src/dsp)
set(mpenc_x86 FALSE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^([iI][3-6]86|x86|X86|x86_64|AMD64|amd64)$")
  set(mpenc_x86 TRUE)
endif()

if(mpenc_x86 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties(${mpenc_dsp_dir}/DspKernelSse.cpp PROPERTIES COMPILE_OPTIONS -msse)
  target_compile_definitions(mpenc_dsp PRIVATE MPENC_HAVE_SSE_KERNEL=1)
endif()

# 3DNow!: GCC's <mm3dnow.h> only (other compilers have dropped the intrinsics).
if(mpenc_x86 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CMAKE_REQUIRED_FLAGS -m3dnow)
  check_cxx_source_compiles([=[
    #include <mm3dnow.h>
    int main() {
      __m64 a = _m_pfadd(_mm_setzero_si64(), _mm_setzero_si64());
      int r = _mm_cvtsi64_si32(_m_pfrcpit2(_m_pfrsqit1(a, a), _m_pfrsqrt(a)));
      _m_femms();
      return r;
    }]=] MPENC_COMPILER_HAS_3DNOW)
  unset(CMAKE_REQUIRED_FLAGS)
  if(MPENC_COMPILER_HAS_3DNOW)
    set_source_files_properties(${mpenc_dsp_dir}/DspKernel3DNow.cpp PROPERTIES
                                COMPILE_OPTIONS -m3dnow)
    target_compile_definitions(mpenc_dsp PRIVATE MPENC_HAVE_3DNOW_KERNEL=1)
  endif()
endif()

# SSE2 helpers of x86-64 builds, where SSE2 is part of the architecture: the vector butterfly
# stages and model 2's line prediction. Their vector code is compiled out elsewhere.
if(mpenc_x86 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties(${mpenc_dsp_dir}/DspFftSse2.cpp
                              ${mpenc_dsp_dir}/DspLinePredictionSse2.cpp
                              ${mpenc_dsp_dir}/DspVectorSse2.cpp
                              PROPERTIES COMPILE_OPTIONS -msse2)
endif()

# 256-bit forms of SSE kernel helpers, x86-64 only, chosen at run time by the SSE kernel when
# the probe finds AVX. AVX alone: FMA stays off, so no product is fused into a sum.
if(mpenc_x86 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(mpenc_wide_options "")
  if(MINGW)
    # 64-bit Windows aligns the stack to 16 bytes only, and GCC there does not realign it for a
    # 32- or 64-byte register it spills: an aligned move of such a spill would fault. The
    # assembler writes every vector move unaligned instead (same speed on aligned data).
    set(mpenc_wide_options -Wa,-muse-unaligned-vector-move)
  endif()
  set_source_files_properties(${mpenc_dsp_dir}/DspKernelAvx.cpp
                              ${mpenc_dsp_dir}/DspModelFftAvx.cpp PROPERTIES COMPILE_OPTIONS
                              "-mavx;${mpenc_wide_options}")
  # Their 512-bit forms, chosen where the probe finds AVX-512 (F, DQ, BW, VL); still no FMA.
  set_source_files_properties(${mpenc_dsp_dir}/DspKernelAvx512.cpp PROPERTIES COMPILE_OPTIONS
                              "-mavx512f;-mavx512dq;-mavx512bw;-mavx512vl;${mpenc_wide_options}")
endif()
