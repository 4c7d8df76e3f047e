# Compares the dynamic symbols libmpenc.so defines with the two five-slot entry points and the
# functions mpenc.h declares. Run as: cmake -DLIBRARY=... -DHEADER=... -P CheckExports.cmake
execute_process(COMMAND nm -D --defined-only ${LIBRARY} RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed: ${err}")
endif()
string(REGEX MATCHALL "[ \t][TtWwDdBbRrVviI][ \t]+[A-Za-z_][A-Za-z0-9_@.]*" lines "${out}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*[ \t]([A-Za-z_][A-Za-z0-9_@.]*)$" "\\1" name "${line}")
  list(APPEND exported ${name})
endforeach()
# nm lists the version node the export map names, if any, as an absolute symbol.
list(FILTER exported EXCLUDE REGEX "^(_init|_fini)$")
list(SORT exported)

file(READ ${HEADER} header)
string(REGEX MATCHALL "MPENC_C_CALL (mpenc_[a-z0-9_]+)\\(" calls "${header}")
set(expected CreateMpEncoder GetInterfaceVersion)
foreach(call IN LISTS calls)
  string(REGEX REPLACE "MPENC_C_CALL (mpenc_[a-z0-9_]+)\\(" "\\1" name "${call}")
  list(APPEND expected ${name})
endforeach()
list(SORT expected)

if(NOT "${exported}" STREQUAL "${expected}")
  message(FATAL_ERROR "libmpenc.so exports [${exported}]\nexpected [${expected}]")
endif()
message(STATUS "exports: ${exported}")
