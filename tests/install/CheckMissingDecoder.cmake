# Configures the project on this machine as if libmad's development files were not installed:
# pkg-config's search path becomes a scratch folder holding every module this machine has except
# mad.pc. A plain configuration must then succeed, say that the tests that decode with libmad
# are left out naming libmad alone, and build the tool; with MPENC_REQUIRE_TEST_DEPS=ON it must
# fail naming libmad alone.
# Run as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DPKG_CONFIG=...
#         -P CheckMissingDecoder.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSupport.cmake)
require_variables(SOURCE_DIR WORK_DIR GENERATOR CXX PKG_CONFIG)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/pkgconfig)

# pkg-config's own search path, after what PKG_CONFIG_PATH puts before it; the first module of
# a name wins, as in pkg-config.
execute_process(COMMAND ${PKG_CONFIG} --variable pc_path pkg-config OUTPUT_VARIABLE pc_path
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PKG_CONFIG} cannot say its search path")
endif()
string(REPLACE ":" ";" dirs "$ENV{PKG_CONFIG_PATH}:${pc_path}")
set(linked "")
foreach(dir IN LISTS dirs)
  if(dir STREQUAL "")
    continue()
  endif()
  file(GLOB modules ${dir}/*.pc)
  foreach(module IN LISTS modules)
    get_filename_component(name ${module} NAME)
    if(name STREQUAL "mad.pc" OR name IN_LIST linked)
      continue()
    endif()
    file(CREATE_LINK ${module} ${WORK_DIR}/pkgconfig/${name} SYMBOLIC)
    list(APPEND linked ${name})
  endforeach()
endforeach()
if(NOT "libmpg123.pc" IN_LIST linked)
  message(FATAL_ERROR "this machine has no libmpg123.pc: nothing to tell libmad apart from")
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${WORK_DIR}/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Configures a fresh tree; sets `output` to what it printed and `result` to its exit status.
function(configure tree require)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${tree} -G ${GENERATOR}
                          -DCMAKE_CXX_COMPILER=${CXX} -DMPENC_REQUIRE_TEST_DEPS=${require}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(output "${out}${err}" PARENT_SCOPE)
  set(result ${status} PARENT_SCOPE)
endfunction()

# Every "not found" the configuration prints must name libmad and nothing else.
function(check_names_libmad_alone output)
  string(REGEX MATCHALL "[^\n]*not found[^\n]*" lines "${output}")
  if(NOT lines)
    message(FATAL_ERROR "the configuration did not say that libmad is missing:\n${output}")
  endif()
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "libmad" OR line MATCHES "libmpg123|ffmpeg|NumPy|python3|GoogleTest")
      message(FATAL_ERROR "expected libmad alone to be named missing, got: ${line}")
    endif()
  endforeach()
endfunction()

# 1. Without MPENC_REQUIRE_TEST_DEPS: configures, names libmad alone, builds the tool.
configure(plain OFF)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a plain configuration without libmad failed:\n${output}")
endif()
check_names_libmad_alone("${output}")
foreach(what "The decoder round-trip tests" "The C interface's decoder tests")
  if(NOT output MATCHES "${what}: skipped, libmad not found")
    message(FATAL_ERROR "expected \"${what}: skipped, libmad not found\":\n${output}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/plain --target mpenc_cli --parallel 4
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tool did not build without libmad:\n${out}\n${err}")
endif()
message(STATUS "plain: configured and built the tool; it said:")
string(REGEX MATCHALL "[^\n]*not found[^\n]*" lines "${output}")
foreach(line IN LISTS lines)
  message(STATUS "  ${line}")
endforeach()

# 2. With MPENC_REQUIRE_TEST_DEPS: a configuration error that names libmad alone.
configure(required ON)
if(result EQUAL 0)
  message(FATAL_ERROR "MPENC_REQUIRE_TEST_DEPS=ON configured without libmad:\n${output}")
endif()
# CMake wraps an error's text: compare it as one line.
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
if(NOT flat MATCHES "The tests need libmad, which was not found"
   OR flat MATCHES "need[^.(]*(libmpg123|ffmpeg|NumPy|python3)")
  message(FATAL_ERROR "expected an error naming libmad alone:\n${output}")
endif()
message(STATUS "required: refused, naming libmad")
