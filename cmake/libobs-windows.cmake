# SPDX-License-Identifier: GPL-2.0-or-later
# libobs for the Windows cross build: target OBS::libobs, as Debian's CMake package gives it on
# Linux, so that the module links it the same way on both platforms.
#   - The headers are Debian's libobs headers. mingw does not search the host's /usr/include, and
#     must not (glibc's headers would shadow its own), so the build sees them, and the simde
#     headers they include, through a folder of links of their own.
#   - util/threading.h includes a Windows header that Debian does not ship; an empty stand-in of
#     our own (libobs-windows/include) takes its place.
#   - The import library for obs.dll is made at build time from obs-imports.def, the list of
#     the libobs functions the module calls.
include_guard(GLOBAL)

find_path(LIBOBS_WINDOWS_INCLUDE_DIR obs-module.h PATHS /usr/include PATH_SUFFIXES obs
          NO_CMAKE_FIND_ROOT_PATH REQUIRED DOC "Folder of libobs's headers (obs-module.h)")
find_path(LIBOBS_WINDOWS_SIMDE_DIR simde/x86/sse2.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED DOC "Folder that holds simde/ (the headers libobs includes for SSE)")
find_program(LIBOBS_WINDOWS_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)

set(_libobs_win_dir ${CMAKE_BINARY_DIR}/libobs-windows)
file(MAKE_DIRECTORY ${_libobs_win_dir}/include)
file(CREATE_LINK ${LIBOBS_WINDOWS_INCLUDE_DIR} ${_libobs_win_dir}/include/obs SYMBOLIC)
file(CREATE_LINK ${LIBOBS_WINDOWS_SIMDE_DIR}/simde ${_libobs_win_dir}/include/simde SYMBOLIC)

set(LIBOBS_WINDOWS_IMPORTS_DEF ${CMAKE_CURRENT_LIST_DIR}/obs-imports.def CACHE INTERNAL
    "The libobs functions the module calls")
set(_libobs_win_implib ${_libobs_win_dir}/libobs.dll.a)
add_custom_command(
  OUTPUT ${_libobs_win_implib}
  COMMAND ${LIBOBS_WINDOWS_DLLTOOL} --input-def ${LIBOBS_WINDOWS_IMPORTS_DEF} --dllname obs.dll
          --output-lib ${_libobs_win_implib}
  DEPENDS ${LIBOBS_WINDOWS_IMPORTS_DEF}
  COMMENT "Making the import library for obs.dll"
  VERBATIM)
add_custom_target(libobs_import_library DEPENDS ${_libobs_win_implib})

# Imported, as Debian's target is: its headers count as system headers (they are not -Wpedantic
# clean, and their warnings are not the module's), and it can be used from every directory.
add_library(OBS::libobs INTERFACE IMPORTED GLOBAL)
set_target_properties(
  OBS::libobs PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                         "${_libobs_win_dir}/include/obs;${_libobs_win_dir}/include;${CMAKE_CURRENT_LIST_DIR}/libobs-windows/include"
                         INTERFACE_LINK_LIBRARIES ${_libobs_win_implib})
add_dependencies(OBS::libobs libobs_import_library)
