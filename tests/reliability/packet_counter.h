// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the audio packets that reach libobs from one source: the capture callback runs inside
// obs_source_output_audio, on the source's reader thread, once per packet the host accepted.
#pragma once

#include "obs_audio_capture.h"

#include <atomic>
#include <cstdint>

class PacketCounter {
  public:
    explicit PacketCounter(obs_source_t *source)
        : capture_(source, [this](const audio_data &) { count_.fetch_add(1); }) {}

    uint64_t count() const { return count_.load(); }

  private:
    std::atomic<uint64_t> count_{0};
    obs_session::AudioCapture capture_; // last: removed before the count goes
};
