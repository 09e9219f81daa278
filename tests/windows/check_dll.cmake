# Checks the Windows module DLL's tables: it is a 64-bit PE, it exports exactly the eight
# obs_module_ functions, it needs no DLL beyond obs.dll and Windows's own (the C and C++ runtimes
# are linked in), and every function it takes from obs.dll, like every name of the import list,
# is one that libobs really exports (Debian's libobs.so, the same sources as obs.dll).
# Usage: cmake -DOBJDUMP=<objdump> -DNM=<host nm> -DLIBOBS=<libobs.so> -DIMPORTS_DEF=<def>
#              -DDLL=<dll> -P check_dll.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var OBJDUMP NM LIBOBS IMPORTS_DEF DLL)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE pe RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
set(failures "")
if(NOT pe MATCHES "file format pei-x86-64")
  list(APPEND failures "not a 64-bit Windows DLL")
endif()

# Walk objdump's report line by line: export names follow "[Ordinal/Name Pointer] Table", the
# names taken from a DLL follow its "DLL Name:" line; an empty line ends either list.
string(REPLACE ";" "\\;" pe "${pe}")
string(REPLACE "\n" ";" pe_lines "${pe}")
set(section "")
set(exports "")
set(dlls "")
set(obs_functions "")
foreach(line IN LISTS pe_lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section exports)
  elseif(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND dlls ${dll})
    set(section "imports:${dll}")
  elseif(line STREQUAL "")
    set(section "")
  elseif(section STREQUAL "exports" AND line MATCHES "\\] ([A-Za-z_][A-Za-z0-9_@]*)$")
    list(APPEND exports ${CMAKE_MATCH_1})
  elseif(section STREQUAL "imports:obs.dll" AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+  ([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND obs_functions ${CMAKE_MATCH_1})
  endif()
endforeach()

list(SORT exports)
set(expected obs_module_description obs_module_free_locale obs_module_get_string obs_module_load
             obs_module_set_locale obs_module_set_pointer obs_module_unload obs_module_ver)
if(NOT exports STREQUAL expected)
  list(APPEND failures "exports: ${exports}; expected: ${expected}")
endif()

set(system_dlls kernel32.dll msvcrt.dll ucrtbase.dll ntdll.dll advapi32.dll user32.dll
                ws2_32.dll bcrypt.dll ole32.dll shell32.dll)
foreach(dll IN LISTS dlls)
  if(NOT dll STREQUAL "obs.dll" AND NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
    list(APPEND failures "imports from ${dll}, which a host does not ship")
  endif()
endforeach()
if(NOT obs_functions)
  list(APPEND failures "takes no function from obs.dll")
endif()

file(STRINGS ${IMPORTS_DEF} def_lines REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
list(REMOVE_ITEM def_lines EXPORTS)

execute_process(COMMAND ${NM} -D --defined-only ${LIBOBS} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBOBS} failed")
endif()
string(REGEX MATCHALL "\n[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_]*" libobs_functions "\n${nm_out}")
list(TRANSFORM libobs_functions REPLACE ".* " "")

foreach(name IN LISTS obs_functions def_lines)
  if(NOT name IN_LIST libobs_functions)
    list(APPEND failures "${name} is not a function that libobs exports")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(LENGTH exports export_count)
list(LENGTH obs_functions obs_count)
message(STATUS "${export_count} exports; ${obs_count} functions from obs.dll, all in ${LIBOBS}")
