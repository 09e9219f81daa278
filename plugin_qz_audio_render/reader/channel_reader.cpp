// SPDX-License-Identifier: GPL-2.0-or-later
// The reader's runs and its wakes: each wake takes every ready block of the channel to the host
// and keeps the source's claim on the channel and its status.
#include "channel_reader.h"

#include "announce_pace.h"
#include "host_mix_clock.h"
#include "read_report.h"
#include "thread_name.h"

#include <util/platform.h>
#include <util/threading.h>

#include <chrono>
#include <new>

namespace channel_reader {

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
        const uint32_t frames = start_lead::LeadFrames(
            audio->samples_per_sec, HostSampleRate(), audio->timestamp, os_gettime_ns(),
            lead->handed_until_ns, host_mix_clock::Latest());
        if (frames != 0) {
            const obs_source_audio silence =
                start_lead::SilenceAhead(*audio, frames, lead->storage);
            obs_source_output_audio(source, &silence);
        }
    }
    obs_source_output_audio(source, audio);
    lead->handed_until_ns = start_lead::EndNs(*audio);
}

const block_output::Sink kHostSink = {blog, OutputToHost, ChannelReader::NowNs};

// How often a source that another source keeps out of its channel asks again, without a
// reconnect interval.
constexpr uint64_t kClaimRetryNs = 1000000000u;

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

ChannelReader::ChannelReader(const SourceLinks &links) : links_(links) {}

ChannelReader::~ChannelReader() {
    Close();
}

uint64_t ChannelReader::NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint32_t ChannelReader::UnreadBlocks(const audio_shm_handle *channel) {
    uint32_t unread = 0;
    audio_shm_unread(channel, &unread); // 0 when the ring cannot tell
    return unread;
}

void ChannelReader::BeginName() {
    follow_ = reader_run::Follow{};
    claim_ = reader_run::Claim{};
    delivery_ = reader_run::Delivery{};
    backlog_ = run_start::Backlog{};
    compensating_ = compensated_output::Engage(drift_, compensating_, false); // buffers freed
    drift_.corrector.label = links_.name.c_str();
    block_buffer_.assign(1, 0);
}

void ChannelReader::NoteOpenFailure(int why) {
    follow_.open_error = why;
}

void ChannelReader::Start(audio_shm_handle *handle, uint32_t unread, uint64_t now_ns) {
    // What the run that ends here passed over and has not said yet.
    run_start::ReportSkipped(backlog_, true, links_.name.c_str(), blog);
    const uint64_t previous = run_;
    ++run_;
    if (handle == channel_) {
        // A take-over, on the handle held already: what the claim knows of it still holds.
        reader_run::CarryClaim(claim_, previous, run_);
    } else {
        Close();
        channel_ = handle;
        channel_view_ = audio_shm_view(handle);
        StopReadsOnRequest(handle);
    }
    run_start::Begin(backlog_, unread);
    declaration_due_ns_ = 0;
    output_ = block_output::Run{}; // a new stream: judged afresh
    compensating_ = false;         // the compensation starts afresh
    // The last block handed over stays: the status says "playing" for a window after it, across
    // a switch between two live channels too.
    delivery_.run_started_ns = now_ns;
    // The run's own wake, looked for at once, even where its handle takes an old one's address.
    DropWake(0);
    wake_ = reader_run::WakeUse{};
}

void ChannelReader::Close() {
    DropWake(0);
    audio_shm_close(channel_);
    channel_ = nullptr;
    channel_view_ = nullptr;
}

void ChannelReader::StopReadsOnRequest(audio_shm_handle *channel) {
    audio_shm_set_stop_check(
        channel,
        [](void *self) -> int {
            return static_cast<ChannelReader *>(self)->links_.stop_requested.load() ? 1 : 0;
        },
        this);
}

