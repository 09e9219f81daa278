// SPDX-License-Identifier: GPL-2.0-or-later
#include "pacer.h"

#include "sleep_until.h"

#include <algorithm>

namespace play {

Pacer::Pacer(uint64_t start_ns, uint32_t rate) : start_ns_(start_ns), rate_(rate) {}

uint64_t Pacer::due_ns(uint64_t frame) const {
    // Whole seconds and the remainder apart, so frame x 1e9 cannot overflow.
    const uint64_t since = frame - start_frame_;
    // `rate_` must not be 0, and `frame` must not lie before `start_frame_`. At 44100 Hz, 66150
    // frames give 1 second and a rest of 22050, so 1.5 s after `start_ns_`.
    const uint64_t seconds = since / rate_;
    const uint64_t rest = since % rate_;
    return start_ns_ + seconds * 1000000000u + rest * 1000000000u / rate_;
}

uint64_t Pacer::arrived(uint64_t frame, uint64_t read_ns, uint64_t now_ns, uint64_t lead_ns) {
    const uint64_t waited_from = std::max(read_ns, due_ns(frame));
    if (now_ns <= waited_from + kStallNs) {
        return 0;
    }
    // Both change together, after the old deadline was used above: due_ns(frame) now equals
    // `start_ns_`, and later frames count from here.
    start_frame_ = frame;
    start_ns_ = now_ns + lead_ns;
    return now_ns - waited_from;
}

bool Pacer::sleep_until(uint64_t deadline_ns) {
    return tools::sleep_until(deadline_ns);
}

} // namespace play
