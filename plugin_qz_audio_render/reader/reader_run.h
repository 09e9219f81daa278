// SPDX-License-Identifier: GPL-2.0-or-later
// What one run of a source's reader thread keeps, from the thread's start to its end: the block
// output and its drift compensation, the blocks its start passes over, the source's claim on its
// channel, when blocks were last handed over, and how the reader follows its producer to a new
// channel. Only the reader thread touches it (reader_loop.cpp), so nothing here is guarded.
#pragma once

#include "audio_shm.h"
#include "block_output.h"
#include "compensated_output.h"
#include "platform/name_conversion.h"
#include "platform/reader_wait.h"
#include "reconnect_watch.h"
#include "repeat_limit.h"
#include "run_start.h"
#include "source_status.h"

#include <cstdint>

namespace reader_run {

// The most blocks one wake takes: all a ring can hold.
constexpr uint32_t kMaxBlocksPerWake = AUDIO_SHM_SLOTS - 1;

// A new channel opened by the reader, logged once it reads as open.
enum class Pending { kNone, kOpenedOnRetry, kReconnected };

// A controller that asks for reopens as fast as it can would keep the source silent (each reopen
// starts a run that passes over the blocks in the ring): reopens on request come at most this
// often. Requests in between are folded into the pending one.
constexpr uint64_t kMinReopenGapNs = 1000000000u;

// The reader's side of "reconnect_interval_ms" and of reopens on request.
struct Follow {
    reconnect::Watch watch;
    name_conversion::ChannelName name; // the channel's name, converted once per run
    bool converted = false;
    bool had_channel = false;         // this run has had a channel open
    Pending pending = Pending::kNone; // logged once the new channel reads as open
    int open_error = 0;             // why the last open failed, as logged (AUDIO_SHM_OPEN_OK: none)
    bool reopened = false;          // this run has reopened its channel on request
    uint64_t reopened_ns = 0;       // when it last did
    bool reopen_held = false;       // a request was held for the pace (logged once per run)
    repeat_limit::Line reopen_line; // "reopened on request"
};

// One reader per channel: the source's claim on its channel (audio_shm_claim_reader).
struct Claim {
    bool refused = false;   // another source holds the channel
    bool unclaimed = false; // a foreign lock keeps the claim: the channel is read unclaimed
    const audio_shm_handle *refused_on =
        nullptr; // the channel of the last refused or blocked claim
    const audio_shm_handle *foreign_on = nullptr; // the channel whose foreign lock was logged
    uint64_t tried_ns = 0;                        // when its claim was last refused or blocked
};

// For the status: when blocks were handed over, and when the run on its channel began.
struct Delivery {
    uint64_t last_block_ns = 0;                    // when the last block was handed over
    const audio_shm_handle *run_channel = nullptr; // the channel of the run being judged
    uint64_t run_started_ns = 0;                   // when this source began reading it
};

// The producer's wake (audio_shm_wake), while this run may sleep on it instead of polling.
struct WakeUse {
    audio_shm_wake *wake = nullptr;
    const audio_shm_handle *channel = nullptr; // the channel whose wake is (or was) looked for
    uint64_t look_ns = 0;                      // when to look for the channel's wake next
    uint32_t seen = 0;                         // its count, read before this wake's reads
    uint64_t counted_ns = 0;                   // the wake whose reads `seen` comes before
    uint32_t taken = 0;                        // blocks this wake's reads took or passed over
    bool waited = false;                       // the last wait was on the wake
    bool found_nothing = false; // the last signal found no block (spurious, or taken already)
    uint32_t missed = 0;        // fallback timeouts in a row that found blocks: signals missed
    uint64_t block_ns = 0;      // the duration of the last block handed over
    bool distrust_logged = false;
    reader_wait::Woken last_woken = reader_wait::Woken::kTimeout; // how the last wait ended
};

// How the reader waits after a wake.
enum class WaitKind {
    kPoll,  // the documented 1 ms poll
    kBlock, // on the producer's wake, with the fallback timeout
    kIdle,  // no channel to read: until the next look for one (or the alarm)
};
struct WaitPlan {
    WaitKind kind = WaitKind::kPoll;
    uint64_t timeout_ns = 0; // kBlock: the fallback; kIdle: the wait (kUntilRung: no end)
    uint64_t pause_ns = 0;   // kBlock: after a wake that found nothing
    const audio_shm_wake *wake = nullptr; // kBlock: the wake and its count before the reads
    uint32_t seen = 0;
};

// `plan` with its wait ended after `most_ns` at the latest (the poll's 1 ms is shorter).
inline WaitPlan CappedWait(WaitPlan plan, uint64_t most_ns) {
    if (plan.kind != WaitKind::kPoll && plan.timeout_ns > most_ns) {
        plan.timeout_ns = most_ns;
    }
    return plan;
}

// The longest a reader sleeps on its producer's wake without a signal: the fallback that keeps
// every promise of the poll (a producer that died or stopped signalling is noticed, the claim,
// the status and the reconnect watch are looked after) at a tenth of a second's grain. While
// blocks flow it is two blocks' time, so that a producer that stops signalling loses nothing:
// the ring holds four.
constexpr uint64_t kWakeFallbackNs = 100000000u;
constexpr uint64_t kMinPlayingFallbackNs = 1000000u;
// Fallback timeouts in a row that find blocks: the producer does not signal them, and the run
// polls again until the next look for the wake.
constexpr uint32_t kMissedSignals = 3;

// The fallback timeout for a run whose last block came at `last_block_ns` and lasted `block_ns`.
uint64_t WakeFallbackNs(const WakeUse &use, uint64_t last_block_ns, uint64_t now_ns);

struct ReaderRun {
    explicit ReaderRun(const char *channel_label) : drift(channel_label) {}
    ReaderRun(const ReaderRun &) = delete;
    ReaderRun &operator=(const ReaderRun &) = delete;
    block_output::Run run;
    run_start::Backlog backlog; // the blocks written before the run began, passed over
    compensated_output::Compensation drift;
    bool compensating = false; // "drift_compensation" on: blocks go through `drift`
    Follow follow;
    Claim claim;
    Delivery delivery;
    WakeUse wake;
    ~ReaderRun() { audio_shm_wake_close(wake.wake); }
};

// The claim asked on a wake with `channel` open (`label`: its name, for the log lines).
struct ClaimStep {
    bool holds;      // this source holds the channel, or reads it unclaimed past a foreign lock
    bool taken_over; // won from another source that held it: a run of this source starts
};
// True once this source holds the channel (or the channel cannot carry the claim, or a lock that
// is no source's claim keeps it and none can be had past it: then read unclaimed); false while
// another source reads it. A refused or blocked claim is asked again after `retry_ns`.
ClaimStep CheckClaim(Claim &claim, audio_shm_handle *channel, const char *label, uint64_t retry_ns,
                     uint64_t now_ns);

// True while a run on a new channel has had no block yet and is younger than the playing window:
// "waiting" means no block for that long, so the state is left as it is until then (a switch
// between two live channels stays "playing").
bool SettlingIn(const Delivery &delivery, const source_status::Judged &judged, uint64_t now_ns);

} // namespace reader_run
