// A headless libobs: audio only (no video), one module loaded from a given file, one source as
// an output source with a capture callback on it.
#pragma once

#include <cstdint>
#include <string>

struct obs_source;
struct audio_data;

namespace host {

using CaptureFn = void (*)(void *param, const audio_data &packet);

class ObsHost {
  public:
    ObsHost() = default;
    ~ObsHost(); // releases the source and shuts libobs down
    ObsHost(const ObsHost &) = delete;
    ObsHost &operator=(const ObsHost &) = delete;

    // Starts libobs with audio at `rate`, stereo. False with `*error` set on failure.
    bool start(uint32_t rate, std::string *error);
    // Opens and initialises the module file with its data folder; checks that it registers
    // `source_id`.
    bool load_module(const std::string &file, const std::string &data_dir,
                     const std::string &source_id, std::string *error);
    // Loads the modules found in a plug-in folder of the host's per-user layout,
    // DIR/<module>/bin/64bit with its data in DIR/<module>/data, as the host itself searches it,
    // and no other plug-in of the machine; checks that one of them registers `source_id`.
    bool load_plugin_folder(const std::string &dir, const std::string &source_id,
                            std::string *error);
    // Creates the source with "shared_memory_name" = `channel`, hooks `capture` onto its audio
    // and makes it the output source of channel 0.
    bool create_source(const std::string &source_id, const std::string &channel, CaptureFn capture,
                       void *param, std::string *error);
    // Takes the source out of the output and releases it (its reader stops, its channel closes).
    void remove_source();

  private:
    bool started_ = false;
    obs_source *source_ = nullptr;
    CaptureFn capture_ = nullptr;
    void *param_ = nullptr;
    static bool has_source_type(const std::string &source_id);
    static void on_audio(void *self, obs_source *source, const audio_data *data, bool muted);
};

} // namespace host
