// SPDX-License-Identifier: GPL-2.0-or-later
// CLOCK_MONOTONIC, the clock of libobs's os_gettime_ns and so of the host's time stamps. On
// Windows mingw's clock_gettime reads it from the performance counter, as libobs does there.
#pragma once

#include <cstdint>
#include <ctime>

namespace tools {

inline uint64_t mono_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace tools
