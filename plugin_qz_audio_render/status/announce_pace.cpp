// SPDX-License-Identifier: GPL-2.0-or-later
#include "announce_pace.h"

namespace announce_pace {

// Decides whether a status change is announced now or held. Change starts or extends a hold, Due
// ends it once the gap has passed, and Forced overrides both. All three update the last
// announcement under the mutex; the atomic flag lets Due leave early without locking.
bool Pace::Change(uint64_t now_ns, int state, bool *first_hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!announced_ || now_ns - last_ns_ >= kMinGapNs) {
        announced_ = true;
        last_ns_ = now_ns;
        last_state_ = state;
        holding_.store(false, std::memory_order_release);
        return true;
    }
    holding_.store(true, std::memory_order_release);
    if (holds_ < kFloodHolds) {
        ++holds_;
    } else {
        return false;
    }
    // The count never starts again, so this is true for the tenth held change only; later ones
    // have already returned.
    if (first_hold != nullptr) {
        *first_hold = holds_ == kFloodHolds;
    }
    return false;
}

bool Pace::Due(uint64_t now_ns, int state) {
    if (!Holding()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the lock: another thread may have announced since the first look.
    if (!holding_.load(std::memory_order_relaxed) || now_ns - last_ns_ < kMinGapNs) {
        return false;
    }
    holding_.store(false, std::memory_order_release);
    if (state == last_state_) {
        return false;
    }
    last_ns_ = now_ns;
    last_state_ = state;
    return true;
}

void Pace::Forced(uint64_t now_ns, int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    announced_ = true;
    last_ns_ = now_ns;
    last_state_ = state;
    holding_.store(false, std::memory_order_release);
}

} // namespace announce_pace
