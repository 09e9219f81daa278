// SPDX-License-Identifier: GPL-2.0-or-later
// AudioRender: settings, channel switching and the reader thread.
#include "audio_render.h"

#include "block_output.h"
#include "compensated_output.h"
#include "platform/name_conversion.h"
#include "platform/reader_wait.h"
#include "settings_keys.h"
#include "status_binding.h"
#include "thread_name.h"

#include <util/platform.h>
#include <util/threading.h>

#include <atomic>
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

void OutputToHost(obs_source_t *source, const struct obs_source_audio *audio) {
    obs_source_output_audio(source, audio);
}

// The clock of the block output's repeat limit.
uint64_t SteadyNowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

const block_output::Sink kHostSink = {blog, OutputToHost, SteadyNowNs};

uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// How often a source that another source keeps out of its channel asks again, without a
// reconnect interval.
constexpr uint64_t kClaimRetryNs = 1000000000u;

// The status of a channel that could not be opened.
source_status::Reason ReasonOfOpen(int why) {
    switch (why) {
    case AUDIO_SHM_OPEN_NOT_REGULAR:
        return source_status::Reason::not_regular;
    case AUDIO_SHM_OPEN_FOREIGN:
        return source_status::Reason::foreign;
    case AUDIO_SHM_OPEN_BAD_HEADER:
        return source_status::Reason::bad_header;
    case AUDIO_SHM_OPEN_FAILED:
        return source_status::Reason::open_failed;
    case AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE:
        return source_status::Reason::lock_not_private;
    default:
        return source_status::Reason::not_found;
    }
}

// The host's clock in milliseconds, the clock producers stamp their blocks on.
uint64_t HostClockMs() {
    return os_gettime_ns() / 1000000;
}

// Every reader waits the same way on one system: say how, once per process.
void LogWaitMethodOnce(const reader_wait::Waiter &waiter) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        blog(LOG_INFO, "audio render reader waits 1 ms with [%s]", waiter.method());
    }
}

} // namespace

AudioRender::AudioRender(obs_data_t *settings, obs_source_t *source) {
    blog(LOG_DEBUG, "audio render created");
    source_ = source;
    status_binding::DeclareSignal(source_);
    Update(settings);
    // Last, once nothing here can fail: the procedure points at this object, which the host
    // then destroys only with the source.
    status_binding::AddProcedure(source_, &status_);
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
            InitAudioSharedMemory();
            stop_requested_.exchange(false);
            if (!reader_thread_) {
                StartReaderThread();
            }
        }
    }
    if (obs_data_has_user_value(settings, settings_keys::kMonitoringType)) {
        monitoring_type_ =
            static_cast<uint32_t>(obs_data_get_int(settings, settings_keys::kMonitoringType));
        obs_source_set_monitoring_type(source_, static_cast<obs_monitoring_type>(monitoring_type_));
        blog(LOG_DEBUG, "get monitor type :%lu", static_cast<unsigned long>(monitoring_type_));
    }
    if (obs_data_has_user_value(settings, settings_keys::kMute)) {
        muted_ = obs_data_get_bool(settings, settings_keys::kMute);
        obs_source_set_muted(source_, muted_);
        blog(LOG_DEBUG, "get mute state :%lu", static_cast<unsigned long>(muted_ ? 1 : 0));
    }
    if (obs_data_has_user_value(settings, settings_keys::kSyncOffset)) {
        sync_offset_ns_ = MsToNs(obs_data_get_int(settings, settings_keys::kSyncOffset));
        obs_source_set_sync_offset(source_, sync_offset_ns_);
        blog(LOG_DEBUG, "get sync offset :%lld", static_cast<long long>(sync_offset_ns_));
    }
    ApplyReconnectInterval(settings);
}

