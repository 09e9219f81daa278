// SPDX-License-Identifier: GPL-2.0-or-later
// libobs's log (every blog line, from any thread) handed to a function while the tap lives.
// Taps stack: each one restores the handler it found when it goes.
#pragma once

#include <util/base.h>

#include <cstdarg>
#include <functional>

namespace obs_session {

class LogTap {
  public:
    // `sink` gets each line of `max_level` or more severe (LOG_ERROR is the most severe, the
    // smallest number); lines above it are dropped before they are formatted.
    using Sink = std::function<void(int level, const char *text)>;
    // What becomes of a line for the handler the tap found: not passed on, or passed on
    // unchanged (every level) after the sink has seen it.
    enum class Chain { replace, forward };

    LogTap(int max_level, Sink sink, Chain chain = Chain::replace);
    ~LogTap();
    LogTap(const LogTap &) = delete;
    LogTap &operator=(const LogTap &) = delete;

  private:
    static void on_log(int level, const char *format, va_list args, void *param);

    int max_level_;
    Sink sink_;
    Chain chain_;
    log_handler_t next_ = nullptr;
    void *next_param_ = nullptr;
};

} // namespace obs_session
