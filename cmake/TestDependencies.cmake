# Tests and benchmarks are built when what they need is found, as packagers expect: a plain
# `cmake -S . -B build && cmake --build build` on a machine without GoogleTest, Google
# Benchmark, libmpg123, libmad, ffmpeg or NumPy builds the library and the tool and says what
# it left out. MPENC_REQUIRE_TEST_DEPS=ON (the test command sets it) makes a missing dependency
# an error, so a test run never passes by skipping.
option(MPENC_REQUIRE_TEST_DEPS "Fail when a test or benchmark dependency is missing" OFF)

# Joins names as "a", "a and b", "a, b and c".
function(mpenc_join_names out)
  list(LENGTH ARGN count)
  if(count LESS 2)
    set(${out} "${ARGN}" PARENT_SCOPE)
    return()
  endif()
  math(EXPR last "${count} - 1")
  list(GET ARGN ${last} tail)
  list(REMOVE_AT ARGN ${last})
  list(JOIN ARGN ", " head)
  set(${out} "${head} and ${tail}" PARENT_SCOPE)
endfunction()

# Reports that `what` needs `missing`; the caller returns when this does not stop configuration.
function(mpenc_dependency_missing what missing)
  if(MPENC_REQUIRE_TEST_DEPS)
    message(FATAL_ERROR "${what}: ${missing} not found (install it, or configure with "
                        "-DMPENC_REQUIRE_TEST_DEPS=OFF to build without them)")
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

# The independent decoders the tests check our streams with, looked up once (tests/ calls this)
# for every test folder:
#   libmpg123, libmad   pkg-config modules; the interface target mpenc_test_decoders links both
#   ffmpeg              the program; mpenc_test_decoders defines MPENC_FFMPEG_PROGRAM to its path
#   NumPy               for Debian's python3 (MPENC_TEST_PYTHON), preferred to one earlier on
#                       PATH: a version manager's shim may lack Debian's packages
# Sets MPENC_TEST_DEPS_MISSING to the names of those not found. What the configured tests need
# (the decoder round trips, the tool's tests, the Python module's test) must be there when
# MPENC_REQUIRE_TEST_DEPS is on; otherwise each folder leaves out the tests that need a missing
# one and says which (mpenc_test_deps).
function(mpenc_find_test_deps)
  set(missing "")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    # Global targets: the folders below link them through mpenc_test_decoders.
    pkg_check_modules(MPENC_TEST_MPG123 QUIET IMPORTED_TARGET GLOBAL libmpg123)
    pkg_check_modules(MPENC_TEST_MAD QUIET IMPORTED_TARGET GLOBAL mad)
  endif()
  if(NOT MPENC_TEST_MPG123_FOUND)
    list(APPEND missing libmpg123)
  endif()
  if(NOT MPENC_TEST_MAD_FOUND)
    list(APPEND missing libmad)
  endif()
  find_program(MPENC_FFMPEG ffmpeg)
  if(NOT MPENC_FFMPEG)
    list(APPEND missing ffmpeg)
  elseif(MPENC_FFMPEG MATCHES "'")
    # The tests quote the path for the shell with single quotes.
    message(FATAL_ERROR "the ffmpeg program's path has a single quote in it: ${MPENC_FFMPEG}")
  endif()
  find_program(MPENC_TEST_PYTHON NAMES python3 NO_CMAKE_ENVIRONMENT_PATH
               NO_SYSTEM_ENVIRONMENT_PATH)
  find_program(MPENC_TEST_PYTHON NAMES python3)
  if(NOT MPENC_TEST_PYTHON)
    list(APPEND missing python3)
  else()
    execute_process(COMMAND ${MPENC_TEST_PYTHON} -c "import numpy" RESULT_VARIABLE numpy_result
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT numpy_result EQUAL 0)
      list(APPEND missing NumPy)
    endif()
  endif()

  add_library(mpenc_test_decoders INTERFACE)
  if(MPENC_TEST_MPG123_FOUND AND MPENC_TEST_MAD_FOUND)
    target_link_libraries(mpenc_test_decoders INTERFACE PkgConfig::MPENC_TEST_MPG123
                                                        PkgConfig::MPENC_TEST_MAD)
  endif()
  target_compile_definitions(mpenc_test_decoders INTERFACE
                             MPENC_FFMPEG_PROGRAM="$<$<BOOL:${MPENC_FFMPEG}>:${MPENC_FFMPEG}>")

  # What the tests this configuration builds will ask for.
  set(needed "")
  if(MPENC_ROUNDTRIP_TESTS OR MPENC_WINDOWS_STREAMS_CHECK)
    list(APPEND needed libmpg123 libmad ffmpeg)
  endif()
  if(MPENC_BUILD_CLI)
    list(APPEND needed libmpg123)
  endif()
  if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND needed python3 NumPy ffmpeg)
  endif()
  set(absent "")
  foreach(name IN LISTS missing)
    if(name IN_LIST needed)
      list(APPEND absent ${name})
    endif()
  endforeach()
  if(absent AND MPENC_REQUIRE_TEST_DEPS)
    mpenc_join_names(names ${absent})
    list(LENGTH absent count)
    if(count EQUAL 1)
      set(verb "was")
    else()
      set(verb "were")
    endif()
    message(FATAL_ERROR "The tests need ${names}, which ${verb} not found (install them, or "
                        "configure with -DMPENC_REQUIRE_TEST_DEPS=OFF to build without the tests "
                        "that use them)")
  endif()
  if(missing)
    mpenc_join_names(names ${missing})
    message(STATUS "Test decoders: ${names} not found")
  else()
    message(STATUS "Test decoders: libmpg123, libmad, ffmpeg and NumPy (${MPENC_TEST_PYTHON})")
  endif()
  set(MPENC_TEST_DEPS_MISSING "${missing}" PARENT_SCOPE)
endfunction()

# Sets `ok` when everything `what` needs from the test decoders' names (libmpg123, libmad,
# ffmpeg, python3, NumPy) was found; otherwise says that `what` is skipped and names exactly
# what is missing.
function(mpenc_test_deps what ok)
  set(absent "")
  foreach(name IN LISTS ARGN)
    if(name IN_LIST MPENC_TEST_DEPS_MISSING)
      list(APPEND absent ${name})
    endif()
  endforeach()
  if(absent)
    mpenc_join_names(names ${absent})
    mpenc_dependency_missing("${what}" "${names}")
    set(${ok} FALSE PARENT_SCOPE)
  else()
    set(${ok} TRUE PARENT_SCOPE)
  endif()
endfunction()
