// SPDX-License-Identifier: GPL-2.0-or-later
// The start of a reader's run on fresh audio. A run starts when the source opens its channel
// after a settings change, when it follows the producer to a new channel, and when it wins the
// claim on a channel that another source held. Every block written before that moment is passed
// over unplayed, the newest written slot included: it is not ready yet, but would be played stale
// as soon as the producer writes the next block.
//
// The rule counts blocks in the ring and never looks at their stamps: a producer's stamps need
// not be on the host's clock, and a producer that filled the ring before the run holds its oldest
// audio (it drops its newer blocks while the ring is full). Played, that audio raises the host's
// audio buffering, which never shrinks within a host session. A ring holds at most four blocks,
// so a run's start loses at most four.
//
// Free of threads, I/O and clocks: the reader passes the ring's unread count at the run's start,
// and its logger for the line that says how many blocks were passed over.
#pragma once

#include <cstdint>

namespace run_start {

// The blocks one run passes over at its start.
struct Backlog {
    uint32_t left = 0;    // written before the run's start and not passed over yet
    uint32_t skipped = 0; // passed over and not reported yet
};

// A run starts with `unread` blocks written and not taken (audio_shm_unread's count, 0 to 4;
// more is taken as the ring's most). Replaces what an earlier start left; the skipped blocks not
// reported yet stay counted.
void Begin(Backlog &backlog, uint32_t unread);

// True while the next ready block was written before the run's start: the caller passes over it
// and calls PassedOver.
bool NextIsStale(const Backlog &backlog);
void PassedOver(Backlog &backlog);

// True when the skipped blocks are to be reported now: some were passed over, and either all the
// run's start left are behind, or the run ends (`run_ends`: the newest of them waited for a
// successor that never came). The caller logs `skipped`, then calls Reported.
bool DueForReport(const Backlog &backlog, bool run_ends);
void Reported(Backlog &backlog);

using LogFn = void (*)(int level, const char *format, ...);

// Logs how many blocks of `channel` written before the run began were passed over, when
// DueForReport says so, and marks them reported.
void ReportSkipped(Backlog &backlog, bool run_ends, const char *channel, LogFn log);

} // namespace run_start
