// SPDX-License-Identifier: GPL-2.0-or-later
// AudioRender: settings, channel switching, and the start and stop of the reader thread.
#include "audio_render.h"

#include "open_report.h"
#include "platform/name_conversion.h"
#include "settings_keys.h"
#include "status_binding.h"

#include <chrono>
#include <limits>
#include <new>
#include <system_error>

namespace {

// Milliseconds to nanoseconds, saturating at the ends of int64.
int64_t MsToNs(long long ms) {
    constexpr int64_t kNsPerMs = 1000000;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (ms > kMax / kNsPerMs) {
        return kMax;
    }
    if (ms < kMin / kNsPerMs) {
        return kMin;
    }
    return static_cast<int64_t>(ms) * kNsPerMs;
}

// The clock of the announcements' pace.
uint64_t SteadyNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A state and its reason in one word, for the announcements' pace.
int StateWord(source_status::State state, source_status::Reason reason) {
    return static_cast<int>(state) << 8 | static_cast<int>(reason);
}

} // namespace

AudioRender::AudioRender(obs_data_t *settings, obs_source_t *source)
    : reader_({source_, status_, shared_memory_name_, drift_compensation_, reconnect_interval_ms_,
               stop_requested_, reopen_requested_, alarm_, channel_mutex_, *this}) {
    blog(LOG_DEBUG, "audio render created");
    source_ = source;
    Update(settings);
    // Last, once nothing here can fail: the procedures point at this object, which the host
    // then destroys only with the source.
    status_binding::AddProcedure(source_, &status_);
    status_binding::AddReconnect(source_, this);
}

bool AudioRender::RequestReopen(bool *folded) {
    // A source with a name has a reader (a failed thread start aside); the status tells, from
    // any thread, without the channel mutex the reader holds while it waits on a lock.
    if (status_.Get().state == source_status::State::kNoName) {
        *folded = false;
        return false;
    }
    *folded = reopen_requested_.exchange(true);
    alarm_.Ring();
    return true;
}

AudioRender::~AudioRender() {
    UninitAudioSharedMemory();
}

void AudioRender::Update(obs_data_t *settings) {
    blog(LOG_DEBUG, "update audio render setting");
    // Before a channel switch, so that a new reader starts with it.
    drift_compensation_.store(obs_data_get_bool(settings, settings_keys::kDriftCompensation));
    if (obs_data_has_user_value(settings, settings_keys::kSharedMemoryName)) {
        const char *value = obs_data_get_string(settings, settings_keys::kSharedMemoryName);
        std::string name = value != nullptr ? value : "";
        blog(LOG_DEBUG, "get shared memory name : %s", name.c_str());
        if (name != shared_memory_name_) {
            blog(LOG_DEBUG, "name changed , open new shared memory");
            UninitAudioSharedMemory();
            shared_memory_name_ = std::move(name);
            status_.StartChannel(shared_memory_name_);
            source_status::Judged judged{};
            if (InitAudioSharedMemory(&judged)) {
                Announce(judged.state, judged.reason);
            }
            stop_requested_.exchange(false);
            if (!reader_thread_) {
                StartReaderThread();
            }
        }
    } else if (!shared_memory_name_.empty()) {
        // No user value means the default, no channel: OBS's dialog resets a source to the
        // settings it had before (none for a new one) on Cancel, and Defaults clears the name.
        // The source then reads what its saved settings say, like one created with them.
        CloseChannel();
    }
    ApplyHostSide(settings);
    ApplyReconnectInterval(settings);
    // A reader asleep until its next look for the channel looks again with the new interval.
    alarm_.Ring();
}

void AudioRender::ApplyHostSide(obs_data_t *settings) {
    // Each only when its value differs from the one applied last (or none was): an update that
    // leaves it as it was keeps what the user set since in the host's own controls.
    if (obs_data_has_user_value(settings, settings_keys::kMonitoringType)) {
        const auto value =
            static_cast<uint32_t>(obs_data_get_int(settings, settings_keys::kMonitoringType));
        if (!applied_.monitoring_type || value != monitoring_type_) {
            monitoring_type_ = value;
            applied_.monitoring_type = true;
            obs_source_set_monitoring_type(source_,
                                           static_cast<obs_monitoring_type>(monitoring_type_));
            blog(LOG_DEBUG, "get monitor type :%lu", static_cast<unsigned long>(monitoring_type_));
        }
    }
    if (obs_data_has_user_value(settings, settings_keys::kMute)) {
        const bool value = obs_data_get_bool(settings, settings_keys::kMute);
        if (!applied_.mute || value != muted_) {
            muted_ = value;
            applied_.mute = true;
            obs_source_set_muted(source_, muted_);
            blog(LOG_DEBUG, "get mute state :%lu", static_cast<unsigned long>(muted_ ? 1 : 0));
        }
    }
    if (obs_data_has_user_value(settings, settings_keys::kSyncOffset)) {
        const int64_t value = MsToNs(obs_data_get_int(settings, settings_keys::kSyncOffset));
        if (!applied_.sync_offset || value != sync_offset_ns_) {
            sync_offset_ns_ = value;
            applied_.sync_offset = true;
            obs_source_set_sync_offset(source_, sync_offset_ns_);
            blog(LOG_DEBUG, "get sync offset :%lld", static_cast<long long>(sync_offset_ns_));
        }
    }
}

