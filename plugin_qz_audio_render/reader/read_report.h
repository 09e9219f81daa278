// SPDX-License-Identifier: GPL-2.0-or-later
// The log lines for a source's reads that failed, each logged once per run, as the refused
// blocks are.
#pragma once

#include "block_output.h"

namespace read_report {

// Logs the line for a read of `channel` that returned `result` (an audio_shm_result), if it has
// one and this run has not logged it yet: a broken header, or a lock that was not acquired
// (`stopping`: the wait ended because the source is stopping, which is not worth a line).
void ReportReadFailure(block_output::Run &run, int result, bool stopping, const char *channel,
                       block_output::LogFn log);

} // namespace read_report
