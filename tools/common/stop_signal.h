// SIGINT and SIGTERM as a request to stop: the tools finish their loop and clean up. SIGUSR1 as
// the go-ahead that audio-shm-play --hold waits for.
#pragma once

namespace tools {

// Installs the handlers (without SA_RESTART, so sleeps end early).
void install_stop_signals();

// The signal that asked to stop, or 0.
int stop_signal();

// True once SIGUSR1 came (after install_stop_signals).
bool start_requested();

} // namespace tools
