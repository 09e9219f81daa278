// SPDX-License-Identifier: GPL-2.0-or-later
#include "obs_audio_capture.h"

namespace obs_session {

// Passes a source's audio packets to the sink, leaving out short silence that does not join on to
// the packet before. The callback keeps the end time of the last packet and compares the next
// stamp with it, so silence inside a continuous stream still gets through.
bool IsStartLead(const audio_data &packet) {
    // Up to four host ticks, made at the block's rate and converted to the host's.
    if (packet.frames == 0 || packet.frames > 4 * 1024) {
        return false;
    }
    // The planes end at the first null one; with no planes at all the packet counts as silent.
    for (size_t p = 0; p < MAX_AV_PLANES && packet.data[p] != nullptr; ++p) {
        const auto *samples = reinterpret_cast<const float *>(packet.data[p]);
        for (uint32_t i = 0; i < packet.frames; ++i) {
            if (samples[i] != 0.0f) {
                return false;
            }
        }
    }
    return true;
}

AudioCapture::AudioCapture(obs_source_t *source, Sink sink)
    : source_(source), sink_(std::move(sink)) {
    if (source_ != nullptr) {
        obs_source_add_audio_capture_callback(source_, &AudioCapture::on_audio, this);
    }
}

AudioCapture::~AudioCapture() {
    if (source_ != nullptr) {
        obs_source_remove_audio_capture_callback(source_, &AudioCapture::on_audio, this);
    }
}

void AudioCapture::on_audio(void *param, obs_source_t *, const audio_data *audio, bool) {
    if (audio == nullptr) {
        return;
    }
    auto *self = static_cast<AudioCapture *>(param);
    const uint64_t expected = self->next_ns_;
    audio_t *host = obs_get_audio();
    const uint32_t rate = host != nullptr ? audio_output_get_sample_rate(host) : 48000;
    // Stored before the silence test, so a packet left out still moves the end on: 1024 frames at
    // 48000 add 21333333 ns.
    self->next_ns_ = audio->timestamp + uint64_t{audio->frames} * 1000000000u / rate;
    // libobs smooths stamps that differ by little: within 0.1 ms is following on.
    const bool follows = expected != 0 && audio->timestamp + 100000 > expected &&
                         audio->timestamp < expected + 100000;
    // The first packet never follows on, so short silence there is dropped.
    if (!follows && IsStartLead(*audio)) {
        return;
    }
    self->sink_(*audio);
}

} // namespace obs_session
