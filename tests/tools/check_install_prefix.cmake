# SPDX-License-Identifier: GPL-2.0-or-later
# The per-user install's default prefix is the folder OBS Studio searches for each user's
# plug-ins, ${XDG_CONFIG_HOME:-$HOME/.config}/obs-studio/plugins: the project is configured
# afresh with each environment (without its tests and benchmarks, which a build may lack) and
# its cache read.
#   cmake -DSOURCE_DIR= -DWORK= -DGENERATOR= -P check_install_prefix.cmake
cmake_minimum_required(VERSION 3.25)
set(cases "set|${WORK}/config home|${WORK}/config home/obs-studio/plugins"
          "empty||${WORK}/home/.config/obs-studio/plugins")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 what)
  list(GET case 1 config_home)
  list(GET case 2 expected)
  set(build ${WORK}/${what})
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "HOME=${WORK}/home"
                          "XDG_CONFIG_HOME=${config_home}" ${CMAKE_COMMAND} -S ${SOURCE_DIR}
                          -B ${build} -G ${GENERATOR} -DAUDIO_RENDER_TESTS=OFF
                          -DAUDIO_RENDER_BENCH=OFF
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    list(APPEND failures "configuring with XDG_CONFIG_HOME ${what} failed:\n${log}")
    continue()
  endif()
  file(STRINGS ${build}/CMakeCache.txt prefix REGEX "^CMAKE_INSTALL_PREFIX:PATH=")
  if(NOT prefix STREQUAL "CMAKE_INSTALL_PREFIX:PATH=${expected}")
    list(APPEND failures "XDG_CONFIG_HOME ${what}: ${prefix}, expected ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "the per-user prefix follows XDG_CONFIG_HOME")
