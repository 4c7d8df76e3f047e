# Binary packages of the install tree (cmake/Install.cmake): `cpack -G DEB` in a build folder
# makes one Debian package with the shared library, its headers, the CMake and pkg-config files,
# the mpenc tool, its man page and the licence. Included after every install rule.
if(NOT TARGET mpenc OR WIN32)
  return()
endif()

set(MPENC_PACKAGE_MAINTAINER "the mpenc developers"
    CACHE STRING "Maintainer named in the Debian package (name <address>)")

set(CPACK_PACKAGE_NAME mpenc)
set(CPACK_PACKAGE_VENDOR "the mpenc developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The control file's long description, one line per line.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "An encoder of MPEG-1 and MPEG-2 lower-sampling-frequency Audio Layer I\n"
       "and Layer II: a dependency-free C++ library with a C interface (libmpenc,\n"
       "the headers mpenc/MpEncoder.h and mpenc/mpenc.h, CMake and pkg-config\n"
       "files) and the mpenc command-line encoder, which reads any file\n"
       "libsndfile reads.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${MPENC_PACKAGE_MAINTAINER}")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MPENC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # mpenc_<version>_<architecture>.deb
# The dependencies are read from what the library and the tool link (dpkg-shlibdeps), and the
# package says which of its own libraries others may depend on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

include(CPack)
