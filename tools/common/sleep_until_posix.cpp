// SPDX-License-Identifier: GPL-2.0-or-later
#include "sleep_until.h"

#include "stop_signal.h"

#include <cerrno>
#include <ctime>

namespace tools {

bool sleep_until(uint64_t deadline_ns) {
    timespec when{};
    when.tv_sec = static_cast<time_t>(deadline_ns / 1000000000u);
    when.tv_nsec = static_cast<long>(deadline_ns % 1000000000u);
    while (stop_signal() == 0) {
        // The stop signals' handlers are installed without SA_RESTART: they end this early.
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
        if (rc == 0) {
            return true;
        }
        if (rc != EINTR) {
            return true; // cannot sleep: carry on rather than spin on an error
        }
    }
    return false;
}

} // namespace tools
