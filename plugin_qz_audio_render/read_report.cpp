// SPDX-License-Identifier: GPL-2.0-or-later
#include "read_report.h"

#include "audio_shm.h"

namespace read_report {

using block_output::LogFn;
using block_output::MarkReported;
using block_output::Run;

// DrainReadyBlocks passes in whatever ended its reads, an empty ring included, so a result without
// a branch here stays silent.
void ReportReadFailure(Run &run, int result, bool stopping, const char *channel, LogFn log) {
    // MarkReported comes last in both conditions because it records as it tests: a lock wait ended
    // by a stop must not use up the run's one lock line.
    if (result == AUDIO_SHM_ERR_BAD_HEADER && MarkReported(run, block_output::kBadHeader)) {
        log(LOG_WARNING, "audio shared memory header invalid [%s]", channel);
    } else if (result == AUDIO_SHM_ERR_LOCK && !stopping &&
               MarkReported(run, block_output::kLockFailed)) {
        log(LOG_WARNING, "audio shared memory lock failed [%s]", channel);
    }
}

void ReportStaleSkipped(Run &run, bool run_ends, const char *channel, LogFn log) {
    if (run_start::DueForReport(run.backlog, run_ends)) {
        log(LOG_INFO,
            "audio shared memory skipped stale blocks [%s][count:%u][written before the read "
            "began]",
            channel, run.backlog.skipped);
        // Follows the log call, which still reads the count from this backlog.
        run_start::Reported(run.backlog);
    }
}

} // namespace read_report
