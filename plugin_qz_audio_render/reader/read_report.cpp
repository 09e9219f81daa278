// SPDX-License-Identifier: GPL-2.0-or-later
#include "read_report.h"

#include "audio_shm.h"

namespace read_report {

using block_output::LogFn;
using block_output::MarkReported;
using block_output::Run;

void ReportReadFailure(Run &run, int result, bool stopping, const char *channel, LogFn log) {
    // MarkReported stands last in both conditions, so a run's one report of a kind is used up only
    // when the line is due; a lock failure while stopping leaves it for later.
    if (result == AUDIO_SHM_ERR_BAD_HEADER && MarkReported(run, block_output::kBadHeader)) {
        log(LOG_WARNING, "audio shared memory header invalid [%s]", channel);
    } else if (result == AUDIO_SHM_ERR_LOCK && !stopping &&
               MarkReported(run, block_output::kLockFailed)) {
        log(LOG_WARNING, "audio shared memory lock failed [%s]", channel);
    }
}

} // namespace read_report
