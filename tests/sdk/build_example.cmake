# SPDX-License-Identifier: GPL-2.0-or-later
# The SDK as a producer's developer gets it, then the example built against it as a project of
# its own. Linux: `cmake --install --component sdk` into a prefix, the example found there with
# find_package, and once more compiled by hand with pkg-config's flags. Windows: the SDK ZIP as
# cpack makes it, unpacked, the example from the ZIP cross-built against its libraries and
# against its sources. Nothing from the project's tree is on any path.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK= -DGENERATOR= [-DTOOLCHAIN=] [-DCC=] -P build_example.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(sdk ${WORK}/sdk)
set(warnings "-Wall -Wextra -Wpedantic -Werror")
if(TOOLCHAIN)
  get_filename_component(cmake_bin ${CMAKE_COMMAND} DIRECTORY)
  run(${cmake_bin}/cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/package)
  file(GLOB zip ${WORK}/package/audio_shm_producer-sdk-*-windows-x64.zip)
  file(MAKE_DIRECTORY ${sdk})
  run(${CMAKE_COMMAND} -E chdir ${sdk} ${CMAKE_COMMAND} -E tar xf ${zip})
  set(example ${sdk}/examples/tone_producer)
  # A cross toolchain confines the package search to its own root: name the package's folder.
  set(find_sdk -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
               -Daudio_shm_producer_DIR=${sdk}/lib/cmake/audio_shm_producer)
else()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component sdk --prefix ${sdk})
  set(example ${SOURCE_DIR}/examples/tone_producer)
  set(find_sdk -DCMAKE_PREFIX_PATH=${sdk})
endif()

# The SDK's licence: its text beside it, and named by its CMake package and its .pc.
if(TOOLCHAIN)
  set(licence ${sdk}/LICENSE-MIT)
else()
  set(licence ${sdk}/share/doc/audio_shm_producer/LICENSE-MIT)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${licence} ${SOURCE_DIR}/LICENSE-MIT
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "the SDK carries no LICENSE-MIT (${licence})")
endif()
file(READ ${sdk}/lib/pkgconfig/audio_shm_producer.pc pc)
file(READ ${sdk}/lib/cmake/audio_shm_producer/audio_shm_producerConfig.cmake config)
if(NOT pc MATCHES "\nLicense: MIT\n" OR NOT config MATCHES "audio_shm_producer_LICENSE \"MIT\"")
  message(FATAL_ERROR "the SDK's .pc or CMake package does not name its licence")
endif()

# Self-contained: no installed text names a place in the project's tree.
file(GLOB_RECURSE texts ${sdk}/include/* ${sdk}/lib/cmake/* ${sdk}/lib/pkgconfig/* ${sdk}/src/*)
foreach(text ${texts})
  file(READ ${text} content)
  string(FIND "${content}" "${SOURCE_DIR}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${text} names the project's tree (${SOURCE_DIR})")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${example} -B ${WORK}/example -G ${GENERATOR} ${find_sdk}
    "-DCMAKE_C_FLAGS=${warnings}")
run(${CMAKE_COMMAND} --build ${WORK}/example)

if(TOOLCHAIN)
  run(${CMAKE_COMMAND} -S ${example} -B ${WORK}/example-from-sources -G ${GENERATOR}
      -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DAUDIO_SHM_PRODUCER_SOURCES=${sdk}/src
      "-DCMAKE_C_FLAGS=${warnings}" "-DCMAKE_CXX_FLAGS=${warnings}")
  run(${CMAKE_COMMAND} --build ${WORK}/example-from-sources)
else()
  set(ENV{PKG_CONFIG_PATH} ${sdk}/lib/pkgconfig)
  execute_process(COMMAND pkg-config --cflags --libs audio_shm_producer RESULT_VARIABLE rc
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find audio_shm_producer in ${sdk}/lib/pkgconfig")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(warnings UNIX_COMMAND "${warnings}")
  file(MAKE_DIRECTORY ${WORK}/example-pkg-config)
  run(${CC} -std=c11 ${warnings} -o ${WORK}/example-pkg-config/tone_producer
      ${example}/tone_producer.c ${flags} -lm)
endif()
message(STATUS "the example built against the SDK in ${sdk}")
