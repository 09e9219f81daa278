# SPDX-License-Identifier: GPL-2.0-or-later
# GoogleTest for both builds, one way to register a suite with CTest, and the labels that pick a
# part of the tests (ctest -L LABEL):
#   unit    no libobs, no Wine, no display: the channel, block output, names, the tools' insides
#   libobs  the real libobs in-process or the host tool, under a (virtual) X display
#   wine    the Windows build under Wine
#   obs_studio  the real OBS Studio application, headless, driven over obs-websocket
#   slow    takes seconds (by ctest's timings); the unit test preset leaves these out
# Each test's labels are given where the test is added, beside it.
if(NOT AUDIO_RENDER_TESTS AND NOT AUDIO_RENDER_BENCH)
  return()
endif()
enable_testing()

if(WIN32)
  # Debian ships GoogleTest's sources; build them with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Its own CMakeLists provides the GTest:: aliases.

  # Every Windows suite runs under Wine, sharing one private prefix and one persistent
  # wineserver (started by the fixture below) so that a suite does not pay Wine's start-up.
  set(AUDIO_RENDER_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run)
  add_test(NAME wine_start COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run --start)
  add_test(NAME wine_stop COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run --stop)
  # A fresh prefix takes a few seconds to make; the limits only catch a hang.
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300 LABELS "wine;slow"
                       ENVIRONMENT "WINEPREFIX=${AUDIO_RENDER_WINEPREFIX}")
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine
                       ENVIRONMENT "WINEPREFIX=${AUDIO_RENDER_WINEPREFIX}")
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# audio_render_add_test(NAME SOURCES ... LIBS ... LABELS ... [WINE_LABELS ...] [FIXTURES ...]
#                       [PRIVATE_SHM]):
# a GoogleTest executable registered with CTest, its tests run after the given test fixtures are
# set up. Every test of the program gets LABELS; under Wine (the Windows build) WINE_LABELS, or
# `wine` when none are given. A case that needs another label goes into a program of its own.
# PRIVATE_SHM: on Linux each test runs with a /dev/shm of its own (cmake/private-shm), for the
# programs that list the machine's live channels and must find their own among them.
function(audio_render_add_test name)
  cmake_parse_arguments(ARG "PRIVATE_SHM" "" "SOURCES;LIBS;LABELS;WINE_LABELS;FIXTURES" ${ARGN})
  if(NOT ARG_LABELS)
    message(FATAL_ERROR "audio_render_add_test(${name}): LABELS are required")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(WIN32)
    # One test per program.
    if(NOT ARG_WINE_LABELS)
      set(ARG_WINE_LABELS wine)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;${ARG_FIXTURES}" TIMEOUT 300
                         LABELS "${ARG_WINE_LABELS}"
                         ENVIRONMENT "WINEPREFIX=${AUDIO_RENDER_WINEPREFIX}")
    return()
  endif()
  if(ARG_PRIVATE_SHM)
    # GoogleTest's discovery runs the program, and each of its tests, through the emulator.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                                             ${PROJECT_SOURCE_DIR}/cmake/private-shm)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 30)
  # The discovery passes each property value as one word, so a list of labels cannot go through
  # it: ctest reads this file after the discovered tests, whose names it lists in ${name}_TESTS.
  set(properties "LABELS [==[${ARG_LABELS}]==]")
  if(ARG_FIXTURES)
    string(APPEND properties " FIXTURES_REQUIRED [==[${ARG_FIXTURES}]==]")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${file} "if(${name}_TESTS)\n"
                     "  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\n"
                     "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
