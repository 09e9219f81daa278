# SPDX-License-Identifier: GPL-2.0-or-later
# find_package(libobs) in the Windows cross build: the toolchain file points libobs_DIR here.
include(${CMAKE_CURRENT_LIST_DIR}/../libobs-windows.cmake)
