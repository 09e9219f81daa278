// SPDX-License-Identifier: GPL-2.0-or-later
// AudioRender's reader thread: each wake takes every ready block of the channel to the host,
// keeps the source's claim on the channel and its status, and follows the producer to a new
// channel when "reconnect_interval_ms" asks for it.
#include "audio_render.h"

#include "block_output.h"
#include "compensated_output.h"
#include "platform/reader_wait.h"
#include "read_report.h"
#include "start_lead.h"
#include "thread_name.h"

#include <util/platform.h>
#include <util/threading.h>

#include <atomic>
#include <chrono>
#include <new>

namespace {

// The start lead of the source whose reader runs on this thread (each source has a thread).
thread_local start_lead::State *this_reader_lead = nullptr;

// One host tick is AUDIO_OUTPUT_FRAMES at the host's rate; a host without audio has none to mix.
uint32_t HostSampleRate() {
    audio_t *audio = obs_get_audio();
    return audio != nullptr ? audio_output_get_sample_rate(audio) : 0;
}

void OutputToHost(obs_source_t *source, const struct obs_source_audio *audio) {
    start_lead::State *lead = this_reader_lead;
    if (lead == nullptr) {
        obs_source_output_audio(source, audio);
        return;
    }
    if (lead->due) {
        lead->due = false;
        const uint32_t frames =
            start_lead::LeadFrames(audio->samples_per_sec, HostSampleRate(), audio->timestamp,
                                   os_gettime_ns(), lead->handed_until_ns);
        if (frames != 0) {
            const obs_source_audio silence =
                start_lead::SilenceAhead(*audio, frames, lead->storage);
            obs_source_output_audio(source, &silence);
        }
    }
    obs_source_output_audio(source, audio);
    lead->handed_until_ns = start_lead::EndNs(*audio);
}

// The steady clock: of each wake, of the reconnect watch and of the block output's repeat limit.
uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

const block_output::Sink kHostSink = {blog, OutputToHost, NowNs};

// How often a source that another source keeps out of its channel asks again, without a
// reconnect interval.
constexpr uint64_t kClaimRetryNs = 1000000000u;

// How often a run looks again for its producer's declaration: one that appears mid-run (a
// producer of ours restarted in the same objects) is noticed within this time. One that goes
// away is noticed at once: the read that relies on it looks for it under the lock.
constexpr uint64_t kDeclarationCheckNs = 1000000000u;

// After a signal that found no block, the next wait on the wake begins this much later: a
// process that signals in a loop costs no more than the poll (each such wake costs a look at the
// ring and two system calls more than a poll's sleep, so the pause is two of its periods). Our
// producers raise the count once per block, so their signals find one; a block published during
// a pause is taken at its end.
constexpr uint64_t kEmptyWakePauseNs = 2000000u;

// Every reader waits the same way on one system: say how, once per process.
void LogWaitMethodOnce(const reader_wait::Waiter &waiter) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        blog(LOG_DEBUG, "audio render reader waits 1 ms with [%s]", waiter.Method());
    }
}

// One read into `buffer`: the values the output needs (the channel's three extra values are of
// no use to it), and the blocks still ready after it. On AUDIO_SHM_BUFFER_TOO_SMALL the values
// describe the block that did not fit, `data_size` its size.
int ReadBlock(audio_shm_handle *channel, std::vector<uint8_t> &buffer,
              block_output::BlockValues *values, uint32_t *ready_after) {
    uint32_t capacity = static_cast<uint32_t>(buffer.size());
    uint32_t extra_u32 = 0;
    uint64_t extra_u64_a = 0;
    uint64_t extra_u64_b = 0;
    const int result = audio_shm_read_counted(
        channel, buffer.data(), &capacity, &values->timestamp_ms, &values->sample_rate,
        &values->channels, &values->bits_per_sample, &extra_u32, &values->audio_format,
        &extra_u64_a, &extra_u64_b, ready_after);
    values->data_size = capacity;
    return result;
}

