// SPDX-License-Identifier: GPL-2.0-or-later
// How the reader waits between its wakes: on its producer's wake while the producer signals its
// blocks, else the 1 ms poll, or idle while it has no channel to read.
#include "channel_reader.h"

#include <util/base.h>

namespace channel_reader {

namespace {

// After a signal that found no block, the next wait on the wake begins this much later: a
// process that signals in a loop costs no more than the poll (each such wake costs a look at the
// ring and two system calls more than a poll's sleep, so the pause is two of its periods). Our
// producers raise the count once per block, so their signals find one; a block published during
// a pause is taken at its end.
constexpr uint64_t kEmptyWakePauseNs = 2000000u;

} // namespace

void ChannelReader::DropWake(uint64_t look_again_ns) {
    audio_shm_wake_close(wake_.wake);
    wake_.wake = nullptr;
    wake_.missed = 0;
    wake_.look_ns = look_again_ns;
}

void ChannelReader::TrackWake(uint64_t now_ns) {
    reader_run::WakeUse &use = wake_;
    // Only a declared channel's wake is ours to trust: a producer restarted undeclared in the
    // same objects, or any other program writing them now, is polled.
    if (audio_shm_declared(channel_) == 0) {
        if (use.wake != nullptr) {
            DropWake(0);
        }
        return;
    }
    if (use.wake == nullptr && now_ns >= use.look_ns) {
        use.wake = audio_shm_wake_open(channel_);
        use.missed = 0;
        // Looked for again as often as the declaration is.
        use.look_ns = now_ns + reader_run::kDeclarationCheckNs;
        // Its first wait is the poll's: the count has to be read before the reads.
        return;
    }
    if (use.wake != nullptr && audio_shm_wake_count(use.wake, &use.seen) != 0) {
        DropWake(now_ns + reader_run::kDeclarationCheckNs);
    } else if (use.wake != nullptr) {
        use.counted_ns = now_ns;
    }
}

void ChannelReader::AccountSignals(reader_run::WakeUse &use) {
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

void ChannelReader::NoteWakeOutcome(reader_wait::Woken woken, bool took, bool closed) {
    reader_run::WakeUse &use = wake_;
    if (use.wake == nullptr || !use.waited) {
        return;
    }
    use.waited = false;
    if (woken == reader_wait::Woken::kFailed) {
        DropWake(NowNs() + reader_run::kDeclarationCheckNs);
        return;
    }
    if (woken == reader_wait::Woken::kSignal) {
        use.missed = 0;
        use.found_nothing = !took && !closed;
        return;
    }
    use.found_nothing = false;
    if (woken == reader_wait::Woken::kTimeout && took &&
        ++use.missed >= reader_run::kMissedSignals) {
        // The producer publishes blocks without signalling them: poll until the next look.
        if (!use.distrust_logged) {
            blog(LOG_INFO, "audio shared memory wake not signalled, polling [%s]",
                 links_.name.c_str());
            use.distrust_logged = true;
        }
        DropWake(NowNs() + reader_run::kDeclarationCheckNs);
    }
}

reader_run::WaitPlan ChannelReader::PlanWait(bool holds, int result, uint64_t now_ns) {
    reader_run::WaitPlan plan{};
    reader_run::WakeUse &use = wake_;
    if (channel_ == nullptr) {
        plan.kind = reader_run::WaitKind::kIdle;
        plan.timeout_ns = reader_wait::kUntilRung;
        const int64_t interval_ms = links_.reconnect_interval_ms.load();
        // No name: nothing to look for until a setting changes. A name: its next look.
        if (!links_.name.empty() && interval_ms > 0) {
            const uint64_t due =
                follow_.watch.NextTryNs(static_cast<uint64_t>(interval_ms) * 1000000u);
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
    // them (a read that found the declaration gone turned the handle back to the poll). A block
    // that still did not fit the buffer (it could not grow, or the block grew again while it was
    // read again) is read on the poll's next wake: its signal has been counted, and the wake
    // would wait for the next block's.
    if (use.wake == nullptr || use.counted_ns != now_ns || audio_shm_declared(channel_) == 0 ||
        result == AUDIO_SHM_ERR_LOCK || result == AUDIO_SHM_BUFFER_TOO_SMALL) {
        if (use.wake != nullptr && audio_shm_declared(channel_) == 0) {
            DropWake(0);
        }
        return plan;
    }
    plan.kind = reader_run::WaitKind::kBlock;
    plan.wake = use.wake;
    plan.seen = use.seen;
    plan.timeout_ns = reader_run::WakeFallbackNs(use, delivery_.last_block_ns, now_ns);
    if (use.found_nothing) {
        plan.pause_ns = kEmptyWakePauseNs;
    }
    use.waited = true;
    return plan;
}

} // namespace channel_reader
