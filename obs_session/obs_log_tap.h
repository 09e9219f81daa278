// libobs's log (every blog line, from any thread) handed to a function while the tap lives.
#pragma once

#include <cstdarg>
#include <functional>

namespace obs_session {

class LogTap {
  public:
    // `sink` gets each line of `max_level` or more severe (LOG_ERROR is the most severe, the
    // smallest number); lines above it are dropped before they are formatted.
    using Sink = std::function<void(int level, const char *text)>;
    LogTap(int max_level, Sink sink);
    ~LogTap(); // libobs's own handler again
    LogTap(const LogTap &) = delete;
    LogTap &operator=(const LogTap &) = delete;

  private:
    static void on_log(int level, const char *format, va_list args, void *param);

    int max_level_;
    Sink sink_;
};

} // namespace obs_session
