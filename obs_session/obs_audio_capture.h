// SPDX-License-Identifier: GPL-2.0-or-later
// Every packet libobs hands a source's audio capture callbacks, passed to a function while the
// capture lives. libobs calls them inside obs_source_output_audio, on the caller's thread (the
// source's reader), with the packet's own time stamp and its audio already converted to the
// host's float planar format and rate.
#pragma once

#include <obs.h>

#include <cstdint>
#include <functional>

namespace obs_session {

// True for a packet that may be the silence (up to four host ticks of 1024 frames) that the
// source hands over just ahead of a run's first block, so that libobs buffers a tick at the start.
bool IsStartLead(const audio_data &packet);

// The silence ahead of a run's first block is passed over: a silent packet of up to four ticks
// that does not follow on from the packet before it.
class AudioCapture {
  public:
    using Sink = std::function<void(const audio_data &packet)>;
    AudioCapture(obs_source_t *source, Sink sink);
    ~AudioCapture(); // removes the callback, unless the source is gone
    AudioCapture(const AudioCapture &) = delete;
    AudioCapture &operator=(const AudioCapture &) = delete;

    // The source was destroyed with the callback still on it: nothing left to remove.
    void source_gone() { source_ = nullptr; }

  private:
    static void on_audio(void *param, obs_source_t *, const audio_data *audio, bool muted);

    obs_source_t *source_;
    Sink sink_;
    uint64_t next_ns_ = 0; // where the packet before ends (0: none yet)
};

} // namespace obs_session
