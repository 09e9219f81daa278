# SPDX-License-Identifier: GPL-2.0-or-later
# The real libobs for Windows that the Windows hosts (the test suites, the demo's host, the
# benchmark) run the module in: obs.dll and its DLLs from the cache that scripts/install-deps
# fills (the npm package noobs), never from the source tree.
#
#   AUDIO_RENDER_WINDOWS_LIBOBS_FOUND  whether the cache holds a checked copy
#   AUDIO_RENDER_WINDOWS_OBS_DEF       the names of obs.dll's export table, one a line (a .def)
#   OBS::libobs_host                   Debian's libobs headers with an import library made from
#                                      obs.dll's own export table (every function libobs has; the
#                                      module keeps linking only the functions of obs-imports.def)
#   AUDIO_RENDER_OBS_FOLDER            a program folder laid out like the host's installation:
#     bin/64bit/          obs.dll, its DLLs, libobs-opengl.dll, and the host programs
#     data/libobs/        libobs's effects
#     ProgramData/        the module ZIP unpacked (cmake --install) as into %ProgramData%:
#                         obs-studio/plugins/MODULE/bin/64bit/MODULE.dll and .../data/
#   AUDIO_RENDER_OBS_MODULE_FILE, AUDIO_RENDER_OBS_MODULE_DATA  the module's DLL and data folder
#                         there, relative to bin/64bit (the hosts' working folder)
#   audio_render_obs_folder(TARGET...)  puts programs into bin/64bit and builds the folder with them
include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/cache-folder.cmake)
set(AUDIO_RENDER_WINDOWS_LIBOBS_DIR ${AUDIO_RENDER_CACHE_DIR}/windows-libobs/noobs-0.0.184
    CACHE PATH "The Windows libobs that scripts/install-deps unpacks (bin/obs.dll, data/libobs)")

if(NOT EXISTS ${AUDIO_RENDER_WINDOWS_LIBOBS_DIR}/verified
   OR NOT EXISTS ${AUDIO_RENDER_WINDOWS_LIBOBS_DIR}/bin/obs.dll)
  set(AUDIO_RENDER_WINDOWS_LIBOBS_FOUND OFF)
  message(WARNING "No Windows libobs in ${AUDIO_RENDER_WINDOWS_LIBOBS_DIR}: run "
                  "scripts/install-deps (the suites that need it fail until then)")
  return()
endif()
set(AUDIO_RENDER_WINDOWS_LIBOBS_FOUND ON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${AUDIO_RENDER_WINDOWS_LIBOBS_DIR}/verified)

# The import library: every name in obs.dll's export table.
set(_host_dir ${CMAKE_BINARY_DIR}/libobs-windows)
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${AUDIO_RENDER_WINDOWS_LIBOBS_DIR}/bin/obs.dll
                OUTPUT_VARIABLE _pe RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot read the export table of the Windows obs.dll")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" _exports "${_pe}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*" _entries "${CMAKE_MATCH_1}")
set(_def "LIBRARY obs.dll\nEXPORTS\n")
foreach(_entry IN LISTS _entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" _name "${_entry}")
  string(APPEND _def "${_name}\n")
endforeach()
list(LENGTH _entries _count)
if(_count LESS 1000)
  message(FATAL_ERROR "the Windows obs.dll exports only ${_count} names")
endif()
file(WRITE ${_host_dir}/obs-host.def "${_def}")
set(AUDIO_RENDER_WINDOWS_OBS_DEF ${_host_dir}/obs-host.def)
set(_host_implib ${_host_dir}/libobs-host.dll.a)
add_custom_command(
  OUTPUT ${_host_implib}
  COMMAND ${LIBOBS_WINDOWS_DLLTOOL} --input-def ${_host_dir}/obs-host.def --dllname obs.dll
          --output-lib ${_host_implib}
  DEPENDS ${_host_dir}/obs-host.def
  COMMENT "Making the import library for the Windows obs.dll from its export table"
  VERBATIM)
add_custom_target(libobs_host_import_library DEPENDS ${_host_implib})
get_target_property(_obs_includes OBS::libobs INTERFACE_INCLUDE_DIRECTORIES)
add_library(OBS::libobs_host INTERFACE IMPORTED GLOBAL)
set_target_properties(OBS::libobs_host PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_obs_includes}"
                                                  INTERFACE_LINK_LIBRARIES ${_host_implib})
add_dependencies(OBS::libobs_host libobs_host_import_library)

# The program folder.
set(AUDIO_RENDER_OBS_FOLDER ${CMAKE_BINARY_DIR}/obs-windows)
set(AUDIO_RENDER_OBS_BIN ${AUDIO_RENDER_OBS_FOLDER}/bin/64bit)
set(_plugin ../../ProgramData/${AUDIO_RENDER_WINDOWS_PLUGIN_DIR})
set(AUDIO_RENDER_OBS_MODULE_FILE ${_plugin}/bin/64bit/${AUDIO_RENDER_MODULE}.dll)
set(AUDIO_RENDER_OBS_MODULE_DATA ${_plugin}/data)
file(GLOB _libobs_files ${AUDIO_RENDER_WINDOWS_LIBOBS_DIR}/bin/*.dll)
set(_copies "")
foreach(_file IN LISTS _libobs_files)
  get_filename_component(_name ${_file} NAME)
  add_custom_command(OUTPUT ${AUDIO_RENDER_OBS_BIN}/${_name}
                     COMMAND ${CMAKE_COMMAND} -E copy ${_file} ${AUDIO_RENDER_OBS_BIN}/${_name}
                     DEPENDS ${_file} VERBATIM)
  list(APPEND _copies ${AUDIO_RENDER_OBS_BIN}/${_name})
endforeach()
set(_effects_stamp ${AUDIO_RENDER_OBS_FOLDER}/data/libobs.stamp)
add_custom_command(
  OUTPUT ${_effects_stamp}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${AUDIO_RENDER_WINDOWS_LIBOBS_DIR}/data/libobs
          ${AUDIO_RENDER_OBS_FOLDER}/data/libobs
  COMMAND ${CMAKE_COMMAND} -E touch ${_effects_stamp}
  DEPENDS ${AUDIO_RENDER_WINDOWS_LIBOBS_DIR}/verified VERBATIM)
add_custom_target(windows_obs_folder ALL DEPENDS ${_copies} ${_effects_stamp})

# audio_render_obs_folder(TARGET...): the programs are built into bin/64bit, beside obs.dll, and
# the folder (the module installed from its ZIP's component) comes with them.
function(audio_render_obs_folder)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${AUDIO_RENDER_OBS_BIN})
    add_dependencies(${target} windows_obs_folder)
    if(TARGET windows_obs_module)
      add_dependencies(${target} windows_obs_module)
    endif()
  endforeach()
endfunction()

# The module as its ZIP lays it out, installed into the folder whenever it is built.
set(_module_stamp ${AUDIO_RENDER_OBS_FOLDER}/module.stamp)
add_custom_command(
  OUTPUT ${_module_stamp}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component module --prefix
          ${AUDIO_RENDER_OBS_FOLDER}/ProgramData
  COMMAND ${CMAKE_COMMAND} -E touch ${_module_stamp}
  DEPENDS ${AUDIO_RENDER_MODULE} ${AUDIO_RENDER_MODULE_DATA_DIR}/locale/en-US.ini
  COMMENT "Installing the module into the Windows program folder"
  VERBATIM)
add_custom_target(windows_obs_module DEPENDS ${_module_stamp})
