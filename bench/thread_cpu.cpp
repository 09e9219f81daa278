// SPDX-License-Identifier: GPL-2.0-or-later
// Per-thread CPU time from /proc.
#include "thread_cpu.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// Measures threads through /proc/self/task: the ids listed here are turned by thread_cpu() into a
// snapshot, and cpu_between() subtracts two snapshots for chosen threads. If the folder cannot be
// opened, both the set and the snapshot are empty.
std::set<int> thread_ids() {
    std::set<int> ids;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return ids;
    }
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ids.insert(std::atoi(entry->d_name));
        }
    }
    closedir(dir);
    return ids;
}

std::map<int, ThreadCpu> thread_cpu() {
    std::map<int, ThreadCpu> cpu;
    for (int tid : thread_ids()) {
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
        // A thread can exit after it was listed; its file is then gone and it is left out.
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            unsigned long long ns = 0, waited = 0, runs = 0;
            if (std::fscanf(f, "%llu %llu %llu", &ns, &waited, &runs) == 3) {
                cpu[tid] = ThreadCpu{ns, runs};
            }
            std::fclose(f);
        }
    }
    return cpu;
}

ThreadCpu cpu_between(const std::map<int, ThreadCpu> &before, const std::map<int, ThreadCpu> &after,
                      const std::set<int> &threads) {
    ThreadCpu total;
    for (int tid : threads) {
        auto a = after.find(tid);
        // A thread missing from the later snapshot adds nothing, even if it ran in between.
        if (a == after.end()) {
            continue;
        }
        auto b = before.find(tid);
        // A thread started since the first snapshot counts from zero, so all its time is included.
        const ThreadCpu start = b == before.end() ? ThreadCpu{} : b->second;
        total.ns += a->second.ns - start.ns;
        total.runs += a->second.runs - start.runs;
    }
    return total;
}

} // namespace bench
