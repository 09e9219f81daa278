// SPDX-License-Identifier: GPL-2.0-or-later
// An in-process libobs host for the module's suites: libobs with audio at 48 kHz stereo and the
// small video pipeline that applies source updates, the built module opened from the build
// tree, and every log line captured.
//
// Linking the `obs_host` library registers a GoogleTest environment that starts the host before
// the first test and shuts it down after the last one.
#pragma once

#include "obs_audio_capture.h"
#include "obs_source_handle.h"
#include "unique_name.h"

#include <obs.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace obs_host {

using namespace std::chrono_literals;

// A generous limit that only detects a hang; no test relies on a speed.
constexpr std::chrono::milliseconds kTimeout = 10s;

struct LogLine {
    int level;
    std::string text;
};

// Every blog line since the host started, from every thread.
std::vector<LogLine> Lines();
size_t LineCount();
// The lines logged after the first `from` lines.
std::vector<LogLine> LinesSince(size_t from);
// The texts of `lines` that start with one of `prefixes` (all of them when empty).
std::vector<std::string> Texts(const std::vector<LogLine> &lines,
                               const std::vector<std::string> &prefixes = {});
// How many lines after `from` have exactly `text`.
size_t CountSince(size_t from, const std::string &text, int level);

// Polls `done` every millisecond until it holds or `timeout` passes; returns its last value.
bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = kTimeout);
// Waits for a line after `from` that starts with `prefix`.
bool WaitForLine(size_t from, const std::string &prefix,
                 std::chrono::milliseconds timeout = kTimeout);

// The module as libobs opened it.
obs_module_t *Module();

// An "audio_render" source, released with its owner.
class Source {
  public:
    // Creates the source from `settings` (may be null for a fresh object).
    explicit Source(obs_data_t *settings = nullptr, const char *name = "test source");
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    obs_source_t *get() const { return handle_.get(); }
    // obs_source_update, then waits until libobs has applied it (on its video tick).
    void Update(obs_data_t *settings);
    // obs_source_reset_settings (what OBS's dialog does on Cancel), then waits until libobs has
    // applied it.
    void Reset(obs_data_t *settings);
    // Sets "shared_memory_name" as a user value and updates the source with it.
    void SetChannel(const std::string &name);
    // Releases the source and waits until libobs has destroyed it (the destructor then does
    // nothing).
    void Release() { handle_.release(); }

  private:
    static void OnUpdated(void *param, calldata_t *);
    // Makes `change` and waits for the update it causes.
    void Apply(const std::function<void()> &change);

    obs_session::SourceHandle handle_;
    std::atomic<int> updates_{0};
};

// One packet as libobs hands it to the source's audio capture callbacks: the packet's own time
// stamp and its audio converted to the host's float planar 48 kHz stereo.
struct Packet {
    uint64_t timestamp;
    uint32_t frames;
    std::vector<float> planes[2];
};

// Records every packet of a source, from the reader thread.
class PacketCapture {
  public:
    explicit PacketCapture(obs_source_t *source);
    PacketCapture(const PacketCapture &) = delete;
    PacketCapture &operator=(const PacketCapture &) = delete;

    std::vector<Packet> Packets();
    size_t Count();
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = kTimeout);
    // The source was destroyed with the callback still on it: nothing left to remove.
    void SourceGone() { capture_.source_gone(); }

  private:
    void Add(const audio_data &audio);

    std::mutex mutex_;
    std::vector<Packet> packets_;
    obs_session::AudioCapture capture_; // last: removed before the packets go
};

// Records the loudness of the host's output mix 0, tick by tick, on the host's timeline.
class MixCapture {
  public:
    MixCapture();
    ~MixCapture();
    MixCapture(const MixCapture &) = delete;
    MixCapture &operator=(const MixCapture &) = delete;

    struct Tick {
        uint64_t timestamp;
        float peak;               // largest absolute sample of both channels
        uint32_t longest_silence; // frames of the longest run where both channels are 0
    };
    std::vector<Tick> Ticks();

  private:
    static void OnMix(void *param, size_t, struct audio_data *data);

    std::mutex mutex_;
    std::vector<Tick> ticks_;
};

// Settings with "shared_memory_name" set; the caller releases them.
obs_data_t *ChannelSettings(const std::string &name);

} // namespace obs_host
