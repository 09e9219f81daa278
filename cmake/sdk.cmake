# SPDX-License-Identifier: GPL-2.0-or-later
# The producer SDK: what a producer's developer builds against, in the install component "sdk".
# A plain `cmake --install` leaves it out (its prefix is a host's plug-in folder); it is
#   cmake --install BUILD --component sdk --prefix /usr/local
# and on Windows `cpack` packs it as a ZIP of its own. Relocatable, laid out as
#   include/audio_shm_producer/audio_shm_producer.h, audio_shm.h   the two public C headers
#   lib/libaudio_shm_producer.a, lib/libaudio_shm.a                 the producer, the channel beneath
#   lib/cmake/audio_shm_producer/                                   find_package(audio_shm_producer)
#   lib/pkgconfig/audio_shm_producer.pc                             pkg-config audio_shm_producer
#   share/doc/audio_shm_producer/LICENSE-MIT                        its licence (the ZIP: at its top)
# and in the Windows ZIP also
#   src/          the libraries' sources with a CMakeLists.txt, for other compilers, and the
#                 utfcpp headers they include (src/third_party/utf8cpp)
#   examples/     the example producer
#   README.txt
include(CMakePackageConfigHelpers)

set(sdk_headers ${PROJECT_SOURCE_DIR}/producer/include/audio_shm_producer.h
                ${PROJECT_SOURCE_DIR}/channel/include/audio_shm.h)
set(sdk_config_dir lib/cmake/audio_shm_producer)
set(sdk_build_dir ${CMAKE_BINARY_DIR}/sdk)

install(TARGETS audio_shm_producer audio_shm EXPORT audio_shm_producer_targets
        ARCHIVE DESTINATION lib COMPONENT sdk EXCLUDE_FROM_ALL
        INCLUDES DESTINATION include/audio_shm_producer)
install(FILES ${sdk_headers} DESTINATION include/audio_shm_producer COMPONENT sdk
        EXCLUDE_FROM_ALL)
install(EXPORT audio_shm_producer_targets NAMESPACE audio_shm_producer::
        FILE audio_shm_producerTargets.cmake DESTINATION ${sdk_config_dir} COMPONENT sdk
        EXCLUDE_FROM_ALL)

configure_package_config_file(${PROJECT_SOURCE_DIR}/producer/sdk/audio_shm_producerConfig.cmake.in
                              ${sdk_build_dir}/audio_shm_producerConfig.cmake
                              INSTALL_DESTINATION ${sdk_config_dir})
write_basic_package_version_file(${sdk_build_dir}/audio_shm_producerConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
configure_file(${PROJECT_SOURCE_DIR}/producer/sdk/audio_shm_producer.pc.in
               ${sdk_build_dir}/audio_shm_producer.pc @ONLY)
install(FILES ${sdk_build_dir}/audio_shm_producerConfig.cmake
              ${sdk_build_dir}/audio_shm_producerConfigVersion.cmake
        DESTINATION ${sdk_config_dir} COMPONENT sdk EXCLUDE_FROM_ALL)
install(FILES ${sdk_build_dir}/audio_shm_producer.pc DESTINATION lib/pkgconfig COMPONENT sdk
        EXCLUDE_FROM_ALL)

if(WIN32)
  set(sdk_licence_dir .)
else()
  set(sdk_licence_dir share/doc/audio_shm_producer)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE-MIT DESTINATION ${sdk_licence_dir} COMPONENT sdk
        EXCLUDE_FROM_ALL)

if(NOT WIN32)
  return()
endif()

# The sources as the build has them, in their folders, so that their includes hold unchanged;
# `${to}_sources` names them for the CMakeLists that builds them.
function(sdk_install_sources target from to)
  get_target_property(sources ${target} SOURCES)
  set(listed)
  foreach(source ${sources} ${ARGN})
    get_filename_component(dir ${source} DIRECTORY)
    install(FILES ${from}/${source} DESTINATION src/${to}/${dir} COMPONENT sdk EXCLUDE_FROM_ALL)
    list(APPEND listed ${to}/${source})
  endforeach()
  list(JOIN listed " " listed)
  set(${to}_sources ${listed} PARENT_SCOPE)
endfunction()
sdk_install_sources(audio_shm_producer ${PROJECT_SOURCE_DIR}/producer producer
                    include/audio_shm_producer.h producer_record.h take_back.h)
set(platform_only_headers)
if(WIN32)
  set(platform_only_headers platform/object_owner_win32.h)
endif()
sdk_install_sources(audio_shm ${PROJECT_SOURCE_DIR}/channel channel include/audio_shm.h
                    include/lock_name_units.h
                    platform/shm_platform.h platform/process_identity.h
                    platform/producer_marks.h platform/reader_marker.h platform/channel_scan.h
                    platform/claim_objects.h platform/handover_mark.h platform/wake_object.h
                    ${platform_only_headers})
install(DIRECTORY ${utf8cpp_dir}/utf8cpp DESTINATION src/third_party COMPONENT sdk EXCLUDE_FROM_ALL)
configure_file(${PROJECT_SOURCE_DIR}/producer/sdk/sources.cmake.in ${sdk_build_dir}/CMakeLists.txt
               @ONLY)
install(FILES ${sdk_build_dir}/CMakeLists.txt DESTINATION src COMPONENT sdk EXCLUDE_FROM_ALL)
# The Python producer covers Linux only.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples COMPONENT sdk
        EXCLUDE_FROM_ALL PATTERN "*.py" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/producer/sdk/README.txt DESTINATION . COMPONENT sdk
        EXCLUDE_FROM_ALL)
