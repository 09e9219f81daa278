// SPDX-License-Identifier: GPL-2.0-or-later
// POSIX: the poll waits with a plain 1 ms sleep, measured on the monotonic clock; the alarm is a
// private futex word.
#include "reader_wait.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace reader_wait {

namespace {

long Futex(std::atomic<uint32_t> *word, int op, uint32_t value, const struct timespec *timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, timeout, nullptr, 0);
}

} // namespace

Alarm::Alarm() = default;
Alarm::~Alarm() = default;

void Alarm::Poke() {
    word_.fetch_add(1);
    Futex(&word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool Alarm::SleepUntilPoked(uint64_t timeout_ns) {
    const uint32_t seen = word_.load();
    if (rung_.load()) {
        return true;
    }
    struct timespec timeout {};
    timeout.tv_sec = static_cast<time_t>(timeout_ns / 1000000000u);
    timeout.tv_nsec = static_cast<long>(timeout_ns % 1000000000u);
    // Poke raises the word before it wakes: a ring after the look at rung_ ends the wait at once.
    const long result =
        Futex(&word_, FUTEX_WAIT_PRIVATE, seen, timeout_ns == kUntilRung ? nullptr : &timeout);
    return result == 0 || errno == ETIMEDOUT || errno == EAGAIN || errno == EINTR;
}

Waiter::Waiter() = default;
Waiter::~Waiter() = default;

void Waiter::WaitOneMs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const char *Waiter::Method() const {
    return "1 ms sleep";
}

} // namespace reader_wait
