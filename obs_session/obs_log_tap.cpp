// SPDX-License-Identifier: GPL-2.0-or-later
#include "obs_log_tap.h"

#include <cstdio>

namespace obs_session {

// Stands in for the process-wide log handler and keeps the one it found, which the destructor puts
// back; stacked taps must therefore be destroyed in reverse order of construction.
LogTap::LogTap(int max_level, Sink sink, Chain chain)
    : max_level_(max_level), sink_(std::move(sink)), chain_(chain) {
    base_get_log_handler(&next_, &next_param_);
    base_set_log_handler(&LogTap::on_log, this);
}

LogTap::~LogTap() {
    base_set_log_handler(next_, next_param_);
}

void LogTap::on_log(int level, const char *format, va_list args, void *param) {
    auto *tap = static_cast<LogTap *>(param);
    if (level <= tap->max_level_) {
        char text[4096];
        // Formatting uses up a va_list, so it works on a copy: the forwarded call below still
        // needs `args` unread.
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        tap->sink_(level, text);
    }
    if (tap->chain_ == Chain::forward && tap->next_ != nullptr) {
        tap->next_(level, format, args, tap->next_param_);
    }
}

} // namespace obs_session
