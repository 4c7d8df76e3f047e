# Installs the build tree into a fresh prefix, checks what lands where, then builds and runs an
# outside project against it twice: through find_package(mpenc) and through pkg-config.
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DEXAMPLE_DIR=... -DCXX=... -P CheckInstall.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSupport.cmake)
require_variables(BUILD_DIR WORK_DIR EXAMPLE_DIR CXX)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The usual places. The library folder may carry a multiarch triplet.
file(GLOB_RECURSE libs ${prefix}/lib*/libmpenc.so)
list(LENGTH libs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one libmpenc.so under ${prefix}, found: ${libs}")
endif()
get_filename_component(libdir ${libs} DIRECTORY)
foreach(file include/mpenc/MpEncoder.h bin/mpenc share/man/man1/mpenc.1 share/doc/mpenc/LICENSE)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(file cmake/mpenc/mpencConfig.cmake cmake/mpenc/mpencConfigVersion.cmake
             cmake/mpenc/mpencTargets.cmake pkgconfig/mpenc.pc)
  if(NOT EXISTS ${libdir}/${file})
    message(FATAL_ERROR "not installed: ${libdir}/${file}")
  endif()
endforeach()

# The installed tool finds the installed library.
run(${prefix}/bin/mpenc --version)
if(NOT RUN_OUTPUT MATCHES "interface 0x0101")
  message(FATAL_ERROR "installed mpenc --version said: ${RUN_OUTPUT}")
endif()

# 1. CMake package.
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_RPATH=${libdir})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/example)
message(STATUS "find_package: ${RUN_OUTPUT}")

# 2. pkg-config.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(${PKG_CONFIG} --cflags mpenc)
string(STRIP "${RUN_OUTPUT}" cflags)
run(${PKG_CONFIG} --libs mpenc)
string(STRIP "${RUN_OUTPUT}" libs)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
run(${CXX} -std=c++17 ${cflags} ${EXAMPLE_DIR}/Example.cpp -o ${WORK_DIR}/pc-example ${libs}
    -Wl,-rpath,${libdir})
run(${WORK_DIR}/pc-example)
message(STATUS "pkg-config: ${RUN_OUTPUT}")
