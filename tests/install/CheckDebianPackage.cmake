# Builds the Debian package of a built tree with cpack and checks what it holds: the shared
# library, both headers, the pkg-config file, the tool, its man page and the licence, with the
# package's name, version, maintainer and dependencies in its control file; then runs the
# packaged tool from the unpacked package.
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DCPACK=... -DDPKG_DEB=... -DVERSION=...
#         -P CheckDebianPackage.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSupport.cmake)
require_variables(BUILD_DIR WORK_DIR CPACK DPKG_DEB VERSION)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR})
file(GLOB packages ${WORK_DIR}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK_DIR}, found: ${packages}")
endif()
get_filename_component(name ${packages} NAME)
if(NOT name MATCHES "^mpenc_${VERSION}_[a-z0-9]+\\.deb$")
  message(FATAL_ERROR "unexpected package file name: ${name}")
endif()

# The contents, as dpkg will install them. The library folder may carry a multiarch triplet.
run(${DPKG_DEB} -c ${packages})
set(listing "${RUN_OUTPUT}")
foreach(pattern
        " \\./usr/lib/([a-z0-9_-]+/)?libmpenc\\.so\\.1 -> " " \\./usr/lib/([a-z0-9_-]+/)?libmpenc\\.so\\.${VERSION}\n"
        " \\./usr/include/mpenc/mpenc\\.h\n" " \\./usr/include/mpenc/MpEncoder\\.h\n"
        " \\./usr/lib/([a-z0-9_-]+/)?pkgconfig/mpenc\\.pc\n"
        " \\./usr/lib/([a-z0-9_-]+/)?cmake/mpenc/mpencConfig\\.cmake\n"
        " \\./usr/bin/mpenc\n" " \\./usr/share/man/man1/mpenc\\.1(\\.gz)?\n"
        " \\./usr/share/doc/mpenc/LICENSE\n")
  if(NOT listing MATCHES "${pattern}")
    message(FATAL_ERROR "the package lacks ${pattern}:\n${listing}")
  endif()
endforeach()

# The control file.
run(${DPKG_DEB} -f ${packages} Package Version Maintainer Depends Description)
set(control "${RUN_OUTPUT}")
foreach(pattern "Package: mpenc\n" "Version: ${VERSION}\n" "Maintainer: [^\n]+"
                "Depends: [^\n]*libc6" "Depends: [^\n]*libsndfile1" "Description: MPEG-1/2 Audio")
  if(NOT control MATCHES "${pattern}")
    message(FATAL_ERROR "the control file lacks ${pattern}:\n${control}")
  endif()
endforeach()

# The unpacked tool runs and finds the packaged library beside it.
run(${DPKG_DEB} -x ${packages} ${WORK_DIR}/unpacked)
run(${WORK_DIR}/unpacked/usr/bin/mpenc --version)
if(NOT RUN_OUTPUT MATCHES "interface 0x0101")
  message(FATAL_ERROR "the packaged mpenc --version said: ${RUN_OUTPUT}")
endif()
message(STATUS "${name}:\n${control}")
