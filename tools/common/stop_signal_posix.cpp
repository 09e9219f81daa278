// SPDX-License-Identifier: GPL-2.0-or-later
#include "stop_signal.h"

#include <csignal>

namespace tools {
namespace {

// A volatile sig_atomic_t is a type that a signal handler may portably write while the main code
// reads it.
volatile std::sig_atomic_t received = 0;
volatile std::sig_atomic_t started = 0;

extern "C" void on_stop(int signo) {
    // A later signal replaces the earlier number.
    received = signo;
}
extern "C" void on_start(int) {
    started = 1;
}

void handle(int signo, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signo, &action, nullptr);
}

} // namespace

void install_stop_signals() {
    handle(SIGINT, on_stop);
    handle(SIGTERM, on_stop);
    // Until this is installed, SIGUSR1 ends the process by default.
    handle(SIGUSR1, on_start);
}

int stop_signal() {
    return received;
}

bool start_requested() {
    // The flag is never cleared, so one signal suffices even before the first call.
    return started != 0;
}

const char *start_request_hint() {
    return "SIGUSR1";
}

} // namespace tools
