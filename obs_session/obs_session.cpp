// SPDX-License-Identifier: GPL-2.0-or-later
#include "obs_session.h"

#ifndef _WIN32
#include "display_check.h"
#endif

#include <cstdlib>
#include <cstring>
#include <vector>

namespace obs_session {

// Starts libobs with audio and, on request, video, then loads plug-in modules and checks that a
// wanted source type is registered. A start() that returned true comes before either loader, since
// both work on the running libobs. Failures come back as false or null with the text in `*error`,
// which must point to a string. Nothing is rolled back on failure: libobs keeps running as far as
// it got until stop(), which the destructor also calls.
Session::~Session() {
    stop();
}

bool Session::start(uint32_t rate, Pipeline pipeline, std::string *error) {
#ifndef _WIN32
    if (std::getenv("DISPLAY") == nullptr) {
        *error = "libobs needs an X display: run under xvfb-run -a";
        return false;
    }
#endif
    if (!obs_startup("en-US", nullptr, nullptr)) {
        *error = "obs_startup failed";
#ifndef _WIN32
        // On Linux the one step of libobs's start-up that fails on a working machine is the
        // connection to the X display (the hosts pass no configuration folder).
        *error += ": " + display_check::Describe();
#endif
        return false;
    }
    started_ = true;
    obs_audio_info audio{};
    audio.samples_per_sec = rate;
    audio.speakers = SPEAKERS_STEREO;
    if (!obs_reset_audio(&audio)) {
        *error = "obs_reset_audio failed";
        return false;
    }
    if (pipeline == Pipeline::audio_only) {
        return true;
    }
    obs_video_info video{};
    video.graphics_module = "libobs-opengl";
    video.fps_num = 60;
    video.fps_den = 1;
    video.base_width = video.output_width = 64;
    video.base_height = video.output_height = 64;
    video.output_format = VIDEO_FORMAT_NV12;
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_PARTIAL;
    video.scale_type = OBS_SCALE_BILINEAR;
    const int rc = obs_reset_video(&video);
    if (rc != OBS_VIDEO_SUCCESS) {
        *error = "obs_reset_video failed (libobs error " + std::to_string(rc) + ")";
#ifndef _WIN32
        *error += ": " + display_check::Describe();
#endif
        return false;
    }
    return true;
}

void Session::stop() {
    // The flag makes a second call harmless, as when the destructor follows an explicit stop().
    if (started_) {
        obs_shutdown();
        started_ = false;
    }
}

obs_module_t *Session::load_module(const std::string &file, const std::string &data_dir,
                                   const std::string &source_id, std::string *error) {
    obs_module_t *module = nullptr;
    const int rc = obs_open_module(&module, file.c_str(), data_dir.c_str());
    if (rc != MODULE_SUCCESS) {
        *error = "cannot open the module '" + file + "' (libobs error " + std::to_string(rc) + ")";
        return nullptr;
    }
    if (!obs_init_module(module)) {
        *error = "the module '" + file + "' failed to initialise";
        return nullptr;
    }
    // A module can initialise without registering the wanted source, so success is judged by the
    // type list.
    if (!has_source_type(source_id)) {
        *error = "the module '" + file + "' registers no source '" + source_id + "'";
        return nullptr;
    }
    return module;
}

namespace {

// What a search over the folder found and opened; the first failure ends the search.
struct FolderLoad {
    std::string prefix; // every binary found under the folder starts with this
    std::vector<std::string> loaded;
    std::string error;
};

bool starts_with(const char *text, const std::string &prefix) {
    return text != nullptr && std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

// libobs's search runs over every module path it knows, the system's plug-in folders included
// (those are added at startup). Only what lies in the requested folder is opened, so that no
// other plug-in of the machine (some need a Qt application) is ever loaded.
void open_found_module(void *param, const obs_module_info2 *info) {
    auto *load = static_cast<FolderLoad *>(param);
    // The callback cannot end libobs's search, so after the first error each later module is
    // passed over here, and that first error is the one reported.
    if (!load->error.empty() || !starts_with(info->bin_path, load->prefix)) {
        return;
    }
    obs_module_t *module = nullptr;
    const int rc = obs_open_module(&module, info->bin_path, info->data_path);
    if (rc != MODULE_SUCCESS) {
        load->error = std::string("cannot open the module '") + info->bin_path +
                      "' (libobs error " + std::to_string(rc) + ")";
        return;
    }
    if (!obs_init_module(module)) {
        load->error = std::string("the module '") + info->bin_path + "' failed to initialise";
        return;
    }
    load->loaded.emplace_back(info->name != nullptr ? info->name : info->bin_path);
}

} // namespace

bool Session::load_plugin_folder(const std::string &dir, const std::string &source_id,
                                 std::string *error) {
    std::string folder = dir;
    // "/opt/p//" becomes "/opt/p"; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // libobs puts each subfolder's name in place of %module%, so one registered path covers the
    // whole folder.
    const std::string base = folder + "/%module%";
    obs_add_module_path((base + "/bin/64bit").c_str(), (base + "/data").c_str());
    FolderLoad load;
    // The closing slash keeps sibling folders out: "/opt/p/" does not match "/opt/p2/x/bin/64bit".
    load.prefix = folder + "/";
    obs_find_modules2(open_found_module, &load);
    if (!load.error.empty()) {
        *error = load.error;
        return false;
    }
    // Runs the modules' post-load step, which may rely on other modules, so it waits until the
    // search has initialised them all.
    obs_post_load_modules();
    obs_log_loaded_modules();
    if (!has_source_type(source_id)) {
        *error = "no module in '" + dir + "' registers a source '" + source_id + "'";
        return false;
    }
    return true;
}

bool Session::has_source_type(const std::string &source_id) {
    const char *id = nullptr;
    // The enumeration returns false past the last registered type, which ends the loop.
    for (size_t i = 0; obs_enum_source_types(i, &id); ++i) {
        if (source_id == id) {
            return true;
        }
    }
    return false;
}

} // namespace obs_session
