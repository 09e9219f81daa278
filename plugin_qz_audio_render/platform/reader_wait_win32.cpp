// SPDX-License-Identifier: GPL-2.0-or-later
// Windows: a high-resolution waitable timer per reader thread, Sleep(1) where it is refused.
#include "reader_wait.h"

#include <windows.h>

// Windows 10 1803 and later; older systems refuse the flag (ERROR_INVALID_PARAMETER).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace reader_wait {

Alarm::Alarm() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

Alarm::~Alarm() {
    if (event_ != nullptr) {
        CloseHandle(event_);
    }
}

void Alarm::Poke() {
    if (event_ != nullptr) {
        SetEvent(event_);
    }
}

bool Alarm::SleepUntilPoked(uint64_t timeout_ns) {
    if (event_ == nullptr) {
        return false;
    }
    if (rung_.load()) {
        return true;
    }
    // Rounded up: a wait shorter than asked would wake before what it waits for is due.
    const uint64_t ms = timeout_ns == kUntilRung ? INFINITE : (timeout_ns + 999999u) / 1000000u;
    const DWORD wait = ms >= INFINITE ? INFINITE : static_cast<DWORD>(ms);
    const DWORD result = WaitForSingleObject(event_, wait);
    return result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT;
}

Waiter::Waiter()
    : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS)) {
    if (timer_ == nullptr) {
        return;
    }
    // Periodic: it fires every millisecond from now on, and a wait takes the latest firing. A
    // wake that took longer than its millisecond is followed by the next at once, and each wait
    // is one call to the system instead of two (setting the timer, then waiting).
    LARGE_INTEGER due;
    due.QuadPart = -10000; // relative, in 100 ns units: 1 ms from now
    if (!SetWaitableTimer(timer_, &due, 1, nullptr, nullptr, FALSE)) {
        CloseHandle(timer_);
        timer_ = nullptr;
    }
}

Waiter::~Waiter() {
    if (timer_ != nullptr) {
        CancelWaitableTimer(timer_);
        CloseHandle(timer_);
    }
}

void Waiter::WaitOneMs() {
    if (timer_ == nullptr || WaitForSingleObject(timer_, INFINITE) != WAIT_OBJECT_0) {
        Sleep(1);
    }
}

const char *Waiter::Method() const {
    return timer_ != nullptr ? "high-resolution waitable timer"
                             : "Sleep(1), the system refused a high-resolution waitable timer";
}

} // namespace reader_wait
