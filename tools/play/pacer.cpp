// SPDX-License-Identifier: GPL-2.0-or-later
#include "pacer.h"

#include "sleep_until.h"

namespace play {

Pacer::Pacer(uint64_t start_ns, uint32_t rate) : start_ns_(start_ns), rate_(rate) {}

uint64_t Pacer::due_ns(uint64_t frame) const {
    // Whole seconds and the remainder apart, so frame x 1e9 cannot overflow.
    const uint64_t seconds = frame / rate_;
    const uint64_t rest = frame % rate_;
    return start_ns_ + seconds * 1000000000u + rest * 1000000000u / rate_;
}

bool Pacer::sleep_until(uint64_t deadline_ns) {
    return tools::sleep_until(deadline_ns);
}

} // namespace play
