// SPDX-License-Identifier: GPL-2.0-or-later
// The reader's claim on its channel, asked on each wake: one source per channel.
#include "reader_run.h"

#include <util/base.h>

namespace reader_run {

namespace {

// A foreign lock in the claim's place: said once per channel. Without a claim (`unclaimed`) the
// channel is read all the same and the claim asked again later.
void NoteForeignLock(Claim &claim, const audio_shm_handle *channel, uint64_t run, const char *label,
                     bool unclaimed, uint64_t now_ns) {
    // Runs count from 1 and foreign_in starts at 0, so the first foreign lock is logged whatever
    // the run.
    if (claim.foreign_in != run) {
        blog(LOG_WARNING, "audio shared memory claim blocked by a foreign lock [%s]: %s; %s", label,
             audio_shm_claim_blocker(channel),
             unclaimed ? "read unclaimed" : "held on its lock object");
        claim.foreign_in = run;
    }
    // A claim held on the lock object is a real claim: nothing has to be asked again, so the retry
    // fields stay as they are.
    if (!unclaimed) {
        return;
    }
    claim.unclaimed = true;
    claim.refused_in = run;
    claim.tried_ns = now_ns;
}

} // namespace

ClaimStep CheckClaim(Claim &claim, audio_shm_handle *channel, uint64_t run, const char *label,
                     uint64_t retry_ns, uint64_t now_ns) {
    // Only the run that was refused or blocked waits out retry_ns; a new run number asks at once.
    if ((claim.refused || claim.unclaimed) && run == claim.refused_in &&
        now_ns - claim.tried_ns < retry_ns) {
        // Repeats the last answer without asking: false after a refusal, true while reading
        // unclaimed. The two flags are never set together.
        return {!claim.refused, false};
    }
    const int result = audio_shm_claim_reader(channel);
    if (result == AUDIO_SHM_CLAIM_TAKEN) {
        if (!claim.refused) {
            blog(LOG_WARNING, "audio shared memory read by another source [%s]", label);
            claim.refused = true;
        }
        claim.unclaimed = false;
        claim.refused_in = run;
        claim.tried_ns = now_ns;
        return {false, false};
    }
    ClaimStep step{true, false};
    // Every result but TAKEN counts as holding, so a refused source takes over even when a foreign
    // lock then leaves it unclaimed.
    if (claim.refused) {
        blog(LOG_INFO, "audio shared memory taken over from another source [%s]", label);
        claim.refused = false;
        step.taken_over = true;
    }
    if (result == AUDIO_SHM_CLAIM_FOREIGN || audio_shm_claim_blocker(channel)[0] != '\0') {
        NoteForeignLock(claim, channel, run, label, result == AUDIO_SHM_CLAIM_FOREIGN, now_ns);
    }
    if (result != AUDIO_SHM_CLAIM_FOREIGN && claim.unclaimed) {
        // Logged only if the block was noted in this run or carried into it by CarryClaim; the
        // flag is cleared either way.
        if (result == AUDIO_SHM_CLAIM_HELD && claim.refused_in == run) {
            blog(LOG_INFO, "audio shared memory claimed once the foreign lock went [%s]", label);
        }
        claim.unclaimed = false;
    }
    return step;
}

// Without this a take-over's new run number would log the same foreign lock twice and ask for a
// blocked claim before retry_ns is over.
void CarryClaim(Claim &claim, uint64_t from, uint64_t to) {
    if (claim.refused_in == from) {
        claim.refused_in = to;
    }
    if (claim.foreign_in == from) {
        claim.foreign_in = to;
    }
}

bool SettlingIn(const Delivery &delivery, const source_status::Judged &judged, uint64_t now_ns) {
    constexpr uint64_t kWindowNs = source_status::kPlayingWindowMs * 1000000u;
    // A last block older than the run's start belongs to an earlier run and does not count as this
    // run's first.
    return judged.state == source_status::State::kWaiting &&
           delivery.last_block_ns < delivery.run_started_ns &&
           now_ns - delivery.run_started_ns < kWindowNs;
}

uint64_t WakeFallbackNs(const WakeUse &use, uint64_t last_block_ns, uint64_t now_ns) {
    const bool flowing = last_block_ns != 0 && use.block_ns != 0 &&
                         now_ns - last_block_ns < source_status::kPlayingWindowMs * 1000000u;
    if (!flowing) {
        return kWakeFallbackNs;
    }
    // Blocks of 10 ms give a 20 ms timeout; blocks of 60 ms would give 120 ms and are cut to 100
    // ms, and blocks of 0.4 ms are raised to 1 ms.
    const uint64_t two_blocks = 2 * use.block_ns;
    return two_blocks < kMinPlayingFallbackNs
               ? kMinPlayingFallbackNs
               : (two_blocks > kWakeFallbackNs ? kWakeFallbackNs : two_blocks);
}

} // namespace reader_run
