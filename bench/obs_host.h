// An in-process libobs host for the benchmarks: the real libobs with the built module loaded,
// audio at 48 kHz stereo, and "audio_render" sources whose packets can be observed where libobs
// calls back inside obs_source_output_audio.
#pragma once

#include <obs.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

class ObsHost {
  public:
    // Starts libobs and loads the module at `module_path`; check ok() afterwards.
    ObsHost(const std::string &module_path, const std::string &data_path);
    ~ObsHost();
    ObsHost(const ObsHost &) = delete;
    ObsHost &operator=(const ObsHost &) = delete;

    bool ok() const { return ok_; }
    // Warning and error lines logged since the last reset_problems().
    int problems() const;
    std::vector<std::string> problem_lines() const;
    void reset_problems();

  private:
    static void on_log(int level, const char *format, va_list args, void *param);

    bool ok_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int count_ = 0;
};

// One packet as libobs hands it to capture callbacks.
struct Packet {
    uint64_t seen_ns;   // steady clock, when the callback ran
    uint64_t timestamp; // the packet's time stamp, ns
    float first_sample; // plane 0, frame 0: the benchmarks' block marker
    uint32_t frames;
};

// An "audio_render" source. With an empty `channel` it gets no "shared_memory_name" at all;
// "drift_compensation" is set only when `drift_compensation` is true.
// Destruction returns once libobs has destroyed the source, its reader thread joined.
class BenchSource {
  public:
    using Observer = std::function<void(const Packet &)>;

    BenchSource(const std::string &channel, int output_channel = -1,
                bool drift_compensation = false);
    ~BenchSource();
    BenchSource(const BenchSource &) = delete;
    BenchSource &operator=(const BenchSource &) = delete;

    obs_source_t *get() const { return source_; }
    // Called on the reader thread for every packet; set before packets flow.
    void observe(Observer observer);

  private:
    static void on_audio(void *param, obs_source_t *source, const struct audio_data *audio,
                         bool muted);

    obs_source_t *source_ = nullptr;
    int output_channel_ = -1;
    Observer observer_;
    bool observing_ = false;
};

// Returns once libobs has destroyed every source released so far (their reader threads joined).
void wait_for_destroyed_sources();

// Monotonic nanoseconds on the steady clock (CLOCK_MONOTONIC, the host's own clock on Linux).
uint64_t now_ns();

} // namespace bench
