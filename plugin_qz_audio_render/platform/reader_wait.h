// SPDX-License-Identifier: GPL-2.0-or-later
// The reader thread's wait of 1 ms between two polls of its channel. One waiter per reader
// thread, made when the thread starts and dropped when it ends.
//
// Windows: a high-resolution waitable timer, which lasts 1 ms whatever timer resolution the
// process holds (Windows 11 drops the 1 ms resolution libobs asks for when the host is minimised
// or silent, and Sleep(1) then lasts up to 15.6 ms); Sleep(1) where the system refuses such a
// timer. The timer is periodic, so a wait ends at the next millisecond of the waiter's own beat:
// a wake whose lock and reads took long (a busy system, or Wine, where each takes a trip to its
// server) is not followed by a full millisecond more, with 1 ms blocks the ring holds about
// 3 ms. POSIX: a 1 ms sleep on the monotonic clock (a read costs microseconds there).
#pragma once

namespace reader_wait {

class Waiter {
  public:
    Waiter();
    ~Waiter();
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    void WaitOneMs();
    // How this waiter waits, for the log: "high-resolution waitable timer", "Sleep(1)", ...
    const char *Method() const;

  private:
    // Windows: the timer's HANDLE, null when Sleep(1) is used; unused on POSIX.
    [[maybe_unused]] void *timer_ = nullptr;
};

} // namespace reader_wait
