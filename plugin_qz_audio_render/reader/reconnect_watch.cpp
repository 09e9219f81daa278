// SPDX-License-Identifier: GPL-2.0-or-later
#include "reconnect_watch.h"

#include "audio_shm.h"

namespace reconnect {

int64_t ClampInterval(int64_t value_ms) {
    if (value_ms <= 0) {
        return 0;
    }
    if (value_ms < kMinIntervalMs) {
        return kMinIntervalMs;
    }
    return value_ms > kMaxIntervalMs ? kMaxIntervalMs : value_ms;
}

void Watch::Restart(uint64_t now_ns) {
    armed_ = true;
    closed_ = false;
    last_delivery_ns_ = now_ns;
    // Counts as a try, so the first retry comes a full interval after the restart, not at once.
    last_try_ns_ = now_ns;
}

Step Watch::Next(uint64_t now_ns, uint64_t interval_ns, bool open, int result) {
    if (!armed_) {
        Restart(now_ns);
    }
    const bool try_due = now_ns - last_try_ns_ >= interval_ns;
    if (!open) {
        return try_due ? Step::kRetryOpen : Step::kWait;
    }
    if (result == AUDIO_SHM_OK) {
        last_delivery_ns_ = now_ns;
        closed_ = false;
        return Step::kWait;
    }
    if (result == AUDIO_SHM_CLOSED) {
        // Only the first closed read sets the time; stamping each one would keep the interval from
        // ever running out.
        if (!closed_) {
            closed_ = true;
            closed_since_ns_ = now_ns;
        }
        // try_due also paces the reopens: once Tried is called, the next waits another interval
        // though the channel has long been closed.
        return now_ns - closed_since_ns_ > interval_ns && try_due ? Step::kReopenClosed
                                                                  : Step::kWait;
    }
    // Errors and empty reads end a closed stretch but leave last_delivery_ns_ alone, so they count
    // as silence.
    closed_ = false;
    return now_ns - last_delivery_ns_ > interval_ns && try_due ? Step::kCheckName : Step::kWait;
}

} // namespace reconnect
