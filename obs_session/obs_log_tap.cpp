#include "obs_log_tap.h"

#include <util/base.h>

#include <cstdarg>
#include <cstdio>

namespace obs_session {

LogTap::LogTap(int max_level, Sink sink) : max_level_(max_level), sink_(std::move(sink)) {
    base_set_log_handler(&LogTap::on_log, this);
}

LogTap::~LogTap() {
    base_set_log_handler(nullptr, nullptr);
}

void LogTap::on_log(int level, const char *format, va_list args, void *param) {
    auto *tap = static_cast<LogTap *>(param);
    if (level > tap->max_level_) {
        return;
    }
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    tap->sink_(level, text);
}

} // namespace obs_session
