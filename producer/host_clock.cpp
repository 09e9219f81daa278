// SPDX-License-Identifier: MIT
// The host's clock, the one libobs's os_gettime_ns reads and its audio time stamps are on:
// CLOCK_MONOTONIC on POSIX, the performance counter on Windows.
#include "audio_shm_producer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

extern "C" uint64_t audio_shm_producer_host_clock_ns(void) {
#ifdef _WIN32
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const auto f = static_cast<uint64_t>(frequency.QuadPart);
    const auto c = static_cast<uint64_t>(count.QuadPart);
    // Whole seconds and the remainder apart, so c x 1e9 cannot overflow.
    return c / f * 1000000000u + c % f * 1000000000u / f;
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

extern "C" uint64_t audio_shm_producer_host_clock_ms(void) {
    return audio_shm_producer_host_clock_ns() / 1000000u;
}
