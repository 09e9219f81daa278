// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT and SIGTERM as a request to stop: the tools finish their loop and clean up. SIGUSR1 as
// the go-ahead that audio-shm-play --hold waits for. On Windows: Ctrl-C (as SIGINT), Ctrl-Break
// and a closing console (as SIGTERM); the go-ahead is a line on standard input.
#pragma once

namespace tools {

// Installs the handlers (without SA_RESTART, so sleeps end early).
void install_stop_signals();

// The signal that asked to stop, or 0.
int stop_signal();

// Waits until the descriptor `fd` has bytes to read (or its end, or an error); false once a stop
// signal has come, at once however long the input stays silent. A read that follows a true answer
// does not block. POSIX: the stop signals are let through only while it waits, so one that
// comes just before the wait ends it all the same. Windows: no wait (true unless asked to stop).
bool wait_readable(int fd);

// True once SIGUSR1 came (after install_stop_signals); on Windows once a line came on stdin.
bool start_requested();

// What start_requested waits for, for messages: "SIGUSR1", or the line on Windows.
const char *start_request_hint();

} // namespace tools
