# SPDX-License-Identifier: GPL-2.0-or-later
# GoogleTest for both builds, one way to register a suite with CTest, and the labels that pick a
# part of the tests (ctest -L LABEL):
#   unit    no libobs, no Wine, no display: the channel, block output, names, the tools' insides
#   libobs  the real libobs in-process or the host tool, under a (virtual) X display
#   wine    the Windows build under Wine
#   slow    takes seconds (by ctest's timings); the unit test preset leaves these out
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

# A test's labels: its own (AUDIO_RENDER_LABELS_<test>, also for one test of a suite), else its
# suite's (one label: the discovery passes one to all its tests), else those of the folder of
# tests/ it is added in. Under Wine every test is `wine`.
set(AUDIO_RENDER_FOLDER_LABELS_channel unit)
set(AUDIO_RENDER_FOLDER_LABELS_block_output unit)
set(AUDIO_RENDER_FOLDER_LABELS_module libobs)
set(AUDIO_RENDER_FOLDER_LABELS_reliability libobs)
set(AUDIO_RENDER_FOLDER_LABELS_tools unit)
set(AUDIO_RENDER_FOLDER_LABELS_sdk unit)
set(AUDIO_RENDER_FOLDER_LABELS_windows unit) # the checks of the DLL and ZIPs on the build machine
# No libobs in these: the channel between two processes, the module's export table.
set(AUDIO_RENDER_LABELS_reliability_producer_death_test unit)
set(AUDIO_RENDER_LABELS_module_exports unit)
# The producer examples play into the module in the host.
set(AUDIO_RENDER_LABELS_sdk_example_test libobs)
# The tools suite's tests that start the host (GoogleTest filter); the others run without it.
set(AUDIO_RENDER_LIBOBS_TESTS_tools_test "Demo.*:Install.*:ToolArgs.HostRejectsBadCommandLines")
# Three seconds or more in ctest's timings of the test command's runs.
set(AUDIO_RENDER_LABELS_reliability_churn_test.Churn.FiveHundredRoundsWhileProducersWrite libobs
    slow)
set(AUDIO_RENDER_LABELS_module_drift_test.Drift.OnKeepsTheDelayOfAFastProducerConstant libobs slow)
set(AUDIO_RENDER_LABELS_module_drift_test.Drift.OffLeavesStampsAndFramesAsTheyWere libobs slow)
set(AUDIO_RENDER_LABELS_module_mix_test.Mix.AudioReturnsAfterAPermanentStepBackOfOneSecond libobs
    slow)
set(AUDIO_RENDER_LABELS_tools_test.Demo.TheHostReceivesTheToneAndSaysSo libobs slow)
set(AUDIO_RENDER_LABELS_reliability_held_lock_test.HeldLock.TheSourceBacksOffAndPlaysOnceTheLockIsFree
    libobs slow)
foreach(careless WriteIndexCountedWithoutWrapIsRefused StampsThatNeverAdvanceLogFewLines
                 StampsInMicrosecondsLogFewLines ChannelCountsWithoutLayoutAreRefused
                 AlternatingTwoAndSevenChannelsPlaysTheStereoBlocks)
  set(AUDIO_RENDER_LABELS_reliability_careless_producer_test.CarelessProducer.${careless} libobs
      slow)
endforeach()
set(AUDIO_RENDER_LABELS_channel_close_race_test.CloseRace.NoProducerHoldsANamelessOrSharedChannel
    unit slow)
set(AUDIO_RENDER_LABELS_tools_test.Play.TheStatusLineSaysWhetherAReaderHoldsTheChannelAndTakesItsBlocks
    unit slow)
set(AUDIO_RENDER_LABELS_tools_test.Demo.ThePlayersStatusLineSeesTheHostsSourceConsuming libobs slow)
set(AUDIO_RENDER_SLOW_UNDER_WINE windows_tools_console channel_create_race_test
                                 channel_close_race_test)

# audio_render_test_labels(OUT NAME): the labels of test or suite NAME added in this folder.
function(audio_render_test_labels out name)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(DEFINED AUDIO_RENDER_LABELS_${name})
    set(${out} "${AUDIO_RENDER_LABELS_${name}}" PARENT_SCOPE)
  else()
    set(${out} "${AUDIO_RENDER_FOLDER_LABELS_${folder}}" PARENT_SCOPE)
  endif()
endfunction()

# Run once a folder is done: labels the tests it added with add_test itself, and, through a file
# ctest reads after the discovered tests, the single discovered tests that have labels of their
# own (the discovery gives all tests of a suite one label).
function(audio_render_label_folder_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(labels)
      continue()
    endif()
    get_test_property(${test} FIXTURES_REQUIRED fixtures)
    if(WIN32 AND "wine" IN_LIST fixtures)
      set(labels wine)
      if(test IN_LIST AUDIO_RENDER_SLOW_UNDER_WINE)
        list(APPEND labels slow)
      endif()
    else()
      audio_render_test_labels(labels ${test})
    endif()
    if(labels)
      set_tests_properties(${test} PROPERTIES LABELS "${labels}")
    endif()
  endforeach()

  get_property(suites DIRECTORY PROPERTY AUDIO_RENDER_DISCOVERED_SUITES)
  get_cmake_property(variables VARIABLES)
  set(script "")
  foreach(suite IN LISTS suites)
    foreach(variable IN LISTS variables)
      if(variable MATCHES "^AUDIO_RENDER_LABELS_(${suite}\\..+)$")
        string(APPEND script "set_tests_properties([==[${CMAKE_MATCH_1}]==] "
                             "PROPERTIES LABELS \"${${variable}}\")\n")
      endif()
    endforeach()
  endforeach()
  if(script)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/test_labels.cmake)
    file(WRITE ${file} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# audio_render_add_test(NAME SOURCES ... LIBS ... [FIXTURES ...]): a GoogleTest executable
# registered with CTest, its tests run after the given test fixtures are set up, labelled as above.
function(audio_render_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  get_property(labelling DIRECTORY PROPERTY AUDIO_RENDER_LABELLING SET)
  if(NOT labelling)
    set_property(DIRECTORY PROPERTY AUDIO_RENDER_LABELLING ON)
    cmake_language(DEFER CALL audio_render_label_folder_tests)
  endif()
  if(WIN32)
    # One test per program, labelled with the folder's other tests.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;${ARG_FIXTURES}" TIMEOUT 300
                         ENVIRONMENT "WINEPREFIX=${AUDIO_RENDER_WINEPREFIX}")
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY AUDIO_RENDER_DISCOVERED_SUITES ${name})
  set(properties "")
  if(ARG_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  set(discover ${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 30)
  audio_render_test_labels(labels ${name})
  set(libobs_tests "${AUDIO_RENDER_LIBOBS_TESTS_${name}}")
  if(libobs_tests)
    gtest_discover_tests(${discover} TEST_FILTER "${libobs_tests}"
                         PROPERTIES LABELS libobs ${properties})
    gtest_discover_tests(${discover} TEST_FILTER "-${libobs_tests}"
                         PROPERTIES LABELS ${labels} ${properties})
  else()
    gtest_discover_tests(${discover} PROPERTIES LABELS ${labels} ${properties})
  endif()
endfunction()
