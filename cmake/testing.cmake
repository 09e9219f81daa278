# GoogleTest for both builds, and one way to register a suite with CTest.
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
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
                       ENVIRONMENT "WINEPREFIX=${AUDIO_RENDER_WINEPREFIX}")
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine
                       ENVIRONMENT "WINEPREFIX=${AUDIO_RENDER_WINEPREFIX}")
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# audio_render_add_test(NAME SOURCES ... LIBS ... [FIXTURES ...]): a GoogleTest executable
# registered with CTest, its tests run after the given test fixtures are set up.
function(audio_render_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;${ARG_FIXTURES}" TIMEOUT 300
                         ENVIRONMENT "WINEPREFIX=${AUDIO_RENDER_WINEPREFIX}")
  elseif(ARG_FIXTURES)
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 30
                         PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 30)
  endif()
endfunction()
