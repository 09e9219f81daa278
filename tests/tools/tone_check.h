// SPDX-License-Identifier: GPL-2.0-or-later
// What the host recorded must be the tone that was played: a check shared by the suites that
// play a tone into the real host.
#pragma once

#include <string>

namespace tooltest {

// The WAV `wav` (the host's 48 kHz stereo) holds `seconds` of a `hz` sine at -6 dBFS peak.
void expect_tone(const std::string &wav, double hz, double seconds);

} // namespace tooltest
