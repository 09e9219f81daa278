// SPDX-License-Identifier: GPL-2.0-or-later
// The log lines for what a source's reads report: a read that failed, and the blocks written
// before a run began and passed over at its start. Each is logged once per run, as the refused
// blocks are.
#pragma once

#include "block_output.h"

namespace read_report {

// Logs the line for a read of `channel` that returned `result` (an audio_shm_result), if it has
// one and this run has not logged it yet: a broken header, or a lock that was not acquired
// (`stopping`: the wait ended because the source is stopping, which is not worth a line).
void ReportReadFailure(block_output::Run &run, int result, bool stopping, const char *channel,
                       block_output::LogFn log);

// Logs how many blocks of `channel` written before the run began were passed over, once all of
// them are behind, or when the run ends first (`run_ends`: the newest of them waited for a
// successor that never came).
void ReportStaleSkipped(block_output::Run &run, bool run_ends, const char *channel,
                        block_output::LogFn log);

} // namespace read_report
