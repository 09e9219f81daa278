// SPDX-License-Identifier: GPL-2.0-or-later
// A failed open of a source's channel: its log lines and the status it leads to. For the source's
// own open and the reader's.
#pragma once

#include "source_status.h"

#include <string>

namespace open_report {

// Logs that the channel `name` could not be opened (`why`, an audio_shm_open_error), with what
// the producer must change where that is known, and gives the status it leads to.
source_status::Judged ReportOpenFailure(const std::string &name, int why);

} // namespace open_report
