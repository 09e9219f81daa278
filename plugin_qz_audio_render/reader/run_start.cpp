// SPDX-License-Identifier: GPL-2.0-or-later
#include "run_start.h"

#include <util/base.h>

namespace run_start {

namespace {
constexpr uint32_t kRingBlocks = 4; // five slots, the write index never reaching the read index
} // namespace

void Begin(Backlog &backlog, uint32_t unread) {
    // With 3 unread blocks left becomes 3; a count of 7 is held to 4. skipped is kept for a report
    // still due.
    backlog.left = unread < kRingBlocks ? unread : kRingBlocks;
}

bool NextIsStale(const Backlog &backlog) {
    return backlog.left != 0;
}

void PassedOver(Backlog &backlog) {
    // The check keeps the unsigned count from wrapping below zero when nothing stale is left.
    if (backlog.left != 0) {
        --backlog.left;
        ++backlog.skipped;
    }
}

bool DueForReport(const Backlog &backlog, bool run_ends) {
    // With 3 stale blocks and 2 passed over, nothing is due until the third goes or the run ends,
    // which then reports 2.
    return backlog.skipped != 0 && (backlog.left == 0 || run_ends);
}

void Reported(Backlog &backlog) {
    backlog.skipped = 0;
}

void ReportSkipped(Backlog &backlog, bool run_ends, const char *channel, LogFn log) {
    if (DueForReport(backlog, run_ends)) {
        log(LOG_INFO,
            "audio shared memory skipped stale blocks [%s][count:%u][written before the read "
            "began]",
            channel, backlog.skipped);
        Reported(backlog);
    }
}

} // namespace run_start