void AudioRender::ApplyReconnectInterval(obs_data_t *settings) {
    if (!obs_data_has_user_value(settings, settings_keys::kReconnectIntervalMs)) {
        reconnect_interval_ms_.store(0);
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

void AudioRender::GrowBuffer(block_output::Run &run, uint32_t capacity) {
    try {
        block_buffer_.resize(capacity, 0);
    } catch (const std::bad_alloc &) {
        // Keep the old buffer: the same slot is tried again on the next iteration.
        if (block_output::MarkReported(run, block_output::kOutOfMemory)) {
            blog(LOG_WARNING, "audio block buffer grow failed [size:%u]", capacity);
        }
    }
}

bool AudioRender::MakeRoomFor(block_output::Run &run, const block_output::BlockValues &values) {
    if (const unsigned trouble = block_output::ValidateBlock(values)) {
        // The output would refuse it whatever room it gets: pass over it without copying it,
        // so the buffer never grows for a block that cannot be played and the ring goes on.
        block_output::ReportTrouble(run, trouble, values, blog);
        if (run.backlog.left != 0) {
            --run.backlog.left;
        }
        if (audio_shm_skip(channel_) == AUDIO_SHM_OK) {
            status_.CountRefused();
            return true;
        }
        return false;
    }
    if (block_buffer_.size() < values.data_size) {
        GrowBuffer(run, values.data_size);
    }
    return false;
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

void AudioRender::InitAudioSharedMemory() {
    blog(LOG_DEBUG, "init audio shared memory");
    std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
    if (channel_ != nullptr) {
        blog(LOG_DEBUG, "audio shared memory already opened [%s]", shared_memory_name_.c_str());
        return;
    }
    const name_conversion::ChannelName name =
        name_conversion::Utf8ToChannelName(shared_memory_name_);
    int why = AUDIO_SHM_OPEN_OK;
    channel_ = audio_shm_open_checked(name.c_str(), &why);
    if (channel_ != nullptr) {
        channel_view_ = audio_shm_view(channel_);
        opened_backlog_ = CountBacklog(channel_);
        StopReadsOnRequest(channel_);
        blog(LOG_DEBUG, "audio shared memory opened success[%s]", shared_memory_name_.c_str());
        Announce(source_status::State::waiting);
    } else {
        blog(LOG_ERROR, "open audio shared memory failed [%s]", shared_memory_name_.c_str());
        LogOpenRefusal(why);
        const source_status::Reason reason = ReasonOfOpen(why);
        const bool refused = reason != source_status::Reason::not_found &&
                             reason != source_status::Reason::open_failed;
        Announce(shared_memory_name_.empty() ? source_status::State::no_name
                 : refused                   ? source_status::State::refused
                                             : source_status::State::opening,
                 shared_memory_name_.empty() ? source_status::Reason::none : reason);
    }
    // One byte, not zero: a read with no capacity reports no size, so the buffer would never
    // grow. The first read then reports the block's size.
    block_buffer_.assign(1, 0);
}

void AudioRender::LogOpenRefusal(int why) const {
    const char *name = shared_memory_name_.c_str();
    switch (why) {
    case AUDIO_SHM_OPEN_NOT_REGULAR:
        blog(LOG_ERROR, "audio shared memory refused [%s]: not a shared-memory object", name);
        break;
    case AUDIO_SHM_OPEN_FOREIGN:
        blog(LOG_ERROR,
             "audio shared memory refused [%s]: owned by another user or writable by others "
             "(the producer must create it with mode 0600)",
             name);
        break;
    case AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE:
        blog(LOG_ERROR,
             "audio shared memory refused [%s]: its lock may be opened by other users, who "
             "could hold it (the producer must create it with mode 0600)",
             name);
        break;
    case AUDIO_SHM_OPEN_BAD_HEADER:
        blog(LOG_ERROR, "audio shared memory refused [%s]: too small or no valid lock name", name);
        break;
    default:
        break; // not there (yet), or the system refused: the failure line says it all
    }
}

void AudioRender::UninitAudioSharedMemory() {
    stop_requested_.exchange(true);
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

void AudioRender::ReceiveLoop() {
    os_set_thread_name(thread_name::ForReader(shared_memory_name_).c_str());
    reader_wait::Waiter waiter;
    LogWaitMethodOnce(waiter);
    block_output::Run run;
    compensated_output::Compensation drift(shared_memory_name_.c_str());
    Follow follow;
    Presence presence;
    {
        std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
        run.backlog.left = channel_ != nullptr ? opened_backlog_ : 0;
    }
    if (stop_requested_.load()) {
        return;
    }
    for (;;) {
        source_status::Judged judged{source_status::State::opening, source_status::Reason::none};
        bool judge = false;
        {
            std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
            int result = AUDIO_SHM_ERR_HANDLE;
            const uint64_t now = NowNs();
            if (channel_view_ != nullptr && !HoldsChannel(presence, now)) {
                result = AUDIO_SHM_EMPTY; // silent: another source reads this channel
                judged = {source_status::State::held_elsewhere, source_status::Reason::none};
                judge = true;
            } else if (channel_view_ != nullptr) {
                result = DrainReadyBlocks(run, drift, presence, now);
                // A block about to be read once the buffer has grown says nothing new.
                judged = source_status::JudgeRead(result, now, presence.last_block_ns);
                judge = result != AUDIO_SHM_BUFFER_TOO_SMALL;
            }
            FollowProducer(follow, run, result);
        }
        // Outside the channel mutex: the signal's handlers run on this thread.
        if (judge) {
            Announce(judged.state, judged.reason);
        }
        waiter.wait_1ms();
        if (stop_requested_.load()) {
            ReportStaleSkipped(run, true);
            // On this thread: on Windows the claim belongs to the thread that made it.
            std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
            audio_shm_release_reader(channel_);
            return;
        }
    }
}

int AudioRender::DrainReadyBlocks(block_output::Run &run, compensated_output::Compensation &drift,
                                  Presence &presence, uint64_t now_ns) {
    // A producer writes at the pace of its blocks: once the next block is due, the read skips the
    // look before the lock (one system call less per block). Once per block: a block that comes
    // late is looked for the usual way.
    uint64_t host_ns = 0;
    if (run.next_block_ns != 0) {
        host_ns = os_gettime_ns();
        if (host_ns >= run.next_block_ns) {
            audio_shm_expect_ready(channel_);
            run.next_block_ns = 0;
        }
    }
    int result = AUDIO_SHM_EMPTY;
    bool took = false;
    // Every ready block, each its own packet, in ring order; at most the ring's four.
    for (uint32_t taken = 0; taken < kMaxBlocksPerWake;) {
        uint32_t capacity = static_cast<uint32_t>(block_buffer_.size());
        block_output::BlockValues values;
        uint32_t extra_u32 = 0;
        uint64_t extra_u64_a = 0;
        uint64_t extra_u64_b = 0;
        uint32_t ready_after = 0;
        result = audio_shm_read_counted(channel_, block_buffer_.data(), &capacity,
                                        &values.timestamp_ms, &values.sample_rate, &values.channels,
                                        &values.bits_per_sample, &extra_u32, &values.audio_format,
                                        &extra_u64_a, &extra_u64_b, &ready_after);
        values.data_size = capacity;
        if (result == AUDIO_SHM_OK) {
            ++taken;
            // The clock is read only while the run's backlog is being judged.
            if (run.backlog.left != 0 &&
                block_output::PassOverStale(run.backlog, values, HostClockMs())) {
                status_.CountSkipped(); // read, but too old to be played
            } else {
                run.drift =
                    compensated_output::Engage(drift, run.drift, drift_compensation_.load());
                took = true;
                block_output::OutputBlock(run, source_, block_buffer_.data(), values, kHostSink);
                CountBlock(presence, run, values, now_ns);
                if (block_output::ValidateBlock(values) == 0) {
                    if (host_ns == 0) {
                        host_ns = os_gettime_ns();
                    }
                    run.next_block_ns = host_ns + block_output::BlockDurationNs(values);
                }
            }
        } else if (result == AUDIO_SHM_BUFFER_TOO_SMALL) {
            if (!MakeRoomFor(run, values)) {
                break; // the buffer grew (or could not): the same slot on the next wake
            }
            ++taken;       // passed over
            --ready_after; // the slot that did not fit counted
        } else {
            ReportReadFailure(run, result);
            break;
        }
        if (ready_after == 0) {
            break;
        }
    }
    ReportStaleSkipped(run, false);
    // A wake that handed blocks over counts as a delivery, whatever the read after them found.
    return took ? AUDIO_SHM_OK : result;
}

uint32_t AudioRender::CountBacklog(const audio_shm_handle *channel) {
    uint32_t unread = 0;
    audio_shm_unread(channel, &unread); // 0 when the ring cannot tell
    return unread;
}

void AudioRender::ReportStaleSkipped(block_output::Run &run, bool run_ends) {
    // Once, when the backlog has been judged to its end, or when the run ends first (the newest
    // block of the backlog waits for a successor that never came).
    if (run.backlog.skipped != 0 && (run.backlog.left == 0 || run_ends)) {
        blog(LOG_INFO,
             "audio shared memory skipped stale blocks [%s][count:%u][older than %llu ms]",
             shared_memory_name_.c_str(), run.backlog.skipped,
             static_cast<unsigned long long>(block_output::kStaleSpanMs));
        run.backlog.skipped = 0;
    }
}

void AudioRender::ReportReadFailure(block_output::Run &run, int result) {
    if (result == AUDIO_SHM_ERR_BAD_HEADER &&
        block_output::MarkReported(run, block_output::kBadHeader)) {
        blog(LOG_WARNING, "audio shared memory header invalid [%s]", shared_memory_name_.c_str());
    } else if (result == AUDIO_SHM_ERR_LOCK && !stop_requested_.load() &&
               block_output::MarkReported(run, block_output::kLockFailed)) {
        blog(LOG_WARNING, "audio shared memory lock failed [%s]", shared_memory_name_.c_str());
    }
}

bool AudioRender::HoldsChannel(Presence &presence, uint64_t now_ns) {
    // The interval as it is now: the settings reach this thread after it started.
    const int64_t interval_ms = reconnect_interval_ms_.load();
    const uint64_t retry_ns =
        interval_ms > 0 ? static_cast<uint64_t>(interval_ms) * 1000000u : kClaimRetryNs;
    if (presence.refused && channel_ == presence.refused_on &&
        now_ns - presence.tried_ns < retry_ns) {
        return false;
    }
    if (audio_shm_claim_reader(channel_) != AUDIO_SHM_CLAIM_TAKEN) {
        if (presence.refused) {
            blog(LOG_INFO, "audio shared memory taken over from another source [%s]",
                 shared_memory_name_.c_str());
            presence.refused = false;
        }
        return true;
    }
    if (!presence.refused) {
        blog(LOG_WARNING, "audio shared memory read by another source [%s]",
             shared_memory_name_.c_str());
        presence.refused = true;
    }
    presence.refused_on = channel_;
    presence.tried_ns = now_ns;
    return false;
}

void AudioRender::CountBlock(Presence &presence, const block_output::Run &run,
                             const block_output::BlockValues &values, uint64_t now_ns) {
    if (block_output::ValidateBlock(values) == 0) {
        status_.CountRead();
        presence.last_block_ns = now_ns;
    } else {
        status_.CountRefused(); // read, but the output refused it
    }
    status_.SetDrift(run.drift != nullptr,
                     run.drift != nullptr ? drift_compensation::MeasuredPpm(run.drift->corrector)
                                          : 0);
}

void AudioRender::Announce(source_status::State state, source_status::Reason reason) {
    if (status_.Set(state, reason)) {
        status_binding::Announce(source_, status_);
    }
}

void AudioRender::FollowProducer(Follow &follow, block_output::Run &run, int result) {
    const int64_t interval_ms = reconnect_interval_ms_.load();
    if (interval_ms <= 0) {
        follow.watch.Disarm();
        return;
    }
    const bool open = channel_ != nullptr;
    follow.had_channel = follow.had_channel || open;
    if (open && follow.pending != Pending::none && result != AUDIO_SHM_CLOSED) {
        blog(LOG_INFO,
             follow.pending == Pending::reconnected ? "audio shared memory reconnected [%s]"
                                                    : "audio shared memory opened on retry [%s]",
             shared_memory_name_.c_str());
        follow.pending = Pending::none;
    }
    const uint64_t now =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
    const reconnect::Step step =
        follow.watch.Next(now, static_cast<uint64_t>(interval_ms) * 1000000u, open, result);
    if (step == reconnect::Step::wait) {
        return;
    }
    if (!follow.converted) {
        follow.name = name_conversion::Utf8ToChannelName(shared_memory_name_);
        follow.converted = true;
    }
    if (step == reconnect::Step::check_name &&
        audio_shm_replaced(channel_, follow.name.c_str()) == 0) {
        follow.watch.Tried(now);
        return;
    }
    if (step == reconnect::Step::reopen_closed) {
        audio_shm_close(channel_);
        channel_ = nullptr;
        channel_view_ = nullptr;
    }
    audio_shm_handle *fresh = audio_shm_open(follow.name.c_str());
    if (fresh == nullptr) {
        follow.watch.Tried(now);
        return;
    }
    SwitchChannel(follow, run, fresh, now);
}

void AudioRender::SwitchChannel(Follow &follow, block_output::Run &run, audio_shm_handle *fresh,
                                uint64_t now_ns) {
    if (follow.pending == Pending::none) {
        follow.pending = follow.had_channel ? Pending::reconnected : Pending::opened_on_retry;
    }
    if (follow.had_channel) {
        status_.CountReconnect();
    }
    audio_shm_close(channel_);
    channel_ = fresh;
    channel_view_ = audio_shm_view(fresh);
    StopReadsOnRequest(fresh);
    follow.had_channel = true;
    // A new stream: judged afresh, as after a name change.
    ReportStaleSkipped(run, true);
    run = block_output::Run{};
    run.backlog.left = CountBacklog(fresh);
    follow.watch.Restart(now_ns);
}