void ChannelReader::ReadUntilStopped() {
    os_set_thread_name(thread_name::ForReader(links_.name).c_str());
    reader_wait::Waiter waiter;
    LogWaitMethodOnce(waiter);
    this_reader_lead = &start_lead_;
    if (links_.stop_requested.load()) {
        return;
    }
    reader_run::WaitPlan plan{};
    for (;;) {
        // Announced outside the channel mutex: the signal's handlers run on this thread.
        source_status::Judged judged{};
        if (Wake(&judged, &plan)) {
            links_.announcer.Announce(judged.state, judged.reason);
        }
        links_.announcer.AnnounceHeld();
        if (links_.announcer.AnnouncementHeld()) {
            // A change held back by the pace is announced on a wake at most its gap away.
            plan = reader_run::CappedWait(plan, announce_pace::kMinGapNs);
        }
        const reader_wait::Woken woken = WaitAsPlanned(waiter, links_.alarm, plan);
        if (links_.stop_requested.load()) {
            run_start::ReportSkipped(backlog_, true, links_.name.c_str(), blog);
            // On this thread: on Windows the claim belongs to the thread that made it.
            std::lock_guard<std::recursive_mutex> lock(links_.channel_mutex);
            audio_shm_release_reader(channel_);
            DropWake(0);
            return;
        }
        wake_.last_woken = woken;
    }
}

bool ChannelReader::Wake(source_status::Judged *judged, reader_run::WaitPlan *plan) {
    std::lock_guard<std::recursive_mutex> lock(links_.channel_mutex);
    const uint64_t now = NowNs();
    if (TakeReopenRequest(now)) {
        ReopenOnRequest(now, judged);
        *plan = reader_run::WaitPlan{}; // the new channel's first wait: the poll's
        return true;
    }
    int result = AUDIO_SHM_ERR_HANDLE;
    bool judge = false;
    bool holds = false;
    bool took = false;
    if (channel_view_ != nullptr && !HoldsChannel(now)) {
        result = AUDIO_SHM_EMPTY; // silent: another source reads this channel
        *judged = {source_status::State::kHeldElsewhere, source_status::Reason::kNone};
        judge = true;
    } else if (channel_view_ != nullptr) {
        holds = true;
        CheckDeclaration(now);
        TrackWake(now);
        compensating_ =
            compensated_output::Engage(drift_, compensating_, links_.drift_compensation.load());
        const uint64_t delivered_before = delivery_.last_block_ns;
        result = DrainReadyBlocks(now);
        took = delivery_.last_block_ns != delivered_before;
        AccountSignals(wake_);
        // A block about to be read once the buffer has grown says nothing new.
        *judged = source_status::JudgeRead(result, now, delivery_.last_block_ns);
        judge = result != AUDIO_SHM_BUFFER_TOO_SMALL &&
                !reader_run::SettlingIn(delivery_, *judged, now);
    }
    NoteWakeOutcome(wake_.last_woken, took, result == AUDIO_SHM_CLOSED);
    source_status::Judged reopened{};
    if (FollowProducer(result, &reopened)) {
        *judged = reopened;
        judge = true;
    }
    *plan = PlanWait(holds && channel_view_ != nullptr, result, now);
    return judge;
}

int ChannelReader::DrainReadyBlocks(uint64_t now_ns) {
    // A producer writes at the pace of its blocks: once the next block is due, the read skips the
    // look before the lock (one system call less per block). Once per block: a block that comes
    // late is looked for the usual way.
    uint64_t host_ns = 0;
    if (output_.next_block_ns != 0) {
        host_ns = os_gettime_ns();
        if (host_ns >= output_.next_block_ns) {
            audio_shm_expect_ready(channel_);
            output_.next_block_ns = 0;
        }
    }
    int result = AUDIO_SHM_EMPTY;
    bool took = false;
    // Every ready block, each its own packet, in ring order; at most the ring's four.
    uint32_t taken = 0;
    bool regrown = false;
    while (taken < reader_run::kMaxBlocksPerWake) {
        if (run_start::NextIsStale(backlog_)) {
            result = PassOverStale();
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
            // The lines of the run's start come before its first packet's.
            ReportFollowed();
            run_start::ReportSkipped(backlog_, false, links_.name.c_str(), blog);
            // A run's first packet (the regulator not yet anchored) comes after the start lead.
            start_lead_.due = !output_.regulator.anchored;
            const bool playable =
                compensating_
                    ? compensated_output::OutputBlock(drift_, output_, links_.source,
                                                      block_buffer_.data(), values, kHostSink)
                    : block_output::OutputBlock(output_, links_.source, block_buffer_.data(),
                                                values, kHostSink);
            CountBlock(playable, now_ns);
            if (playable) {
                if (host_ns == 0) {
                    host_ns = os_gettime_ns();
                }
                wake_.block_ns = block_output::BlockDurationNs(values);
                output_.next_block_ns = host_ns + wake_.block_ns;
            }
        } else if (result == AUDIO_SHM_BUFFER_TOO_SMALL) {
            if (!MakeRoomFor(values)) {
                // The buffer grew for the block: read it again now, once per wake (its signal
                // has been counted, and waiting would hand it over with the next block). A
                // buffer that could not grow tries again on the next wake.
                if (!regrown && block_buffer_.size() >= values.data_size) {
                    regrown = true;
                    continue;
                }
                break;
            }
            ++taken;       // passed over
            --ready_after; // the slot that did not fit counted
        } else {
            read_report::ReportReadFailure(output_, result, links_.stop_requested.load(),
                                           links_.name.c_str(), blog);
            break;
        }
        if (ready_after == 0) {
            break;
        }
    }
    wake_.taken = taken;
    run_start::ReportSkipped(backlog_, false, links_.name.c_str(), blog);
    // A wake that handed blocks over counts as a delivery, whatever the read after them found;
    // one that only passed over blocks written before the run delivered nothing.
    if (took) {
        return AUDIO_SHM_OK;
    }
    return result == AUDIO_SHM_OK ? AUDIO_SHM_EMPTY : result;
}

