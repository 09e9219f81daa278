// SPDX-License-Identifier: GPL-2.0-or-later
// Names that no other program uses at the same time, for channels, locks and files of tests and
// benchmarks: a tag, the process id and a counter. Parallel test programs, repeated runs and the
// tests of one program never meet in the shared namespace. Needs nothing but the C++ library.
#pragma once

#include <atomic>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

// `tag`_<pid>_<n>: ASCII whenever `tag` is.
inline std::string unique_name(const std::string &tag) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const int pid = _getpid();
#else
    const pid_t pid = getpid();
#endif
    return tag + "_" + std::to_string(pid) + "_" + std::to_string(counter.fetch_add(1));
}
