// SPDX-License-Identifier: GPL-2.0-or-later
// Windows: a high-resolution waitable timer (exact to well below a millisecond whatever timer
// resolution the process holds), Sleep where the system refuses one. A stop request comes on
// another thread (the console's Ctrl-C handler), so the wait goes in slices of at most 20 ms.
#include "sleep_until.h"

#include "mono_clock.h"
#include "stop_signal.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tools {
namespace {

constexpr uint64_t slice_ns = 20000000;

// One timer per thread, closed with it.
struct ThreadTimer {
    HANDLE handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                           TIMER_ALL_ACCESS);
    ~ThreadTimer() {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
};

void wait_ns(uint64_t ns) {
    thread_local ThreadTimer timer;
    if (timer.handle != nullptr) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(ns / 100 > 0 ? ns / 100 : 1); // relative, 100 ns
        if (SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer.handle, INFINITE) == WAIT_OBJECT_0) {
            return;
        }
    }
    Sleep(static_cast<DWORD>((ns + 999999) / 1000000));
}

} // namespace

bool sleep_until(uint64_t deadline_ns) {
    for (;;) {
        if (stop_signal() != 0) {
            return false;
        }
        const uint64_t now = mono_now_ns();
        if (now >= deadline_ns) {
            return true;
        }
        const uint64_t left = deadline_ns - now;
        wait_ns(left < slice_ns ? left : slice_ns);
    }
}

} // namespace tools
