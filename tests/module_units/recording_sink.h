// SPDX-License-Identifier: GPL-2.0-or-later
// A Sink for the block output that records log lines and packets instead of calling libobs.
#pragma once

#include "block_output.h"

#include <string>
#include <vector>

namespace recording_sink {

struct Line {
    int level;
    std::string text;
};

// Everything recorded since the last Reset.
extern std::vector<Line> lines;
extern std::vector<obs_source_audio> packets;
// What the sink's clock says; only the tests move it.
extern uint64_t now_ns;

void Reset();
const block_output::Sink &Sink();
// A source handle the sink accepts; never given to libobs.
obs_source_t *FakeSource();

} // namespace recording_sink
