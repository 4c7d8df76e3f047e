# Floating-point rules shared by every target.
#
# The library's arithmetic has exact rounding points: "rounded to float" after each step of a
# running sum, "in double" for twiddle recurrences and sums. Where float and double arithmetic
# runs on the x87 unit (32-bit x86 without SSE2 assumed), values are held in 80-bit registers
# and GCC's C++ front end does not round them back at assignments or casts by itself
# (-fexcess-precision=standard is C-only before GCC 13). -ffloat-store makes every assignment
# to a float or double variable round through memory, so each rounding point written as a
# named variable or an explicit cast into one holds. What remains is the precision of the
# operations inside one expression (extended rather than double), which can change the last
# bit of a rounded result now and then; nothing in the encoder depends on bit-exact agreement
# between builds.
include(CheckCXXSourceCompiles)

check_cxx_source_compiles([=[
  #if !(defined(__i386__) && !defined(__SSE2_MATH__))
  #error "not x87 arithmetic"
  #endif
  int main() { return 0; }]=] MPENC_X87_MATH)

if(MPENC_X87_MATH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(mpenc_flags INTERFACE -ffloat-store)
endif()

# GCC 12's basic-block (SLP) vectorizer loses roundings to float that are followed by a widening
# back to double (static_cast<float> of a double sum, then used in double arithmetic): the
# real-FFT separation step of an -O2/-O3 x86-64 build then differs from its -O1 build and from
# the written rounding points. Keep that pass off so every build rounds where the code says.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(mpenc_flags INTERFACE -fno-tree-slp-vectorize)
endif()

# The improved model's per-line loops take square roots of sums of squares, never of a negative
# number, and choose between a quotient and a constant where a divisor is zero. Without errno to
# set (nothing in the library reads it) and without floating-point traps (the library never
# unmasks them), a square root is one instruction, both sides of such a choice may be computed,
# and those loops vectorise. Every result is the same correctly rounded value.
# The scale factor fit's loop across subbands holds each level index to the valid ones and
# weighs clipped samples by comparisons and selects of finite values; without traps both sides
# of each choice may be computed, and it vectorises to the same values.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/improved/AllRatePsyModel.cpp
                              ${PROJECT_SOURCE_DIR}/src/improved/FittedScaleFactors.cpp
                              PROPERTIES COMPILE_OPTIONS "-fno-math-errno;-fno-trapping-math")
endif()
