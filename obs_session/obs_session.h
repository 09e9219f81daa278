// SPDX-License-Identifier: GPL-2.0-or-later
// libobs in this process, as the project's hosts run it: audio at a given rate in stereo, with
// or without the small video pipeline, and modules loaded from a file or a plug-in folder.
// libobs is one per process: so is a started Session. The same code runs Debian's libobs on
// Linux and the Windows obs.dll (under Wine here), where the OpenGL pipeline draws through WGL.
#pragma once

#include <obs.h>

#include <cstdint>
#include <string>

namespace obs_session {

enum class Pipeline {
    audio_only,
    // Also a 64x64 OpenGL video pipeline on the X display. libobs applies obs_source_update to
    // a source type that declares video only on its video tick: without video, updates wait
    // forever. The Windows libobs (31.x) also mixes nothing without it: its audio render order
    // comes from the video mixes (capture callbacks still get every packet).
    with_video,
};

class Session {
  public:
    Session() = default;
    ~Session(); // stop()
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts libobs with audio at `rate`, stereo. False with `*error` set on failure, among
    // them, on Linux, no X display (libobs's start-up opens one for its hotkeys, and crashes
    // without).
    bool start(uint32_t rate, Pipeline pipeline, std::string *error);
    // Shuts libobs down. Release every source first (SourceHandle waits until they are gone).
    void stop();

    // Opens and initialises the module `file` with its data folder, and checks that it
    // registers `source_id`. Null with `*error` set on failure.
    obs_module_t *load_module(const std::string &file, const std::string &data_dir,
                              const std::string &source_id, std::string *error);
    // Loads the modules found in a plug-in folder of the host's per-user layout,
    // DIR/<module>/bin/64bit with its data in DIR/<module>/data, as the host itself searches it,
    // and no other plug-in of the machine; checks that one of them registers `source_id`.
    bool load_plugin_folder(const std::string &dir, const std::string &source_id,
                            std::string *error);

    static bool has_source_type(const std::string &source_id);

  private:
    bool started_ = false;
};

} // namespace obs_session
