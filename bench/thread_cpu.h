// SPDX-License-Identifier: GPL-2.0-or-later
// CPU time of this process's threads, from the scheduler's own accounting
// (/proc/self/task/TID/schedstat, nanoseconds on a CPU), so that the module's reader threads can
// be measured without touching them.
#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace bench {

struct ThreadCpu {
    uint64_t ns = 0;   // time run on a CPU
    uint64_t runs = 0; // times scheduled onto a CPU: about one per wake for a sleeping loop
};

// Thread id -> CPU use so far, for every thread of the process.
std::map<int, ThreadCpu> thread_cpu();

// The thread ids of the process.
std::set<int> thread_ids();

// Sum over `threads` of the CPU time run between two snapshots.
ThreadCpu cpu_between(const std::map<int, ThreadCpu> &before, const std::map<int, ThreadCpu> &after,
                      const std::set<int> &threads);

} // namespace bench