// The wait a wake planned.
reader_wait::Woken WaitAsPlanned(reader_wait::Waiter &waiter, reader_wait::Alarm &alarm,
                                 const reader_run::WaitPlan &plan) {
    switch (plan.kind) {
    case reader_run::WaitKind::kPoll:
        break;
    case reader_run::WaitKind::kIdle:
        waiter.WaitIdle(alarm, plan.timeout_ns);
        return reader_wait::Woken::kAlarm;
    case reader_run::WaitKind::kBlock:
        return waiter.WaitForBlock(alarm, plan.wake, plan.seen, plan.timeout_ns, plan.pause_ns);
    }
    waiter.WaitOneMs();
    return reader_wait::Woken::kTimeout;
}

} // namespace

void AudioRender::ReceiveLoop() {
    os_set_thread_name(thread_name::ForReader(shared_memory_name_).c_str());
    reader_wait::Waiter waiter;
    LogWaitMethodOnce(waiter);
    ReaderRun reader(shared_memory_name_.c_str());
    this_reader_lead = &start_lead_;
    {
        std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
        run_start::Begin(reader.backlog, channel_ != nullptr ? opened_backlog_ : 0);
        reader.follow.open_error = opened_error_;
    }
    if (stop_requested_.load()) {
        return;
    }
    reader_run::WaitPlan plan{};
    for (;;) {
        // Announced outside the channel mutex: the signal's handlers run on this thread.
        source_status::Judged judged{};
        if (Wake(reader, &judged, &plan)) {
            Announce(judged.state, judged.reason);
        }
        AnnounceHeld();
        if (announce_pace_.Holding()) {
            // A change held back by the pace is announced on a wake at most its gap away.
            plan = reader_run::CappedWait(plan, announce_pace::kMinGapNs);
        }
        const reader_wait::Woken woken = WaitAsPlanned(waiter, alarm_, plan);
        if (stop_requested_.load()) {
            run_start::ReportSkipped(reader.backlog, true, shared_memory_name_.c_str(), blog);
            // On this thread: on Windows the claim belongs to the thread that made it.
            std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
            audio_shm_release_reader(channel_);
            return;
        }
        reader.wake.last_woken = woken;
    }
}

bool AudioRender::Wake(ReaderRun &reader, source_status::Judged *judged,
                       reader_run::WaitPlan *plan) {
    std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
    const uint64_t now = NowNs();
    if (TakeReopenRequest(reader, now)) {
        ReopenOnRequest(reader, now, judged);
        *plan = reader_run::WaitPlan{}; // the new channel's first wait: the poll's
        return true;
    }
    int result = AUDIO_SHM_ERR_HANDLE;
    bool judge = false;
    bool holds = false;
    bool took = false;
    if (channel_view_ != nullptr && !HoldsChannel(reader.claim, reader.backlog, now)) {
        result = AUDIO_SHM_EMPTY; // silent: another source reads this channel
        *judged = {source_status::State::kHeldElsewhere, source_status::Reason::kNone};
        judge = true;
    } else if (channel_view_ != nullptr) {
        holds = true;
        if (reader.delivery.run_channel != channel_) {
            reader.delivery.run_channel = channel_;
            reader.delivery.run_started_ns = now;
        }
        CheckDeclaration(now);
        TrackWake(reader, now);
        reader.compensating = compensated_output::Engage(reader.drift, reader.compensating,
                                                         drift_compensation_.load());
        const uint64_t delivered_before = reader.delivery.last_block_ns;
        result = DrainReadyBlocks(reader, now);
        took = reader.delivery.last_block_ns != delivered_before;
        AccountSignals(reader.wake);
        // A block about to be read once the buffer has grown says nothing new.
        *judged = source_status::JudgeRead(result, now, reader.delivery.last_block_ns);
        judge = result != AUDIO_SHM_BUFFER_TOO_SMALL &&
                !reader_run::SettlingIn(reader.delivery, *judged, now);
    }
    NoteWakeOutcome(reader, reader.wake.last_woken, took || result == AUDIO_SHM_CLOSED);
    source_status::Judged reopened{};
    if (FollowProducer(reader, result, &reopened)) {
        *judged = reopened;
        judge = true;
    }
    *plan = PlanWait(reader, holds && channel_view_ != nullptr, result, now);
    return judge;
}

