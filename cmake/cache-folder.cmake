# SPDX-License-Identifier: GPL-2.0-or-later
# The cache outside the source tree that scripts/install-deps fills (the Windows libobs, the
# obs-websocket client): AUDIO_RENDER_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/audio-render.
#
#   AUDIO_RENDER_CACHE_DIR  that folder
include_guard(GLOBAL)

set(AUDIO_RENDER_CACHE_DIR "$ENV{AUDIO_RENDER_CACHE}")
if(NOT AUDIO_RENDER_CACHE_DIR)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(AUDIO_RENDER_CACHE_DIR "$ENV{XDG_CACHE_HOME}/audio-render")
  else()
    set(AUDIO_RENDER_CACHE_DIR "$ENV{HOME}/.cache/audio-render")
  endif()
endif()
