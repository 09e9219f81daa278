// SPDX-License-Identifier: MIT
// Windows: the start stamp is the process's creation time in milliseconds (low 32 bits).
#include "process_identity.h"

#include <windows.h>

namespace process_identity {
namespace {

bool start_stamp_of(HANDLE process, uint32_t *stamp) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return false;
    }
    const uint64_t ticks = (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    *stamp = static_cast<uint32_t>(ticks / 10000);
    return true;
}

} // namespace

Creator current() {
    Creator c;
    c.pid = GetCurrentProcessId();
    start_stamp_of(GetCurrentProcess(), &c.start_stamp);
    c.start_stamp &= stamp_mask;
    return c;
}

bool gone(const Creator &creator) {
    if (creator.pid == 0) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, creator.pid);
    if (process == nullptr) {
        // No such process; any other refusal (access denied) leaves it alive.
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    bool ended = false;
    DWORD code = 0;
    uint32_t stamp = 0;
    if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
        ended = true;
    } else if (start_stamp_of(process, &stamp) &&
               (stamp & stamp_mask) != (creator.start_stamp & stamp_mask)) {
        ended = true;
    }
    CloseHandle(process);
    return ended;
}

} // namespace process_identity
