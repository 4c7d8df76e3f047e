# Tests and benchmarks are built when what they need is found, as packagers expect: a plain
# `cmake -S . -B build && cmake --build build` on a machine without GoogleTest, Google
# Benchmark, libmpg123 or libmad builds the library and the tool and says what it left out.
# MPENC_REQUIRE_TEST_DEPS=ON (the test command sets it) makes a missing dependency an error, so
# a test run never passes by skipping.
option(MPENC_REQUIRE_TEST_DEPS "Fail when a test or benchmark dependency is missing" OFF)

# Reports that `what` needs `missing`; the caller returns when this does not stop configuration.
function(mpenc_dependency_missing what missing)
  if(MPENC_REQUIRE_TEST_DEPS)
    message(FATAL_ERROR "${what} need ${missing}, which was not found (install it, or configure "
                        "with -DMPENC_REQUIRE_TEST_DEPS=OFF to build without them)")
  endif()
  message(STATUS "${what}: skipped, ${missing} not found")
endfunction()

# Sets <prefix>_FOUND and the imported target PkgConfig::<prefix> for a pkg-config module,
# without failing when it is absent.
macro(mpenc_find_module prefix module)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  endif()
endmacro()
