// SPDX-License-Identifier: GPL-2.0-or-later
// Real-time pacing on CLOCK_MONOTONIC with absolute deadlines: block k is due at
// start + k x block duration, computed from k each time, so waits never add up to a drift.
#pragma once

#include <cstdint>

namespace play {

class Pacer {
  public:
    Pacer(uint64_t start_ns, uint32_t rate);

    // When the frame `frame` (counted from the start) is due, in CLOCK_MONOTONIC ns.
    uint64_t due_ns(uint64_t frame) const;

    // Sleeps until `deadline_ns`; false when a stop signal ended the sleep early.
    static bool sleep_until(uint64_t deadline_ns);

  private:
    uint64_t start_ns_;
    uint32_t rate_;
};

} // namespace play
