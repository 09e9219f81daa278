// SPDX-License-Identifier: GPL-2.0-or-later
// A source's "get_status" answer, and its frames counted, for the suites that watch sources.
#pragma once

#include "obs_audio_capture.h"

#include <obs.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace obs_host {

struct StatusAnswer {
    bool answered = false;
    std::string state, reason, channel;
    long long blocks_read = 0, blocks_refused = 0, blocks_skipped = 0, reconnects = 0;
    bool drift_compensation = false;
    double measured_ppm = 0;
};

inline StatusAnswer GetStatus(obs_source_t *source) {
    StatusAnswer a;
    calldata_t cd;
    calldata_init(&cd);
    a.answered = proc_handler_call(obs_source_get_proc_handler(source), "get_status", &cd);
    if (a.answered) {
        const char *state = calldata_string(&cd, "state");
        const char *reason = calldata_string(&cd, "reason");
        const char *channel = calldata_string(&cd, "channel");
        a.state = state ? state : "";
        a.reason = reason ? reason : "";
        a.channel = channel ? channel : "";
        a.blocks_read = calldata_int(&cd, "blocks_read");
        a.blocks_refused = calldata_int(&cd, "blocks_refused");
        a.blocks_skipped = calldata_int(&cd, "blocks_skipped");
        a.reconnects = calldata_int(&cd, "reconnects");
        a.drift_compensation = calldata_bool(&cd, "drift_compensation");
        a.measured_ppm = calldata_float(&cd, "measured_ppm");
    }
    calldata_free(&cd);
    return a;
}

// The frames of every packet a source hands to libobs.
class FrameCounter {
  public:
    explicit FrameCounter(obs_source_t *source)
        : capture_(source, [this](const audio_data &a) { frames_.fetch_add(a.frames); }) {}
    uint64_t frames() const { return frames_.load(); }
    // The source was destroyed with the callback still on it.
    void SourceGone() { capture_.source_gone(); }

  private:
    std::atomic<uint64_t> frames_{0};
    obs_session::AudioCapture capture_; // last: removed before the count goes
};

} // namespace obs_host
