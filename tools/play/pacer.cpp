#include "pacer.h"

#include "stop_signal.h"

#include <cerrno>
#include <ctime>

namespace play {

Pacer::Pacer(uint64_t start_ns, uint32_t rate) : start_ns_(start_ns), rate_(rate) {}

uint64_t Pacer::due_ns(uint64_t frame) const {
    // Whole seconds and the remainder apart, so frame x 1e9 cannot overflow.
    const uint64_t seconds = frame / rate_;
    const uint64_t rest = frame % rate_;
    return start_ns_ + seconds * 1000000000u + rest * 1000000000u / rate_;
}

bool Pacer::sleep_until(uint64_t deadline_ns) {
    timespec when{};
    when.tv_sec = static_cast<time_t>(deadline_ns / 1000000000u);
    when.tv_nsec = static_cast<long>(deadline_ns % 1000000000u);
    while (tools::stop_signal() == 0) {
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
        if (rc == 0) {
            return true;
        }
        if (rc != EINTR) {
            return true; // cannot sleep: carry on rather than spin on an error
        }
    }
    return false;
}

} // namespace play
