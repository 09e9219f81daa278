// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-inspect --watch after its first, full print: one line for each look at the channel
// that found something changed, saying what.
#pragma once

#include "channel_checks.h"
#include "channel_snapshot.h"

#include <string>

namespace inspect {

struct Look {
    Snapshot snap;
    Report report;
};

// What differs from `before` to `now`: the indices and state, the unread count, the newest
// block's stamp and format, the lock, who holds the channel and the problems (each new problem
// on a line of its own), as one line that starts with `elapsed_s`; empty when nothing did.
std::string change_line(const Look &before, const Look &now, double elapsed_s);

} // namespace inspect
