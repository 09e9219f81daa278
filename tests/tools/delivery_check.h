// SPDX-License-Identifier: GPL-2.0-or-later
// Every block the player wrote reached the host: a check shared by the suites that play into the
// real host.
#pragma once

#include <cstddef>
#include <string>

namespace tooltest {

// The player's "N written, M dropped" and the host's packet count: every block written reached
// the host, and so did the player's closing block of silence (its channel is declared, so the
// source takes the newest block too). A block dropped on a full ring means the host's reader was
// held up for longer than the ring holds (40 ms), which a loaded machine can do; a few such blocks
// are tolerated.
void expect_delivered(const std::string &played, size_t blocks, const std::string &host = "");

} // namespace tooltest
