# `cmake --install` into a host's plug-in folders, and the Windows ZIP package (`cpack`).
#
# Linux, AUDIO_RENDER_INSTALL_LAYOUT=user (default): the per-user folder the host searches,
#   PREFIX/plugin_qz_audio_render/bin/64bit/plugin_qz_audio_render.so
#   PREFIX/plugin_qz_audio_render/data/locale/en-US.ini
# with PREFIX ~/.config/obs-studio/plugins unless a prefix is given.
# Linux, AUDIO_RENDER_INSTALL_LAYOUT=system: a system prefix such as /usr,
#   PREFIX/lib/<multiarch>/obs-plugins/plugin_qz_audio_render.so
#   PREFIX/share/obs/obs-plugins/plugin_qz_audio_render/locale/en-US.ini
#   PREFIX/bin/audio-shm-play, audio-shm-inspect
# Windows: obs-plugins/64bit/plugin_qz_audio_render.dll and
#   data/obs-plugins/plugin_qz_audio_render/locale/en-US.ini, the layout of the host's folder,
#   packed by `cpack` as a ZIP to unpack there; and audio-shm-play.exe, audio-shm-inspect.exe
#   and README.txt in a ZIP of their own, audio-render-tools-VERSION-windows-x64.zip.
# The producer SDK has an install component and a ZIP of its own (sdk.cmake); the rules here are
# the components "module" and (Windows) "tools".
include(${CMAKE_CURRENT_LIST_DIR}/sdk.cmake)
if(NOT TARGET plugin_qz_audio_render)
  return()
endif()

set(module_data ${PROJECT_SOURCE_DIR}/plugin_qz_audio_render/data/)

if(WIN32)
  install(TARGETS plugin_qz_audio_render LIBRARY DESTINATION obs-plugins/64bit COMPONENT module
                                         RUNTIME DESTINATION obs-plugins/64bit COMPONENT module)
  install(DIRECTORY ${module_data} DESTINATION data/obs-plugins/plugin_qz_audio_render
          COMPONENT module)
  set(CPACK_COMPONENTS_ALL module sdk)
  if(TARGET audio-shm-play)
    install(TARGETS audio-shm-play audio-shm-inspect RUNTIME DESTINATION . COMPONENT tools)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/README-windows.txt DESTINATION . RENAME README.txt
            COMPONENT tools)
    list(APPEND CPACK_COMPONENTS_ALL tools)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME plugin_qz_audio_render)
  set(CPACK_PACKAGE_FILE_NAME plugin_qz_audio_render-${PROJECT_VERSION}-windows-x64)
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
    "Linux install layout: user (~/.config/obs-studio/plugins) or system (lib/obs-plugins)")
set_property(CACHE AUDIO_RENDER_INSTALL_LAYOUT PROPERTY STRINGS user system)

if(AUDIO_RENDER_INSTALL_LAYOUT STREQUAL "user")
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
    set(CMAKE_INSTALL_PREFIX $ENV{HOME}/.config/obs-studio/plugins CACHE PATH "" FORCE)
  endif()
  install(TARGETS plugin_qz_audio_render LIBRARY DESTINATION plugin_qz_audio_render/bin/64bit
                                         COMPONENT module)
  install(DIRECTORY ${module_data} DESTINATION plugin_qz_audio_render/data COMPONENT module)
elseif(AUDIO_RENDER_INSTALL_LAYOUT STREQUAL "system")
  include(GNUInstallDirs)
  # Debian's libobs searches PREFIX/lib/<multiarch>/obs-plugins, whatever the prefix.
  set(plugin_dir lib)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(plugin_dir lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  install(TARGETS plugin_qz_audio_render LIBRARY DESTINATION ${plugin_dir}/obs-plugins
                                         COMPONENT module)
  install(DIRECTORY ${module_data}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/obs/obs-plugins/plugin_qz_audio_render
          COMPONENT module)
  foreach(tool audio-shm-play audio-shm-inspect)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT module)
    endif()
  endforeach()
else()
  message(FATAL_ERROR "AUDIO_RENDER_INSTALL_LAYOUT must be user or system, not "
                      "'${AUDIO_RENDER_INSTALL_LAYOUT}'")
endif()
