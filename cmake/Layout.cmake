# The library's folders and what each may include.
#
# Each folder of src/ builds as a library of its own (an object library, or an interface
# library when it holds only headers) whose include root holds that folder alone, so a file
# reaches another folder's headers only through the folder's dependency list: an include the
# list does not name fails to compile. Configuration also reads every #include "folder/..."
# of the sources and stops when a list names a folder its files do not include, so each list
# says exactly what the folder uses. "mpenc" stands for the public headers under include/.

# Bottom floor first; a folder may only depend on folders before it.
set(MPENC_FOLDERS tables dsp frame bitstream filterbank scalefactors psymodel allocation improved api)
set(MPENC_DEPS_tables "")
set(MPENC_DEPS_dsp "")
set(MPENC_DEPS_frame tables)
set(MPENC_DEPS_bitstream dsp frame tables)
set(MPENC_DEPS_filterbank dsp tables)
set(MPENC_DEPS_scalefactors dsp frame tables)
set(MPENC_DEPS_psymodel dsp tables)
set(MPENC_DEPS_allocation dsp frame tables)
set(MPENC_DEPS_improved allocation dsp frame tables)
set(MPENC_DEPS_api allocation bitstream dsp filterbank frame improved mpenc psymodel scalefactors
    tables)

# The folders a folder's files name in their #include "folder/..." lines, itself left out.
function(mpenc_included_folders folder out)
  file(GLOB files ${PROJECT_SOURCE_DIR}/src/${folder}/*.h ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  set(found "")
  foreach(f IN LISTS files)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([A-Za-z0-9_]+)/.*" "\\1" dep "${line}")
      if(NOT dep STREQUAL folder)
        list(APPEND found ${dep})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The public headers, as the folder "mpenc".
add_library(mpenc_headers_mpenc INTERFACE)
target_include_directories(mpenc_headers_mpenc INTERFACE ${PROJECT_SOURCE_DIR}/include)

set(MPENC_OBJECT_LIBS "")
set(MPENC_INCLUDE_ROOTS "")
foreach(folder IN LISTS MPENC_FOLDERS)
  set(listed ${MPENC_DEPS_${folder}})
  list(SORT listed)
  mpenc_included_folders(${folder} included)
  if(NOT "${listed}" STREQUAL "${included}")
    message(FATAL_ERROR "src/${folder}: its files include [${included}] but its dependency list "
                        "in cmake/Layout.cmake says [${listed}]")
  endif()

  # The include root: a directory whose only entry is a link named after the folder.
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  list(APPEND MPENC_INCLUDE_ROOTS ${root})

  set(deps "")
  foreach(dep IN LISTS MPENC_DEPS_${folder})
    if(dep STREQUAL "mpenc")
      list(APPEND deps mpenc_headers_mpenc)
    else()
      list(APPEND deps mpenc_${dep})
    endif()
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  if(sources)
    add_library(mpenc_${folder} OBJECT ${sources})
    target_include_directories(mpenc_${folder} PUBLIC ${root})
    target_compile_options(mpenc_${folder} PRIVATE -fno-exceptions)
    target_compile_definitions(mpenc_${folder} PRIVATE MPENC_BUILDING_LIBRARY)
    set_target_properties(mpenc_${folder} PROPERTIES POSITION_INDEPENDENT_CODE ON
                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # Object libraries link one another for their include roots only; the objects of all
    # folders come together in the libraries below.
    target_link_libraries(mpenc_${folder} PUBLIC mpenc_flags ${deps})
    list(APPEND MPENC_OBJECT_LIBS mpenc_${folder})
  else()
    add_library(mpenc_${folder} INTERFACE)
    target_include_directories(mpenc_${folder} INTERFACE ${root})
    target_link_libraries(mpenc_${folder} INTERFACE ${deps})
  endif()
endforeach()

# Object libraries a folder's code needs, itself included.
function(mpenc_objects_for folder out)
  set(result "")
  foreach(dep IN LISTS MPENC_DEPS_${folder} ITEMS ${folder})
    if(TARGET mpenc_${dep})
      get_target_property(type mpenc_${dep} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        list(APPEND result mpenc_${dep})
      endif()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
