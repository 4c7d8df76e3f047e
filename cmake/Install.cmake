# Installation for packagers: the shared library and its headers, the mpenc tool and its man
# page, a CMake package (find_package(mpenc) gives mpenc::mpenc), a pkg-config file and the
# licence.
if(NOT TARGET mpenc)
  return()
endif()
include(CMakePackageConfigHelpers)

set(MPENC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mpenc)
set(MPENC_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS mpenc EXPORT mpencTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/mpenc/MpEncoder.h
              ${PROJECT_SOURCE_DIR}/include/mpenc/mpenc.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mpenc COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT runtime)
install(EXPORT mpencTargets NAMESPACE mpenc:: DESTINATION ${MPENC_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mpencConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/mpencConfig.cmake
                              INSTALL_DESTINATION ${MPENC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mpencConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mpencConfig.cmake ${PROJECT_BINARY_DIR}/mpencConfigVersion.cmake
        DESTINATION ${MPENC_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds its prefix from its own place, so that the tree can be installed
# under any prefix (cmake --install --prefix, DESTDIR) and still be right.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(MPENC_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  # One ".." per component of the pkg-config folder (lib/pkgconfig, lib/<triplet>/pkgconfig).
  string(REGEX MATCHALL "[^/]+" parts "${MPENC_PKGCONFIG_DIR}")
  set(MPENC_PC_PREFIX "\${pcfiledir}")
  foreach(part IN LISTS parts)
    string(APPEND MPENC_PC_PREFIX "/..")
  endforeach()
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(MPENC_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(MPENC_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/mpenc.pc.in ${PROJECT_BINARY_DIR}/mpenc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mpenc.pc DESTINATION ${MPENC_PKGCONFIG_DIR} COMPONENT dev)

if(TARGET mpenc_cli)
  install(TARGETS mpenc_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/mpenc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT runtime)
endif()
