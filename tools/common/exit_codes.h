// SPDX-License-Identifier: GPL-2.0-or-later
// Exit codes shared by the command-line tools, so scripts can tell failures apart.
#pragma once

namespace tools {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;     // the work could not be done: unreadable file, system refusal
constexpr int exit_usage = 2;       // bad arguments
constexpr int exit_name_in_use = 3; // a channel or lock of that name exists already
constexpr int exit_flagged = 4;     // audio-shm-inspect: the channel holds what a reader rejects
constexpr int exit_busy = 5; // audio-shm-play: another process holds the channel's lock too long
constexpr int exit_signal_base = 128; // stopped by a signal: 128 + its number

} // namespace tools
