// SPDX-License-Identifier: GPL-2.0-or-later
#include "obs_audio_capture.h"

namespace obs_session {

// Hands each non-null packet of a source to the sink from construction to destruction; the
// callback carries this object's address, and removal must name the same function and address to
// find it.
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
    if (audio != nullptr) {
        static_cast<AudioCapture *>(param)->sink_(*audio);
    }
}

} // namespace obs_session
