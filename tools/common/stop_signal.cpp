/*
 * Turns SIGINT and SIGTERM into a number to poll: install_stop_signals registers on_stop, which
 * stores the signal, and stop_signal returns it.
 */
#include "stop_signal.h"

#include <csignal>

namespace tools {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void on_stop(int signo) {
    received = signo;
}

} // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() {
    return received;
}

} // namespace tools