void AudioRender::DropWake(reader_run::WakeUse &use, uint64_t look_again_ns) {
    audio_shm_wake_close(use.wake);
    use.wake = nullptr;
    use.missed = 0;
    use.look_ns = look_again_ns;
}

void AudioRender::TrackWake(ReaderRun &reader, uint64_t now_ns) {
    reader_run::WakeUse &use = reader.wake;
    if (use.channel != channel_) {
        // Another channel, or the same one opened anew: its own wake, looked for at once.
        DropWake(use, 0);
        use.channel = channel_;
        use.distrust_logged = false;
    }
    // Only a declared channel's wake is ours to trust: a producer restarted undeclared in the
    // same objects, or any other program writing them now, is polled.
    if (audio_shm_declared(channel_) == 0) {
        if (use.wake != nullptr) {
            DropWake(use, 0);
        }
        return;
    }
    if (use.wake == nullptr && now_ns >= use.look_ns) {
        use.wake = audio_shm_wake_open(channel_);
        use.missed = 0;
        // Looked for again as often as the declaration is.
        use.look_ns = now_ns + kDeclarationCheckNs;
        // Its first wait is the poll's: the count has to be read before the reads.
        return;
    }
    if (use.wake != nullptr && audio_shm_wake_count(use.wake, &use.seen) != 0) {
        DropWake(use, now_ns + kDeclarationCheckNs);
    } else if (use.wake != nullptr) {
        use.counted_ns = now_ns;
    }
}

void AudioRender::AccountSignals(reader_run::WakeUse &use) {
    // The producer raises the count once per block it publishes: the signals of blocks this
    // wake has taken already (a block written while the wake read its predecessor) need not
    // wake the reader again for nothing. Signals beyond them stay, and end the next wait at once.
    uint32_t now_count = 0;
    if (use.wake == nullptr || use.taken == 0 || audio_shm_wake_count(use.wake, &now_count) != 0) {
        return;
    }
    if (now_count - use.seen <= use.taken) {
        use.seen = now_count;
    } else {
        use.seen += use.taken;
    }
}

void AudioRender::NoteWakeOutcome(ReaderRun &reader, reader_wait::Woken woken, bool took) {
    reader_run::WakeUse &use = reader.wake;
    if (use.wake == nullptr || !use.waited) {
        return;
    }
    use.waited = false;
    if (woken == reader_wait::Woken::kFailed) {
        DropWake(use, NowNs() + kDeclarationCheckNs);
        return;
    }
    if (woken == reader_wait::Woken::kSignal) {
        use.missed = 0;
        use.found_nothing = !took;
        return;
    }
    use.found_nothing = false;
    if (woken == reader_wait::Woken::kTimeout && took &&
        ++use.missed >= reader_run::kMissedSignals) {
        // The producer publishes blocks without signalling them: poll until the next look.
        if (!use.distrust_logged) {
            blog(LOG_INFO, "audio shared memory wake not signalled, polling [%s]",
                 shared_memory_name_.c_str());
            use.distrust_logged = true;
        }
        DropWake(use, NowNs() + kDeclarationCheckNs);
    }
}

reader_run::WaitPlan AudioRender::PlanWait(ReaderRun &reader, bool holds, int result,
                                           uint64_t now_ns) {
    reader_run::WaitPlan plan{};
    reader_run::WakeUse &use = reader.wake;
    if (channel_ == nullptr) {
        if (use.wake != nullptr) {
            DropWake(use, 0);
        }
        use.channel = nullptr;
        plan.kind = reader_run::WaitKind::kIdle;
        plan.timeout_ns = reader_wait::kUntilRung;
        const int64_t interval_ms = reconnect_interval_ms_.load();
        // No name: nothing to look for until a setting changes. A name: its next look.
        if (!shared_memory_name_.empty() && interval_ms > 0) {
            const uint64_t due =
                reader.follow.watch.NextTryNs(static_cast<uint64_t>(interval_ms) * 1000000u);
            plan.timeout_ns = due > now_ns ? due - now_ns : 0;
        }
        return plan;
    }
    if (!holds) {
        // Another source reads the channel: this one only asks for it again now and then.
        plan.kind = reader_run::WaitKind::kIdle;
        plan.timeout_ns = reader_run::kWakeFallbackNs;
        return plan;
    }
    // A wake whose count was read before this wake's reads, on a channel still declared after
    // them (a read that found the declaration gone turned the handle back to the poll).
    if (use.wake == nullptr || use.counted_ns != now_ns || audio_shm_declared(channel_) == 0 ||
        result == AUDIO_SHM_ERR_LOCK) {
        if (use.wake != nullptr && audio_shm_declared(channel_) == 0) {
            DropWake(use, 0);
        }
        return plan;
    }
    plan.kind = reader_run::WaitKind::kBlock;
    plan.wake = use.wake;
    plan.seen = use.seen;
    plan.timeout_ns = reader_run::WakeFallbackNs(use, reader.delivery.last_block_ns, now_ns);
    if (use.found_nothing) {
        plan.pause_ns = kEmptyWakePauseNs;
    }
    use.waited = true;
    return plan;
}

