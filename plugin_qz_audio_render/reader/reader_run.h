// SPDX-License-Identifier: GPL-2.0-or-later
// The records a source's reader keeps (channel_reader.h): the source's claim on its channel,
// when blocks were last handed over, the producer's wake, how the reader follows its producer to
// a new channel, and how it waits. Only the reader touches them, under the source's channel mutex.
#pragma once

#include "audio_shm.h"
#include "platform/name_conversion.h"
#include "platform/reader_wait.h"
#include "reconnect_watch.h"
#include "repeat_limit.h"
#include "source_status.h"

#include <cstdint>

namespace reader_run {

// The most blocks one wake takes: all a ring can hold.
constexpr uint32_t kMaxBlocksPerWake = AUDIO_SHM_SLOTS - 1;

// How often a run looks again for its producer's declaration: one that appears mid-run (a
// producer of ours restarted in the same objects) is noticed within this time. One that goes
// away is noticed at once: the read that relies on it looks for it under the lock. A run without
// the producer's wake looks for it as often.
constexpr uint64_t kDeclarationCheckNs = 1000000000u;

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
    bool had_channel = false;         // a channel of this name has been open
    Pending pending = Pending::kNone; // logged once the new channel reads as open
    int open_error = 0;             // why the last open failed, as logged (AUDIO_SHM_OPEN_OK: none)
    bool reopened = false;          // the channel of this name was reopened on request
    uint64_t reopened_ns = 0;       // when it last was
    bool reopen_held = false;       // a request was held for the pace (logged once per name)
    repeat_limit::Line reopen_line; // "reopened on request"
};

// One reader per channel: the source's claim on its channel (audio_shm_claim_reader).
struct Claim {
    bool refused = false;    // another source holds the channel
    bool unclaimed = false;  // a foreign lock keeps the claim: the channel is read unclaimed
    uint64_t refused_in = 0; // the run of the last refused or blocked claim (runs count from 1)
    uint64_t foreign_in = 0; // the run whose foreign lock was logged
    uint64_t tried_ns = 0;   // when its claim was last refused or blocked
};

// For the status: when the last block was handed over, and when the run began.
struct Delivery {
    uint64_t last_block_ns = 0;  // when the last block was handed over
    uint64_t run_started_ns = 0; // when the run began
};

// The producer's wake (audio_shm_wake), while this run may sleep on it instead of polling.
struct WakeUse {
    audio_shm_wake *wake = nullptr;
    uint64_t look_ns = 0;       // when to look for the channel's wake next
    uint32_t seen = 0;          // its count, read before this wake's reads
    uint64_t counted_ns = 0;    // the wake whose reads `seen` comes before
    uint32_t taken = 0;         // blocks this wake's reads took or passed over
    bool waited = false;        // the last wait was on the wake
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

// The claim asked on a wake of run `run` with `channel` open (`label`: its name, for the log
// lines).
struct ClaimStep {
    bool holds;      // this source holds the channel, or reads it unclaimed past a foreign lock
    bool taken_over; // won from another source that held it: a run of this source starts
};
// True once this source holds the channel (or the channel cannot carry the claim, or a lock that
// is no source's claim keeps it and none can be had past it: then read unclaimed); false while
// another source reads it. A refused or blocked claim is asked again after `retry_ns`.
ClaimStep CheckClaim(Claim &claim, audio_shm_handle *channel, uint64_t run, const char *label,
                     uint64_t retry_ns, uint64_t now_ns);
// A take-over starts run `to` on the channel of run `from`: what the claim knows of it carries on.
void CarryClaim(Claim &claim, uint64_t from, uint64_t to);

// True while a run has had no block yet and is younger than the playing window:
// "waiting" means no block for that long, so the state is left as it is until then (a switch
// between two live channels stays "playing").
bool SettlingIn(const Delivery &delivery, const source_status::Judged &judged, uint64_t now_ns);

} // namespace reader_run