void AudioRender::ApplyReconnectInterval(obs_data_t *settings) {
    if (!obs_data_has_user_value(settings, settings_keys::kReconnectIntervalMs)) {
        reconnect_interval_ms_.store(reconnect::kDefaultIntervalMs);
        return;
    }
    const int64_t value = obs_data_get_int(settings, settings_keys::kReconnectIntervalMs);
    const int64_t interval = reconnect::ClampInterval(value);
    blog(LOG_DEBUG, "get reconnect interval :%lld", static_cast<long long>(value));
    if (interval != value && value != clamp_reported_ms_) {
        blog(LOG_WARNING, "reconnect interval out of range, using %lld ms [%lld]",
             static_cast<long long>(interval), static_cast<long long>(value));
        clamp_reported_ms_ = value;
    }
    reconnect_interval_ms_.store(interval);
}

void AudioRender::StartReaderThread() {
    try {
        reader_thread_ = std::make_shared<std::thread>(&AudioRender::ReceiveLoop, this);
    } catch (const std::system_error &e) {
        // The channel stays open and silent until the next name change.
        reader_thread_.reset();
        blog(LOG_ERROR, "start audio render thread failed [%s][%s]", shared_memory_name_.c_str(),
             e.what());
    } catch (const std::bad_alloc &) {
        reader_thread_.reset();
        blog(LOG_ERROR, "start audio render thread failed [%s][out of memory]",
             shared_memory_name_.c_str());
    }
}

bool AudioRender::InitAudioSharedMemory(source_status::Judged *judged) {
    blog(LOG_DEBUG, "init audio shared memory");
    std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
    if (reader_.HasChannel()) {
        blog(LOG_DEBUG, "audio shared memory already opened [%s]", shared_memory_name_.c_str());
        return false;
    }
    reader_.BeginName();
    bool announce = true;
    const name_conversion::ChannelName name =
        name_conversion::Utf8ToChannelName(shared_memory_name_);
    int why = AUDIO_SHM_OPEN_OK;
    audio_shm_handle *channel = audio_shm_open_checked(name.c_str(), &why);
    if (channel != nullptr) {
        // The thread's first run, as every run the reader starts by itself.
        reader_.Start(channel, channel_reader::ChannelReader::UnreadBlocks(channel),
                      channel_reader::ChannelReader::NowNs());
        blog(LOG_DEBUG, "audio shared memory opened success[%s]", shared_memory_name_.c_str());
        // A source that plays on switches to the new channel without a "waiting" between: the
        // reader says "waiting" once the new channel has had no block for the playing window.
        *judged = {source_status::State::kWaiting, source_status::Reason::kNone};
        announce = status_.Get().state != source_status::State::kPlaying;
    } else {
        reader_.NoteOpenFailure(why);
        *judged = open_report::ReportOpenFailure(shared_memory_name_, why);
    }
    return announce;
}

void AudioRender::Announce(source_status::State state, source_status::Reason reason) {
    if (!status_.Set(state, reason)) {
        return;
    }
    bool first_hold = false;
    if (announce_pace_.Change(SteadyNs(), StateWord(state, reason), &first_hold)) {
        status_binding::Announce(source_, status_);
    } else if (first_hold) {
        blog(LOG_INFO,
             "audio render status changes faster than 10 a second, announced at most 10 a "
             "second [%s]",
             shared_memory_name_.c_str());
    }
}

void AudioRender::AnnounceHeld() {
    if (!announce_pace_.Holding()) {
        return;
    }
    // The writer's own view: no copy of the channel name on the reader thread.
    const source_status::Snapshot &s = status_.Current();
    if (announce_pace_.Due(SteadyNs(), StateWord(s.state, s.reason))) {
        status_binding::Announce(source_, status_);
    }
}

void AudioRender::CloseChannel() {
    blog(LOG_DEBUG, "shared memory name cleared, channel closed [%s]", shared_memory_name_.c_str());
    UninitAudioSharedMemory();
    shared_memory_name_.clear();
    status_.StartChannel(shared_memory_name_);
    // No reader is left to announce a held change later: this one goes out now.
    if (status_.Set(source_status::State::kNoName, source_status::Reason::kNone)) {
        announce_pace_.Forced(
            SteadyNs(), StateWord(source_status::State::kNoName, source_status::Reason::kNone));
        status_binding::Announce(source_, status_);
    }
}

void AudioRender::UninitAudioSharedMemory() {
    stop_requested_.exchange(true);
    alarm_.Ring();
    if (reader_thread_) {
        if (reader_thread_->joinable()) {
            reader_thread_->join();
        }
        reader_thread_.reset();
    }
    blog(LOG_DEBUG, "uninit audio shared memory");
    std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
    reader_.Close();
}

void AudioRender::ReceiveLoop() {
    reader_.ReadUntilStopped();
}