int ChannelReader::PassOverStale() {
    // Read as any block is, so that a header the reads refuse is refused here too; a block larger
    // than the buffer is not copied, and the buffer does not grow for a block that is not played.
    block_output::BlockValues values;
    uint32_t ready_after = 0;
    int result = ReadBlock(channel_, block_buffer_, &values, &ready_after);
    if (result == AUDIO_SHM_BUFFER_TOO_SMALL) {
        result = audio_shm_skip(channel_);
    }
    if (result == AUDIO_SHM_OK) {
        ReportFollowed();
        run_start::PassedOver(backlog_);
        links_.status.CountSkipped();
    } else {
        read_report::ReportReadFailure(output_, result, links_.stop_requested.load(),
                                       links_.name.c_str(), blog);
    }
    return result;
}

void ChannelReader::GrowBuffer(uint32_t capacity) {
    try {
        block_buffer_.resize(capacity, 0);
    } catch (const std::bad_alloc &) {
        // Keep the old buffer: the same slot is tried again on the next iteration.
        if (block_output::MarkReported(output_, block_output::kOutOfMemory)) {
            blog(LOG_WARNING, "audio block buffer grow failed [size:%u]", capacity);
        }
    }
}

bool ChannelReader::MakeRoomFor(const block_output::BlockValues &values) {
    if (const unsigned trouble = block_output::ValidateBlock(values)) {
        // The output would refuse it whatever room it gets: pass over it without copying it,
        // so the buffer never grows for a block that cannot be played and the ring goes on.
        block_output::ReportTrouble(output_, trouble, values, blog);
        if (audio_shm_skip(channel_) == AUDIO_SHM_OK) {
            links_.status.CountRefused();
            return true;
        }
        return false;
    }
    if (block_buffer_.size() < values.data_size) {
        GrowBuffer(values.data_size);
    }
    return false;
}

bool ChannelReader::HoldsChannel(uint64_t now_ns) {
    // The interval as it is now: the settings reach this thread after it started.
    const int64_t interval_ms = links_.reconnect_interval_ms.load();
    const uint64_t retry_ns =
        interval_ms > 0 ? static_cast<uint64_t>(interval_ms) * 1000000u : kClaimRetryNs;
    const reader_run::ClaimStep step =
        reader_run::CheckClaim(claim_, channel_, run_, links_.name.c_str(), retry_ns, now_ns);
    if (step.taken_over) {
        // A run of its own starts here: what the other source left unread is old.
        Start(channel_, UnreadBlocks(channel_), now_ns);
    }
    return step.holds;
}

void ChannelReader::CheckDeclaration(uint64_t now_ns) {
    if (now_ns >= declaration_due_ns_) {
        audio_shm_check_declared(channel_);
        declaration_due_ns_ = now_ns + reader_run::kDeclarationCheckNs;
    }
}

void ChannelReader::CountBlock(bool playable, uint64_t now_ns) {
    if (playable) {
        links_.status.CountRead();
        delivery_.last_block_ns = now_ns;
    } else {
        links_.status.CountRefused(); // read, but the output refused it
    }
    links_.status.SetDrift(compensating_,
                           compensating_ ? drift_compensation::MeasuredPpm(drift_.corrector) : 0);
}

} // namespace channel_reader
