// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmarks' libobs host: the real libobs with the built module loaded, audio at 48 kHz
// stereo, warnings and errors counted, and "audio_render" sources whose packets can be observed
// where libobs calls back inside obs_source_output_audio.
#pragma once

#include "obs_audio_capture.h"
#include "obs_log_tap.h"
#include "obs_session.h"
#include "obs_source_handle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

class ObsHost {
  public:
    // Starts libobs and loads the module at `module_path`; check ok() afterwards.
    ObsHost(const std::string &module_path, const std::string &data_path);

    bool ok() const { return ok_; }
    // Warning and error lines logged since the last reset_problems().
    int problems() const;
    std::vector<std::string> problem_lines() const;
    void reset_problems();

  private:
    void on_problem(const char *text);

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int count_ = 0;
    // Info and debug lines are the host's and the module's normal chatter.
    obs_session::LogTap log_{LOG_WARNING, [this](int, const char *text) { on_problem(text); }};
    obs_session::Session session_;
    bool ok_ = false;
};

// One packet as libobs hands it to capture callbacks.
struct Packet {
    uint64_t seen_ns;   // steady clock, when the callback ran
    uint64_t timestamp; // the packet's time stamp, ns
    float first_sample; // plane 0, frame 0: the benchmarks' block marker
    uint32_t frames;
};

// An "audio_render" source. With an empty `channel` it gets no "shared_memory_name" at all;
// "drift_compensation" is set only when `drift_compensation` is true. With `output_channel` 0
// or more it is that output channel's source.
// Destruction returns once libobs has destroyed the source, its reader thread joined.
class BenchSource {
  public:
    using Observer = std::function<void(const Packet &)>;

    BenchSource(const std::string &channel, int output_channel = -1,
                bool drift_compensation = false);

    obs_source_t *get() const { return handle_.get(); }
    // Called on the reader thread for every packet; set before packets flow.
    void observe(Observer observer);

  private:
    obs_session::SourceHandle handle_;
    Observer observer_;
    std::unique_ptr<obs_session::AudioCapture> capture_; // last: removed before the release
};

// Monotonic nanoseconds on the steady clock (CLOCK_MONOTONIC, the host's own clock on Linux).
uint64_t now_ns();

} // namespace bench
