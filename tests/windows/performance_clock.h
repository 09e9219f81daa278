// SPDX-License-Identifier: GPL-2.0-or-later
// The host's clock on Windows in nanoseconds: the performance counter, as libobs reads it.
#pragma once

#include <windows.h>

#include <cstdint>

inline uint64_t performance_clock_ns() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const auto f = static_cast<uint64_t>(frequency.QuadPart);
    const auto c = static_cast<uint64_t>(count.QuadPart);
    return c / f * 1000000000u + c % f * 1000000000u / f;
}
