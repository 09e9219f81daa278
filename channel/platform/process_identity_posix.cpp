// SPDX-License-Identifier: MIT
// Linux: the start stamp is the process's start time in clock ticks since boot, field 22 of
// /proc/PID/stat.
#include "process_identity.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace process_identity {
namespace {

struct Status {
    bool known = false;
    char state = '?';
    uint32_t start_stamp = 0;
};

Status status_of(uint32_t pid) {
    Status s;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        return s;
    }
    char line[1024];
    const size_t got = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[got] = 0;
    // The command name (field 2) is in parentheses and may hold anything: count from the last ')'.
    const char *at = std::strrchr(line, ')');
    if (at == nullptr || at[1] != ' ') {
        return s;
    }
    s.state = at[2];
    at += 2;
    for (int field = 3; field < 22 && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        if (at != nullptr) {
            ++at;
        }
    }
    unsigned long long start = 0;
    if (at != nullptr && std::sscanf(at, "%llu", &start) == 1) {
        s.known = true;
        s.start_stamp = static_cast<uint32_t>(start);
    }
    return s;
}

} // namespace

Creator current() {
    const auto pid = static_cast<uint32_t>(getpid());
    return Creator{pid, status_of(pid).start_stamp & stamp_mask};
}

bool gone(const Creator &creator) {
    if (creator.pid == 0 || creator.pid > static_cast<uint32_t>(INT32_MAX)) {
        return false;
    }
    if (kill(static_cast<pid_t>(creator.pid), 0) != 0 && errno == ESRCH) {
        return true;
    }
    const Status s = status_of(creator.pid);
    if (!s.known) {
        return false;
    }
    // 'Z': ended, waiting for its parent; 'X': being reaped.
    return s.state == 'Z' || s.state == 'X' ||
           (s.start_stamp & stamp_mask) != (creator.start_stamp & stamp_mask);
}

} // namespace process_identity
