// SPDX-License-Identifier: GPL-2.0-or-later
// Starts of a source in the Windows libobs, each in a fresh host of its own, as a user's host
// starts: whether any block of a producer that keeps its pace misses its tick's mix, with the
// machine idle and with it loaded, for a documented channel (polled every millisecond) and one
// of the project's producers (its wake).
#pragma once

namespace windows_starts {

// Runs one start in this process (libobs started, the module loaded, one source played), and
// prints what it saw as lines for start_rows to gather. `args`: documented|declared, idle|loaded,
// the seconds to play. Returns the process's exit code.
int one_start(int argc, char **argv);

// Runs `starts` starts of each of the four set-ups, each in a new process of this program
// (`one_start`), interleaved, and prints their FIGURE lines.
void start_rows(int starts, int seconds);

} // namespace windows_starts