int AudioRender::DrainReadyBlocks(ReaderRun &reader, uint64_t now_ns) {
    block_output::Run &run = reader.run;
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
    uint32_t taken = 0;
    while (taken < reader_run::kMaxBlocksPerWake) {
        if (run_start::NextIsStale(reader.backlog)) {
            result = PassOverStale(reader);
            if (result != AUDIO_SHM_OK) {
                break;
            }
            ++taken;
            continue;
        }
        block_output::BlockValues values;
        uint32_t ready_after = 0;
        result = ReadBlock(channel_, block_buffer_, &values, &ready_after);
        if (result == AUDIO_SHM_OK) {
            ++taken;
            took = true;
            // A run's first packet (the regulator not yet anchored) comes after the start lead.
            start_lead_.due = !run.regulator.anchored;
            const bool playable =
                reader.compensating
                    ? compensated_output::OutputBlock(reader.drift, run, source_,
                                                      block_buffer_.data(), values, kHostSink)
                    : block_output::OutputBlock(run, source_, block_buffer_.data(), values,
                                                kHostSink);
            CountBlock(reader, playable, now_ns);
            if (playable) {
                if (host_ns == 0) {
                    host_ns = os_gettime_ns();
                }
                reader.wake.block_ns = block_output::BlockDurationNs(values);
                run.next_block_ns = host_ns + reader.wake.block_ns;
            }
        } else if (result == AUDIO_SHM_BUFFER_TOO_SMALL) {
            if (!MakeRoomFor(run, values)) {
                break; // the buffer grew (or could not): the same slot on the next wake
            }
            ++taken;       // passed over
            --ready_after; // the slot that did not fit counted
        } else {
            read_report::ReportReadFailure(run, result, stop_requested_.load(),
                                           shared_memory_name_.c_str(), blog);
            break;
        }
        if (ready_after == 0) {
            break;
        }
    }
    reader.wake.taken = taken;
    run_start::ReportSkipped(reader.backlog, false, shared_memory_name_.c_str(), blog);
    // A wake that handed blocks over counts as a delivery, whatever the read after them found;
    // one that only passed over blocks written before the run delivered nothing.
    if (took) {
        return AUDIO_SHM_OK;
    }
    return result == AUDIO_SHM_OK ? AUDIO_SHM_EMPTY : result;
}

