// SPDX-License-Identifier: GPL-2.0-or-later
// How the reader thread waits between two looks at its channel. One waiter per reader thread,
// made when the thread starts and dropped when it ends; one alarm per source, which any thread
// rings to end the wait under way at once (a stop, a reconnect request, a changed setting).
//
// A documented channel is polled every millisecond (WaitOneMs). Windows: a high-resolution
// waitable timer, which lasts 1 ms whatever timer resolution the process holds (Windows 11 drops
// the 1 ms resolution libobs asks for when the host is minimised or silent, and Sleep(1) then
// lasts up to 15.6 ms); Sleep(1) where the system refuses such a timer. The timer is periodic, so
// a wait ends at the next millisecond of the waiter's own beat: a wake whose lock and reads took
// long (a busy system, or Wine, where each takes a trip to its server) is not followed by a full
// millisecond more, with 1 ms blocks the ring holds about 3 ms. POSIX: a 1 ms sleep on the
// monotonic clock (a read costs microseconds there).
//
// A channel of our own producers has a wake (audio_shm_wake) that the producer signals after
// each block: the reader sleeps on it (WaitForBlock) with a fallback timeout. With no channel to
// read, the reader sleeps until its next look for one, or until the alarm rings (WaitIdle).
#pragma once

#include "audio_shm.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace reader_wait {

// A timeout that never ends: the wait lasts until the alarm rings.
constexpr uint64_t kUntilRung = UINT64_MAX;

class Alarm {
  public:
    Alarm();
    ~Alarm();
    Alarm(const Alarm &) = delete;
    Alarm &operator=(const Alarm &) = delete;

    // Ends the reader's wait under way, or its next one: from any thread.
    void Ring();

  private:
    friend class Waiter;
    // The platform's own sleep that Ring ends (POSIX: a private futex word; Windows: an event).
    void Poke();
    bool SleepUntilPoked(uint64_t timeout_ns); // false when the system refused

    std::atomic<bool> rung_{false};
    std::atomic<uint32_t> word_{0}; // POSIX: the futex word that Poke raises
    void *event_ = nullptr;         // Windows: an auto-reset event
    // The producer's wake the reader sleeps on now, for Ring to interrupt; guarded by
    // wake_mutex_, so that the reader closes it only once Ring is done with it.
    std::mutex wake_mutex_;
    const audio_shm_wake *sleeping_on_ = nullptr;
};

enum class Woken {
    kSignal,  // the producer signalled (or its count moved): look at the ring
    kTimeout, // the fallback timeout passed without a signal
    kAlarm,   // the alarm rang
    kFailed,  // the wake cannot be waited on: drop it and poll
};

class Waiter {
  public:
    Waiter();
    ~Waiter();
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    void WaitOneMs();
    // Sleeps until `alarm` rings or `timeout_ns` passes (kUntilRung: until it rings).
    void WaitIdle(Alarm &alarm, uint64_t timeout_ns);
    // Sleeps on the producer's `wake` until its count differs from `seen` (read before the
    // reader last looked at the ring), it is signalled, `alarm` rings or `timeout_ns` passes.
    // `pause_ns` first, during which only the alarm ends the wait: after a wake that found
    // nothing, so that a process signalling in a loop costs no more than the poll.
    Woken WaitForBlock(Alarm &alarm, const audio_shm_wake *wake, uint32_t seen, uint64_t timeout_ns,
                       uint64_t pause_ns);
    // How this waiter waits, for the log: "high-resolution waitable timer", "Sleep(1)", ...
    const char *Method() const;

  private:
    // Windows: the timer's HANDLE, null when Sleep(1) is used; unused on POSIX.
    [[maybe_unused]] void *timer_ = nullptr;
};

} // namespace reader_wait
