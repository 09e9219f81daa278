// SPDX-License-Identifier: GPL-2.0-or-later
// AudioRender: settings, channel switching, and the start and stop of the reader thread.
#include "audio_render.h"

#include "platform/name_conversion.h"
#include "platform/sandbox.h"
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

// The status of a channel that could not be opened.
source_status::Reason ReasonOfOpen(int why) {
    switch (why) {
    case AUDIO_SHM_OPEN_NOT_REGULAR:
        return source_status::Reason::kNotRegular;
    case AUDIO_SHM_OPEN_FOREIGN:
        return source_status::Reason::kForeign;
    case AUDIO_SHM_OPEN_BAD_HEADER:
        return source_status::Reason::kBadHeader;
    case AUDIO_SHM_OPEN_FAILED:
        return source_status::Reason::kOpenFailed;
    case AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE:
        return source_status::Reason::kLockNotPrivate;
    default:
        return source_status::Reason::kNotFound;
    }
}

} // namespace

AudioRender::AudioRender(obs_data_t *settings, obs_source_t *source) {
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

void AudioRender::StopReadsOnRequest(audio_shm_handle *channel) {
    // A read waiting for a stuck producer's lock gives up as soon as a stop is asked for.
    audio_shm_set_stop_check(
        channel,
        [](void *self) -> int {
            return static_cast<AudioRender *>(self)->stop_requested_.load() ? 1 : 0;
        },
        this);
}

bool AudioRender::InitAudioSharedMemory(source_status::Judged *judged) {
    blog(LOG_DEBUG, "init audio shared memory");
    std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
    if (channel_ != nullptr) {
        blog(LOG_DEBUG, "audio shared memory already opened [%s]", shared_memory_name_.c_str());
        return false;
    }
    bool announce = true;
    const name_conversion::ChannelName name =
        name_conversion::Utf8ToChannelName(shared_memory_name_);
    int why = AUDIO_SHM_OPEN_OK;
    channel_ = audio_shm_open_checked(name.c_str(), &why);
    if (channel_ != nullptr) {
        channel_view_ = audio_shm_view(channel_);
        opened_backlog_ = CountBacklog(channel_);
        opened_error_ = AUDIO_SHM_OPEN_OK;
        declaration_due_ns_ = 0;
        StopReadsOnRequest(channel_);
        blog(LOG_DEBUG, "audio shared memory opened success[%s]", shared_memory_name_.c_str());
        // A source that plays on switches to the new channel without a "waiting" between: the
        // reader says "waiting" once the new channel has had no block for the playing window.
        *judged = {source_status::State::kWaiting, source_status::Reason::kNone};
        announce = status_.Get().state != source_status::State::kPlaying;
    } else {
        opened_error_ = why;
        *judged = ReportOpenFailure(why);
    }
    // One byte, not zero: a read with no capacity reports no size, so the buffer would never
    // grow. The first read then reports the block's size.
    block_buffer_.assign(1, 0);
    return announce;
}

source_status::Judged AudioRender::ReportOpenFailure(int why) const {
    blog(LOG_ERROR, "open audio shared memory failed [%s]", shared_memory_name_.c_str());
    LogOpenRefusal(why);
    if (shared_memory_name_.empty()) {
        return {source_status::State::kNoName, source_status::Reason::kNone};
    }
    source_status::Reason reason = ReasonOfOpen(why);
    if (reason == source_status::Reason::kNotFound && sandbox::InFlatpak()) {
        // Likely not missing at all: a producer outside the sandbox wrote it into the host's
        // /dev/shm, which Flatpak hides unless OBS was given it.
        reason = source_status::Reason::kNotFoundInFlatpak;
        blog(LOG_WARNING,
             "audio shared memory not found inside a Flatpak sandbox [%s]: the sandbox has a "
             "/dev/shm of its own; to share the host's, run: %s",
             shared_memory_name_.c_str(), sandbox::kFlatpakRemedy);
    }
    const bool refused = reason != source_status::Reason::kNotFound &&
                         reason != source_status::Reason::kNotFoundInFlatpak &&
                         reason != source_status::Reason::kOpenFailed;
    return {refused ? source_status::State::kRefused : source_status::State::kOpening, reason};
}

void AudioRender::LogOpenRefusal(int why) const {
    // What the producer must change, after the reason; not there (yet), or the system refused:
    // the failure line says it all.
    const char *remedy = nullptr;
    switch (why) {
    case AUDIO_SHM_OPEN_NOT_REGULAR:
    case AUDIO_SHM_OPEN_BAD_HEADER:
        remedy = "";
        break;
    case AUDIO_SHM_OPEN_FOREIGN:
        remedy = " (the producer must create it with mode 0600)";
        break;
    case AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE:
        remedy = ", who could hold it (the producer must create it with mode 0600)";
        break;
    default:
        return;
    }
    blog(LOG_ERROR, "audio shared memory refused [%s]: %s%s", shared_memory_name_.c_str(),
         audio_shm_open_error_text(why), remedy);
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
    audio_shm_close(channel_);
    channel_view_ = nullptr;
    channel_ = nullptr;
}
