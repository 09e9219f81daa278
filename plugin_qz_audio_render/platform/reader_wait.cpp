// SPDX-License-Identifier: GPL-2.0-or-later
// The parts of the reader's wait that every platform shares: the alarm's ring and the sleep on
// the producer's wake.
#include "reader_wait.h"

#include <chrono>
#include <thread>

namespace reader_wait {

void Alarm::Ring() {
    rung_.store(true);
    Poke();
    // A wait on the producer's wake is the channel library's: it ends only on that wake. The
    // reader may be between its look at `rung_` and the system call, where an interrupt is
    // lost, so interrupt until it has left the wait (a few microseconds; bounded all the same,
    // the fallback timeout ends any wait).
    for (int round = 0; round < 400; ++round) {
        {
            std::lock_guard<std::mutex> lock(wake_mutex_);
            if (sleeping_on_ == nullptr) {
                return;
            }
            audio_shm_wake_interrupt(sleeping_on_);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void Waiter::WaitIdle(Alarm &alarm, uint64_t timeout_ns) {
    if (alarm.rung_.exchange(false)) {
        return;
    }
    if (!alarm.SleepUntilPoked(timeout_ns)) {
        WaitOneMs(); // never a busy loop
    }
    alarm.rung_.store(false);
}

Woken Waiter::WaitForBlock(Alarm &alarm, const audio_shm_wake *wake, uint32_t seen,
                           uint64_t timeout_ns, uint64_t pause_ns) {
    if (pause_ns != 0) {
        if (alarm.rung_.exchange(false)) {
            return Woken::kAlarm;
        }
        alarm.SleepUntilPoked(pause_ns);
        timeout_ns = timeout_ns > pause_ns ? timeout_ns - pause_ns : 0;
    }
    {
        std::lock_guard<std::mutex> lock(alarm.wake_mutex_);
        alarm.sleeping_on_ = wake;
    }
    int result = AUDIO_SHM_WAKE_SIGNALLED;
    if (!alarm.rung_.load()) {
        const uint64_t timeout_us = timeout_ns / 1000u;
        result = audio_shm_wake_wait(
            wake, seen, timeout_us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(timeout_us));
    }
    {
        std::lock_guard<std::mutex> lock(alarm.wake_mutex_);
        alarm.sleeping_on_ = nullptr;
    }
    if (alarm.rung_.exchange(false)) {
        return Woken::kAlarm;
    }
    switch (result) {
    case AUDIO_SHM_WAKE_SIGNALLED:
        return Woken::kSignal;
    case AUDIO_SHM_WAKE_TIMED_OUT:
        return Woken::kTimeout;
    default:
        return Woken::kFailed;
    }
}

} // namespace reader_wait
