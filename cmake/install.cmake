# SPDX-License-Identifier: GPL-2.0-or-later
# `cmake --install` into a host's plug-in folders, and the Windows ZIP package (`cpack`). MODULE
# is the module's name (AUDIO_RENDER_MODULE).
#
# Linux, AUDIO_RENDER_INSTALL_LAYOUT=user (default): the per-user folder the host searches,
#   PREFIX/MODULE/bin/64bit/MODULE.so
#   PREFIX/MODULE/data/locale/en-US.ini
# with PREFIX ${XDG_CONFIG_HOME:-~/.config}/obs-studio/plugins unless a prefix is given: the
# per-user folder OBS Studio searches, which follows XDG_CONFIG_HOME. It is taken from the
# environment of the first configure (the cache keeps it); `cmake --install --prefix` overrides.
# Linux, AUDIO_RENDER_INSTALL_LAYOUT=system: a system prefix such as /usr,
#   PREFIX/lib/<multiarch>/obs-plugins/MODULE.so
#   PREFIX/share/obs/obs-plugins/MODULE/locale/en-US.ini
#   PREFIX/bin/audio-shm-play, audio-shm-inspect
# Windows: obs-studio/plugins/MODULE/bin/64bit/MODULE.dll and
#   obs-studio/plugins/MODULE/data/locale/en-US.ini, the layout of the plug-in folder that OBS 28
#   and later search in %ProgramData%, packed by `cpack` as a ZIP to unpack there; and
#   audio-shm-play.exe, audio-shm-inspect.exe and README.txt in a ZIP of their own,
#   audio-render-tools-VERSION-windows-x64.zip.
# Each package carries its licence texts: the module is GPL-2.0-or-later with the MIT channel
# library inside (LICENSE, LICENSE-MIT), the tools the same with CLI11's notice (BSD-3-Clause,
# LICENSE-CLI11); on Linux in PREFIX/MODULE/ (user) or PREFIX/share/doc/MODULE/ (system), in the
# module's ZIP in obs-studio/plugins/MODULE/, in the tools' ZIP at its top.
# The producer SDK has an install component and a ZIP of its own (sdk.cmake); the rules here are
# the components "module" and (Windows) "tools".
include(${CMAKE_CURRENT_LIST_DIR}/sdk.cmake)
if(NOT TARGET ${AUDIO_RENDER_MODULE})
  return()
endif()

set(module_data ${AUDIO_RENDER_MODULE_DATA_DIR}/)
set(module_licences ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/LICENSE-MIT)
find_file(cli11_copyright copyright PATHS /usr/share/doc/libcli11-dev NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)

if(WIN32)
  set(plugin_dir ${AUDIO_RENDER_WINDOWS_PLUGIN_DIR})
  install(TARGETS ${AUDIO_RENDER_MODULE} LIBRARY DESTINATION ${plugin_dir}/bin/64bit COMPONENT module
                                         RUNTIME DESTINATION ${plugin_dir}/bin/64bit COMPONENT module)
  install(DIRECTORY ${module_data} DESTINATION ${plugin_dir}/data COMPONENT module)
  install(FILES ${module_licences} DESTINATION ${plugin_dir} COMPONENT module)
  set(CPACK_COMPONENTS_ALL module sdk)
  if(TARGET audio-shm-play)
    install(TARGETS audio-shm-play audio-shm-inspect RUNTIME DESTINATION . COMPONENT tools)
    install(FILES ${module_licences} DESTINATION . COMPONENT tools)
    install(FILES ${cli11_copyright} DESTINATION . RENAME LICENSE-CLI11 COMPONENT tools)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/README-windows.txt DESTINATION . RENAME README.txt
            COMPONENT tools)
    list(APPEND CPACK_COMPONENTS_ALL tools)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME ${AUDIO_RENDER_MODULE})
  set(CPACK_PACKAGE_FILE_NAME ${AUDIO_RENDER_MODULE}-${PROJECT_VERSION}-windows-x64)
  # One ZIP per component: the module for the host's folder, the SDK for producers' developers,
  # the tools to unpack anywhere.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_MODULE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
  set(CPACK_ARCHIVE_SDK_FILE_NAME audio_shm_producer-sdk-${PROJECT_VERSION}-windows-x64)
  set(CPACK_ARCHIVE_TOOLS_FILE_NAME audio-render-tools-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

set(AUDIO_RENDER_INSTALL_LAYOUT user CACHE STRING
    "Linux install layout: user (XDG_CONFIG_HOME/obs-studio/plugins) or system (lib/obs-plugins)")
set_property(CACHE AUDIO_RENDER_INSTALL_LAYOUT PROPERTY STRINGS user system)

if(AUDIO_RENDER_INSTALL_LAYOUT STREQUAL "user")
  # As the XDG base directories have it: an unset or empty XDG_CONFIG_HOME means ~/.config.
  set(config_home "$ENV{XDG_CONFIG_HOME}")
  if(config_home STREQUAL "" AND DEFINED ENV{HOME})
    set(config_home "$ENV{HOME}/.config")
  endif()
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND NOT config_home STREQUAL "")
    set(CMAKE_INSTALL_PREFIX ${config_home}/obs-studio/plugins CACHE PATH "" FORCE)
  endif()
  install(TARGETS ${AUDIO_RENDER_MODULE} LIBRARY DESTINATION ${AUDIO_RENDER_MODULE}/bin/64bit
                                         COMPONENT module)
  install(DIRECTORY ${module_data} DESTINATION ${AUDIO_RENDER_MODULE}/data COMPONENT module)
  install(FILES ${module_licences} DESTINATION ${AUDIO_RENDER_MODULE} COMPONENT module)
elseif(AUDIO_RENDER_INSTALL_LAYOUT STREQUAL "system")
  include(GNUInstallDirs)
  # Debian's libobs searches PREFIX/lib/<multiarch>/obs-plugins, whatever the prefix.
  set(plugin_dir lib)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(plugin_dir lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  install(TARGETS ${AUDIO_RENDER_MODULE} LIBRARY DESTINATION ${plugin_dir}/obs-plugins
                                         COMPONENT module)
  install(DIRECTORY ${module_data}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/obs/obs-plugins/${AUDIO_RENDER_MODULE}
          COMPONENT module)
  install(FILES ${module_licences} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${AUDIO_RENDER_MODULE}
          COMPONENT module)
  foreach(tool audio-shm-play audio-shm-inspect)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT module)
      set(tools_installed TRUE)
    endif()
  endforeach()
  if(tools_installed)
    install(FILES ${cli11_copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${AUDIO_RENDER_MODULE}
            RENAME LICENSE-CLI11 COMPONENT module)
  endif()
else()
  message(FATAL_ERROR "AUDIO_RENDER_INSTALL_LAYOUT must be user or system, not "
                      "'${AUDIO_RENDER_INSTALL_LAYOUT}'")
endif()