int AudioRender::PassOverStale(ReaderRun &reader) {
    // Read as any block is, so that a header the reads refuse is refused here too; a block larger
    // than the buffer is not copied, and the buffer does not grow for a block that is not played.
    block_output::BlockValues values;
    uint32_t ready_after = 0;
    int result = ReadBlock(channel_, block_buffer_, &values, &ready_after);
    if (result == AUDIO_SHM_BUFFER_TOO_SMALL) {
        result = audio_shm_skip(channel_);
    }
    if (result == AUDIO_SHM_OK) {
        run_start::PassedOver(reader.backlog);
        status_.CountSkipped();
    } else {
        read_report::ReportReadFailure(reader.run, result, stop_requested_.load(),
                                       shared_memory_name_.c_str(), blog);
    }
    return result;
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

uint32_t AudioRender::CountBacklog(const audio_shm_handle *channel) {
    uint32_t unread = 0;
    audio_shm_unread(channel, &unread); // 0 when the ring cannot tell
    return unread;
}

bool AudioRender::HoldsChannel(reader_run::Claim &claim, run_start::Backlog &backlog,
                               uint64_t now_ns) {
    // The interval as it is now: the settings reach this thread after it started.
    const int64_t interval_ms = reconnect_interval_ms_.load();
    const uint64_t retry_ns =
        interval_ms > 0 ? static_cast<uint64_t>(interval_ms) * 1000000u : kClaimRetryNs;
    const reader_run::ClaimStep step =
        reader_run::CheckClaim(claim, channel_, shared_memory_name_.c_str(), retry_ns, now_ns);
    if (step.taken_over) {
        // A run of its own starts here: what the other source left unread is old.
        run_start::Begin(backlog, CountBacklog(channel_));
        declaration_due_ns_ = 0;
    }
    return step.holds;
}

void AudioRender::CheckDeclaration(uint64_t now_ns) {
    if (now_ns >= declaration_due_ns_) {
        audio_shm_check_declared(channel_);
        declaration_due_ns_ = now_ns + kDeclarationCheckNs;
    }
}

void AudioRender::CountBlock(ReaderRun &reader, bool playable, uint64_t now_ns) {
    if (playable) {
        status_.CountRead();
        reader.delivery.last_block_ns = now_ns;
    } else {
        status_.CountRefused(); // read, but the output refused it
    }
    status_.SetDrift(reader.compensating,
                     reader.compensating ? drift_compensation::MeasuredPpm(reader.drift.corrector)
                                         : 0);
}

bool AudioRender::FollowProducer(ReaderRun &reader, int result, source_status::Judged *judged) {
    reader_run::Follow &follow = reader.follow;
    const int64_t interval_ms = reconnect_interval_ms_.load();
    if (interval_ms <= 0) {
        follow.watch.Disarm();
        return false;
    }
    const bool open = channel_ != nullptr;
    follow.had_channel = follow.had_channel || open;
    if (open && follow.pending != reader_run::Pending::kNone && result != AUDIO_SHM_CLOSED) {
        blog(LOG_INFO,
             follow.pending == reader_run::Pending::kReconnected
                 ? "audio shared memory reconnected [%s]"
                 : "audio shared memory opened on retry [%s]",
             shared_memory_name_.c_str());
        follow.pending = reader_run::Pending::kNone;
    }
    const uint64_t now = NowNs();
    const reconnect::Step step =
        follow.watch.Next(now, static_cast<uint64_t>(interval_ms) * 1000000u, open, result);
    if (step == reconnect::Step::kWait) {
        return false;
    }
    ConvertName(follow);
    if (step == reconnect::Step::kCheckName &&
        audio_shm_replaced(channel_, follow.name.c_str()) == 0) {
        follow.watch.Tried(now);
        return false;
    }
    if (step == reconnect::Step::kReopenClosed) {
        audio_shm_close(channel_);
        channel_ = nullptr;
        channel_view_ = nullptr;
        // A producer that closed its channel took the names away: the status stays "closed",
        // and only another kind of failure is worth a line.
        follow.open_error = AUDIO_SHM_OPEN_NOT_FOUND;
    }
    int why = AUDIO_SHM_OPEN_OK;
    audio_shm_handle *fresh = audio_shm_open_checked(follow.name.c_str(), &why);
    if (fresh == nullptr) {
        follow.watch.Tried(now);
        // Once per kind of failure, not once per retry; a channel still open says nothing new.
        if (channel_ != nullptr || why == follow.open_error) {
            return false;
        }
        follow.open_error = why;
        *judged = ReportOpenFailure(why);
        return true;
    }
    follow.open_error = AUDIO_SHM_OPEN_OK;
    SwitchChannel(reader, fresh, now);
    return false;
}

void AudioRender::ConvertName(reader_run::Follow &follow) const {
    if (!follow.converted) {
        follow.name = name_conversion::Utf8ToChannelName(shared_memory_name_);
        follow.converted = true;
    }
}

bool AudioRender::TakeReopenRequest(ReaderRun &reader, uint64_t now_ns) {
    if (!reopen_requested_.load()) {
        return false;
    }
    reader_run::Follow &follow = reader.follow;
    if (follow.reopened && now_ns - follow.reopened_ns < reader_run::kMinReopenGapNs) {
        if (!follow.reopen_held) {
            follow.reopen_held = true;
            blog(LOG_INFO,
                 "audio shared memory reopen requests come faster than one a second, reopened "
                 "at most once a second [%s]",
                 shared_memory_name_.c_str());
        }
        return false;
    }
    // Requests that come from here on are for a reopen after this one.
    reopen_requested_.store(false);
    follow.reopened = true;
    follow.reopened_ns = now_ns;
    return true;
}

void AudioRender::ReopenOnRequest(ReaderRun &reader, uint64_t now_ns,
                                  source_status::Judged *judged) {
    reader_run::Follow &follow = reader.follow;
    uint64_t left_out = 0;
    if (repeat_limit::Due(follow.reopen_line, now_ns, &left_out)) {
        blog(LOG_INFO, "audio shared memory reopened on request [%s]%s",
             shared_memory_name_.c_str(), repeat_limit::SuffixFor(left_out).text);
    }
    ConvertName(follow);
    int why = AUDIO_SHM_OPEN_OK;
    audio_shm_handle *fresh = audio_shm_open_checked(follow.name.c_str(), &why);
    reader.claim = reader_run::Claim{};
    reader.delivery = reader_run::Delivery{};
    if (fresh == nullptr) {
        // A producer that closed its channel took its names away: whether this wake came before
        // or after the reader saw the close, the source is "closed", as it stays when it looks
        // for a closed channel again by itself.
        const bool closed = channel_ != nullptr && why == AUDIO_SHM_OPEN_NOT_FOUND &&
                            audio_shm_unread(channel_, nullptr) == AUDIO_SHM_CLOSED;
        if (closed) {
            ReportOpenFailure(why);
            *judged = {source_status::State::kClosed, source_status::Reason::kNone};
        } else if (channel_ == nullptr && why == follow.open_error) {
            // Failed as the last open did, and that was logged: the status says it still.
            const source_status::Snapshot s = status_.Get();
            *judged = {s.state, s.reason};
        } else {
            *judged = ReportOpenFailure(why);
        }
        audio_shm_close(channel_);
        channel_ = nullptr;
        channel_view_ = nullptr;
        DropWake(reader.wake, 0);
        reader.wake.channel = nullptr;
        follow.open_error = why;
        follow.watch.Tried(now_ns);
        return;
    }
    follow.open_error = AUDIO_SHM_OPEN_OK;
    follow.had_channel = follow.had_channel || channel_ != nullptr;
    SwitchChannel(reader, fresh, now_ns);
    follow.pending = reader_run::Pending::kNone; // its own line above, not "reconnected"
    *judged = {source_status::State::kWaiting, source_status::Reason::kNone};
}

void AudioRender::SwitchChannel(ReaderRun &reader, audio_shm_handle *fresh, uint64_t now_ns) {
    reader_run::Follow &follow = reader.follow;
    block_output::Run &run = reader.run;
    if (follow.pending == reader_run::Pending::kNone) {
        follow.pending = follow.had_channel ? reader_run::Pending::kReconnected
                                            : reader_run::Pending::kOpenedOnRetry;
    }
    if (follow.had_channel) {
        status_.CountReconnect();
    }
    audio_shm_close(channel_);
    channel_ = fresh;
    channel_view_ = audio_shm_view(fresh);
    declaration_due_ns_ = 0;
    // The new channel's own wake, even where its handle takes the old one's address.
    DropWake(reader.wake, 0);
    reader.wake.channel = nullptr;
    StopReadsOnRequest(fresh);
    follow.had_channel = true;
    // A new stream: judged afresh, as after a name change.
    run_start::ReportSkipped(reader.backlog, true, shared_memory_name_.c_str(), blog);
    run = block_output::Run{};
    reader.compensating = false; // the compensation starts afresh on the new channel
    run_start::Begin(reader.backlog, CountBacklog(fresh));
    follow.watch.Restart(now_ns);
}
