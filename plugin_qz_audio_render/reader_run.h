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

struct ReaderRun {
    explicit ReaderRun(const char *channel_label) : drift(channel_label) {}
    block_output::Run run;
    run_start::Backlog backlog; // the blocks written before the run began, passed over
    compensated_output::Compensation drift;
    bool compensating = false; // "drift_compensation" on: blocks go through `drift`
    Follow follow;
    Claim claim;
    Delivery delivery;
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
