# Windows settings: the DLL a host loads with LoadLibrary, and the code-generation rules that
# keep it usable from hosts built with other compilers.
if(NOT WIN32)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Windows hosts often call with a stack that is only 4-byte aligned. GCC otherwise assumes a
  # 16-byte aligned stack on entry and places 16-byte aligned locals (SSE registers spilled or
  # stored with movaps, alignas(16) arrays) without realigning, which faults or moves data to
  # other alignments. With a 4-byte assumption every function that needs more realigns its
  # own frame.
  option(MPENC_WIN32_STACK_REALIGN "Assume only 4-byte stack alignment on entry (32-bit)" ON)
  if(MPENC_WIN32_STACK_REALIGN)
    target_compile_options(mpenc_flags INTERFACE -mincoming-stack-boundary=2)
  endif()

  # The 32-bit C runtime's malloc returns 8-byte aligned blocks, but GCC's default new
  # alignment is 16, so plain new would hand out encoder and kernel objects whose alignas(16)
  # members sit at whatever address the heap gives. The SSE kernel's results depend on the
  # alignment of its operands, so the output would change from run to run. With the threshold
  # at 8, every over-aligned type goes through the aligned operator new.
  target_compile_options(mpenc_flags INTERFACE -faligned-new=8)
endif()

if(TARGET mpenc)
  # mpenc.dll (not libmpenc.dll) with the import library mpenc.lib, exports undecorated.
  set_target_properties(mpenc PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The 32-bit DLL is the five-slot interface's: the .def file lists its only two exports.
    target_sources(mpenc PRIVATE ${PROJECT_SOURCE_DIR}/src/api/mpenc.def)
  else()
    # The 64-bit DLL exports what libmpenc.so exports: the two entry points and the C
    # interface of mpenc.h. Its .def file is made from the export map, so that the two lists
    # cannot drift apart.
    set(export_map ${PROJECT_SOURCE_DIR}/src/api/exports.map)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${export_map})
    file(STRINGS ${export_map} map_lines)
    set(def_text "; Exports of the 64-bit mpenc.dll: the five-slot entry points and the C\n")
    string(APPEND def_text "; interface of mpenc.h, C linkage, undecorated.\n")
    string(APPEND def_text "LIBRARY mpenc.dll\nEXPORTS\n")
    set(global FALSE)
    foreach(line IN LISTS map_lines)
      if(line MATCHES "^[ \t]*global:")
        set(global TRUE)
      elseif(line MATCHES "^[ \t]*local:")
        set(global FALSE)
      elseif(global AND line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*);")
        string(APPEND def_text "    ${CMAKE_MATCH_1}\n")
      endif()
    endforeach()
    if(NOT def_text MATCHES "mpenc_create")
      message(FATAL_ERROR "no C interface exports found in ${export_map}")
    endif()
    set(def_file ${PROJECT_BINARY_DIR}/mpenc.def)
    file(CONFIGURE OUTPUT ${def_file} CONTENT "${def_text}")
    target_sources(mpenc PRIVATE ${def_file})
  endif()
  # Only system DLLs are imported: the compiler's runtime libraries (libgcc, libstdc++,
  # winpthread) are linked in. The PE image gets ASLR and DEP flags and no time stamp, so
  # that equal sources give an equal DLL.
  target_link_options(mpenc PRIVATE -static -static-libgcc -static-libstdc++
                      -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp
                      -Wl,--no-undefined)
endif()

# Programs that link the library's objects directly (the tests, mpenc_internal's users) call
# the two entry points without importing them from the DLL.
if(TARGET mpenc_internal)
  target_compile_definitions(mpenc_internal INTERFACE MPENC_STATIC)
endif()
if(TARGET mpenc_test_support)
  target_compile_definitions(mpenc_test_support PUBLIC MPENC_STATIC)
endif()
