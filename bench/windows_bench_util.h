// SPDX-License-Identifier: GPL-2.0-or-later
// What the Windows benches share: the host's clock, a producer's pace on a one-shot timer, the
// spread of a set of times, and a channel of the producer library.
#pragma once

#include <windows.h>

#include "audio_shm_producer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Windows 10 1803 and later, as in the reader's waiter.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace windows_bench {

// The host's clock, the performance counter libobs's time stamps are on.
inline uint64_t now_ns() {
    return audio_shm_producer_host_clock_ns();
}

// The producers' pace: a one-shot high-resolution timer set for each block's due time, so that
// their writes keep no fixed phase to the readers' periodic millisecond.
class DueTimer {
  public:
    DueTimer()
        : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS)) {}
    ~DueTimer() {
        if (timer_ != nullptr) {
            CloseHandle(timer_);
        }
    }
    DueTimer(const DueTimer &) = delete;
    DueTimer &operator=(const DueTimer &) = delete;

    void wait_until(uint64_t due_ns) {
        for (uint64_t now = now_ns(); now < due_ns; now = now_ns()) {
            LARGE_INTEGER due;
            due.QuadPart = -static_cast<LONGLONG>((due_ns - now + 99) / 100); // relative, 100 ns
            if (timer_ == nullptr || !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) ||
                WaitForSingleObject(timer_, INFINITE) != WAIT_OBJECT_0) {
                Sleep(1);
            }
        }
    }

  private:
    HANDLE timer_;
};

struct Spread {
    double median, p99, max;
    size_t n;
};

inline Spread spread_ms(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        return {0, 0, 0, 0};
    }
    return {values[values.size() / 2],
            values[std::min(values.size() - 1, values.size() * 99 / 100)], values.back(),
            values.size()};
}

inline std::string describe(const Spread &s) {
    char text[160];
    std::snprintf(text, sizeof(text), "median %.3f ms, p99 %.3f ms, max %.3f ms (n=%zu)", s.median,
                  s.p99, s.max, s.n);
    return text;
}

// A channel of the producer library under an ASCII name, its lock the name with "_lock".
struct Channel {
    std::string name;
    audio_shm_producer *producer = nullptr;
    explicit Channel(const std::string &n, uint32_t max_block) : name(n) {
        const std::wstring map(n.begin(), n.end()), lock = map + L"_lock";
        audio_shm_producer_create(
            map.c_str(), lock.c_str(),
            audio_shm_producer_mapping_size(max_block, static_cast<uint32_t>(lock.size())),
            &producer);
    }
    ~Channel() { audio_shm_producer_close(producer); }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
};

} // namespace windows_bench
