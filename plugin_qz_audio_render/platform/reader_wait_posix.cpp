// SPDX-License-Identifier: GPL-2.0-or-later
// POSIX: the reader waits with a plain 1 ms sleep, measured on the monotonic clock.
#include "reader_wait.h"

#include <chrono>
#include <thread>

namespace reader_wait {

Waiter::Waiter() = default;
Waiter::~Waiter() = default;

void Waiter::WaitOneMs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const char *Waiter::Method() const {
    return "1 ms sleep";
}

} // namespace reader_wait
