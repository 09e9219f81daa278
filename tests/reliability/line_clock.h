// SPDX-License-Identifier: GPL-2.0-or-later
// Notes when log lines are logged: a log tap in front of the test host's that records the
// monotonic time of the latest line starting with each watched prefix, and passes every line on
// unchanged. Install it before any source exists.
#pragma once

#include "obs_log_tap.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

class LineClock {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LineClock(std::vector<std::string> prefixes)
        : prefixes_(std::move(prefixes)), times_(prefixes_.size()) {}

    // When the latest line with prefix number `i` was logged (the epoch if none was).
    Clock::time_point Last(size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_[i];
    }

  private:
    void Note(const char *text) {
        const Clock::time_point now = Clock::now();
        const std::string line(text);
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < prefixes_.size(); ++i) {
            if (line.rfind(prefixes_[i], 0) == 0) {
                times_[i] = now;
            }
        }
    }

    std::vector<std::string> prefixes_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> times_;
    // Last: gone before what it writes to.
    obs_session::LogTap tap_{LOG_DEBUG, [this](int, const char *text) { Note(text); },
                             obs_session::LogTap::Chain::forward};
};
