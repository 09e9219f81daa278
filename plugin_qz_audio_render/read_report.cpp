// SPDX-License-Identifier: GPL-2.0-or-later
#include "read_report.h"

#include "audio_shm.h"

namespace block_output {

void ReportReadFailure(Run &run, int result, bool stopping, const char *channel, LogFn log) {
    if (result == AUDIO_SHM_ERR_BAD_HEADER && MarkReported(run, kBadHeader)) {
        log(LOG_WARNING, "audio shared memory header invalid [%s]", channel);
    } else if (result == AUDIO_SHM_ERR_LOCK && !stopping && MarkReported(run, kLockFailed)) {
        log(LOG_WARNING, "audio shared memory lock failed [%s]", channel);
    }
}

void ReportStaleSkipped(Run &run, bool run_ends, const char *channel, LogFn log) {
    if (run_start::DueForReport(run.backlog, run_ends)) {
        log(LOG_INFO,
            "audio shared memory skipped stale blocks [%s][count:%u][written before the read "
            "began]",
            channel, run.backlog.skipped);
        run_start::Reported(run.backlog);
    }
}

} // namespace block_output
