# SPDX-License-Identifier: GPL-2.0-or-later
# Fails unless the module's dynamic symbol table defines exactly the eight obs_module_ exports.
# Usage: cmake -DNM=<nm> -DMODULE=<module file> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected obs_module_description obs_module_free_locale obs_module_get_string obs_module_load
             obs_module_set_locale obs_module_set_pointer obs_module_unload obs_module_ver)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports: ${found}\nexpected: ${expected}")
endif()
