// SPDX-License-Identifier: GPL-2.0-or-later
#include "stop_signal.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <time.h>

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

bool wait_readable(int fd) {
    if (fd < 0) {
        return received == 0; // a stream without a descriptor: nothing to wait on
    }
    // Blocked outside the wait, so that a stop signal cannot fall between the look at `received`
    // and the wait: ppoll lets it through atomically. The wait still wakes now and then, for a
    // signal that another thread took.
    sigset_t stops, outside;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &outside);
    sigset_t during = outside;
    sigdelset(&during, SIGINT);
    sigdelset(&during, SIGTERM);
    const struct timespec recheck { 0, 100 * 1000 * 1000 };
    int ready = 0;
    while (received == 0) {
        struct pollfd input {
            fd, POLLIN, 0
        };
        ready = ppoll(&input, 1, &recheck, &during);
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            break; // readable, at its end, or an error the read will report
        }
    }
    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    return received == 0;
}

bool start_requested() {
    // The flag is never cleared, so one signal suffices even before the first call.
    return started != 0;
}

const char *start_request_hint() {
    return "SIGUSR1";
}

} // namespace tools
