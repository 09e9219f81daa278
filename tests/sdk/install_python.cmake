# SPDX-License-Identifier: GPL-2.0-or-later
# `pip install` of the Python producer, from a copy of its folder (pip builds in place) into a
# target folder of the build tree, offline: the build backend must be present already.
#   cmake -DPYTHON= -DSOURCE= -DWORK= -P install_python.cmake
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK}/source)
execute_process(
  COMMAND ${PYTHON} -m pip install --no-build-isolation --no-index --no-deps --no-cache-dir
          --disable-pip-version-check --target ${WORK}/site ${WORK}/source
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/site/audio_shm_producer.py)
  message(FATAL_ERROR "pip install failed (${rc}):\n${out}")
endif()
