// SPDX-License-Identifier: GPL-2.0-or-later
#include "obs_source_handle.h"

#include <future>

namespace obs_session {

SourceHandle::SourceHandle(const char *id, const char *name, obs_data_t *settings)
    : source_(obs_source_create(id, name, settings, nullptr)) {}

SourceHandle::~SourceHandle() {
    release();
}

void SourceHandle::set_output(uint32_t channel) {
    obs_set_output_source(channel, source_);
    output_channel_ = static_cast<int>(channel);
}

void SourceHandle::release() {
    if (source_ == nullptr) {
        return;
    }
    if (output_channel_ >= 0) {
        obs_set_output_source(static_cast<uint32_t>(output_channel_), nullptr);
        output_channel_ = -1;
    }
    obs_source_release(source_);
    source_ = nullptr;
    wait_for_destroyed_sources();
}

void wait_for_destroyed_sources() {
    // With video, this also lets the graphics thread finish what it holds of the sources.
    obs_wait_for_destroy_queue();
    // libobs destroys released sources in order on its own task thread, and without video
    // obs_wait_for_destroy_queue returns at once: a task queued behind them marks their end.
    std::promise<void> done;
    obs_queue_task(
        OBS_TASK_DESTROY,
        [](void *param) { static_cast<std::promise<void> *>(param)->set_value(); }, &done, false);
    done.get_future().wait();
}

} // namespace obs_session
