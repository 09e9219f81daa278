# SPDX-License-Identifier: GPL-2.0-or-later
# Packs the Windows ZIPs (cpack) into a fresh folder and checks that they hold what the README
# says: the module's ZIP in the host's folder layout with its licence texts, the tools' ZIP with
# the two programs, their README.txt and licence texts. The programs, like the module, need no DLL that Windows does not have.
# Usage: cmake -DBUILD_DIR=<build dir> -DCPACK=<cpack> -DOBJDUMP=<objdump> -DVERSION=<x.y.z>
#              -P check_zips.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR CPACK OBJDUMP VERSION)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/system_dlls.cmake)

set(out ${BUILD_DIR}/zip-check)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -B ${out} WORKING_DIRECTORY ${BUILD_DIR} OUTPUT_VARIABLE log
                ERROR_VARIABLE log RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()

set(failures "")
set(module_zip ${MODULE}-${VERSION}-windows-x64.zip)
set(tools_zip audio-render-tools-${VERSION}-windows-x64.zip)
# The module's ZIP unpacks into %ProgramData%, the plug-in folder of OBS 28 and later.
set(plugin obs-studio/plugins/${MODULE})
set(module_files ${plugin}/LICENSE ${plugin}/LICENSE-MIT ${plugin}/bin/64bit/${MODULE}.dll)
foreach(locale de-DE en-US es-ES fr-FR ja-JP pt-BR ru-RU zh-CN)
  list(APPEND module_files ${plugin}/data/locale/${locale}.ini)
endforeach()
set(tools_files LICENSE LICENSE-CLI11 LICENSE-MIT README.txt audio-shm-inspect.exe
                audio-shm-play.exe)
foreach(kind module tools)
  set(zip ${out}/${${kind}_zip})
  if(NOT EXISTS ${zip})
    list(APPEND failures "no ${${kind}_zip}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing)
  string(REPLACE "\n" ";" entries "${listing}")
  list(FILTER entries EXCLUDE REGEX "/$|^$") # folders
  list(SORT entries)
  if(NOT entries STREQUAL "${${kind}_files}")
    list(APPEND failures "${${kind}_zip} holds: ${entries}; expected: ${${kind}_files}")
  endif()
endforeach()

# The programs as packed (stripped): what they import.
set(unpacked ${out}/tools)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${out}/${tools_zip} WORKING_DIRECTORY ${unpacked})
foreach(exe audio-shm-play.exe audio-shm-inspect.exe)
  execute_process(COMMAND ${OBJDUMP} -p ${unpacked}/${exe} OUTPUT_VARIABLE pe RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT pe MATCHES "file format pei-x86-64")
    list(APPEND failures "${exe} is not a 64-bit Windows program")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${pe}")
  foreach(line IN LISTS names)
    string(REGEX REPLACE "DLL Name: " "" dll "${line}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
      list(APPEND failures "${exe} imports from ${dll}, which is not shipped beside it")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${out})
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Windows ZIPs:\n  ${text}")
endif()
message(STATUS "${module_zip} and ${tools_zip} hold what the README says")
