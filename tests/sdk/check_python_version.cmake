# SPDX-License-Identifier: GPL-2.0-or-later
# The Python producer is released with the project: its package version is the project's.
#   cmake -DPYPROJECT= -DVERSION= -P check_python_version.cmake
file(STRINGS ${PYPROJECT} lines REGEX "^version *= *\"[^\"]*\"")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${PYPROJECT}: expected one version line, found ${count}")
endif()
string(REGEX REPLACE "^version *= *\"([^\"]*)\".*" "\\1" python_version "${lines}")
if(NOT python_version STREQUAL VERSION)
  message(FATAL_ERROR "the Python package is version ${python_version}, the project ${VERSION}")
endif()
message(STATUS "the Python package and the project are both version ${VERSION}")
