// Notes when log lines are logged: a log handler chained in front of the test host's that
// records the monotonic time of the latest line starting with each watched prefix. Install it
// before any source exists; it forwards every line unchanged.
#pragma once

#include <obs.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class LineClock {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LineClock(std::vector<std::string> prefixes)
        : prefixes_(std::move(prefixes)), times_(prefixes_.size()) {
        base_get_log_handler(&next_, &next_param_);
        base_set_log_handler(&LineClock::Handle, this);
    }
    ~LineClock() { base_set_log_handler(next_, next_param_); }
    LineClock(const LineClock &) = delete;
    LineClock &operator=(const LineClock &) = delete;

    // When the latest line with prefix number `i` was logged (the epoch if none was).
    Clock::time_point Last(size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_[i];
    }

  private:
    static void Handle(int level, const char *format, va_list args, void *param) {
        auto *self = static_cast<LineClock *>(param);
        const Clock::time_point now = Clock::now();
        char text[512];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            for (size_t i = 0; i < self->prefixes_.size(); ++i) {
                if (std::string(text).rfind(self->prefixes_[i], 0) == 0) {
                    self->times_[i] = now;
                }
            }
        }
        self->next_(level, format, args, self->next_param_);
    }

    std::vector<std::string> prefixes_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> times_;
    log_handler_t next_ = nullptr;
    void *next_param_ = nullptr;
};
