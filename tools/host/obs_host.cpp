#include "obs_host.h"

#include <obs.h>

#include <cstring>
#include <future>
#include <vector>

namespace host {

ObsHost::~ObsHost() {
    remove_source();
    if (started_) {
        obs_shutdown();
    }
}

bool ObsHost::start(uint32_t rate, std::string *error) {
    if (!obs_startup("en-US", nullptr, nullptr)) {
        *error = "obs_startup failed (libobs needs an X display: run under xvfb-run -a)";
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
    return true;
}

bool ObsHost::load_module(const std::string &file, const std::string &data_dir,
                          const std::string &source_id, std::string *error) {
    obs_module_t *module = nullptr;
    const int rc = obs_open_module(&module, file.c_str(), data_dir.c_str());
    if (rc != MODULE_SUCCESS) {
        *error = "cannot open the module '" + file + "' (libobs error " + std::to_string(rc) + ")";
        return false;
    }
    if (!obs_init_module(module)) {
        *error = "the module '" + file + "' failed to initialise";
        return false;
    }
    if (!has_source_type(source_id)) {
        *error = "the module '" + file + "' registers no source '" + source_id + "'";
        return false;
    }
    return true;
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

bool ObsHost::load_plugin_folder(const std::string &dir, const std::string &source_id,
                                 std::string *error) {
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    const std::string base = folder + "/%module%";
    obs_add_module_path((base + "/bin/64bit").c_str(), (base + "/data").c_str());
    FolderLoad load;
    load.prefix = folder + "/";
    obs_find_modules2(open_found_module, &load);
    if (!load.error.empty()) {
        *error = load.error;
        return false;
    }
    obs_post_load_modules();
    obs_log_loaded_modules();
    if (!has_source_type(source_id)) {
        *error = "no module in '" + dir + "' registers a source '" + source_id + "'";
        return false;
    }
    return true;
}

bool ObsHost::has_source_type(const std::string &source_id) {
    const char *id = nullptr;
    for (size_t i = 0; obs_enum_source_types(i, &id); ++i) {
        if (source_id == id) {
            return true;
        }
    }
    return false;
}

bool ObsHost::create_source(const std::string &source_id, const std::string &channel,
                            CaptureFn capture, void *param, std::string *error) {
    obs_data_t *settings = obs_data_create();
    obs_data_set_string(settings, "shared_memory_name", channel.c_str());
    source_ = obs_source_create(source_id.c_str(), "received", settings, nullptr);
    obs_data_release(settings);
    if (source_ == nullptr) {
        *error = "obs_source_create failed";
        return false;
    }
    capture_ = capture;
    param_ = param;
    obs_source_add_audio_capture_callback(source_, on_audio, this);
    obs_set_output_source(0, source_);
    return true;
}

void ObsHost::remove_source() {
    if (source_ == nullptr) {
        return;
    }
    obs_set_output_source(0, nullptr);
    obs_source_remove_audio_capture_callback(source_, on_audio, this);
    obs_source_release(source_);
    source_ = nullptr;
    // libobs destroys a released source later, on its own task thread; without video,
    // obs_wait_for_destroy_queue returns at once. A task queued behind the destruction marks
    // its end, so that obs_shutdown never runs while the source's reader thread still does.
    std::promise<void> destroyed;
    obs_queue_task(
        OBS_TASK_DESTROY,
        [](void *param) { static_cast<std::promise<void> *>(param)->set_value(); }, &destroyed,
        false);
    destroyed.get_future().wait();
}

void ObsHost::on_audio(void *self, obs_source *, const audio_data *data, bool) {
    auto *host = static_cast<ObsHost *>(self);
    if (data != nullptr && host->capture_ != nullptr) {
        host->capture_(host->param_, *data);
    }
}

} // namespace host
