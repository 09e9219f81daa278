// SPDX-License-Identifier: GPL-2.0-or-later
// Real-time pacing on CLOCK_MONOTONIC with absolute deadlines: block k is due at
// start + k x block duration, computed from k each time, so waits never add up to a drift. An
// input that runs dry (a pipe that stalls) starts the clock over from the frame it delivered late.
#pragma once

#include <cstdint>

namespace play {

class Pacer {
  public:
    // Frame 0 is due at `start_ns`.
    Pacer(uint64_t start_ns, uint32_t rate);

    // When the frame `frame` (counted from the start) is due, in CLOCK_MONOTONIC ns.
    uint64_t due_ns(uint64_t frame) const;

    // A read of `frame` from a stream started at `read_ns` and delivered it at `now_ns`. When it
    // waited on the input past the frame's deadline (by more than kStallNs: a read from a pipe
    // that holds the data returns at once, one that the player began late is its own lateness)
    // the input stalled: the clock starts over with `frame` due `lead_ns` from now (the buffer
    // fills again), and the result is how long past the deadline the input kept it waiting; 0
    // otherwise.
    uint64_t arrived(uint64_t frame, uint64_t read_ns, uint64_t now_ns, uint64_t lead_ns);
    static constexpr uint64_t kStallNs = 2000000;

    // Sleeps until `deadline_ns`; false when a stop signal ended the sleep early.
    static bool sleep_until(uint64_t deadline_ns);

  private:
    uint64_t start_ns_;
    uint64_t start_frame_ = 0;
    uint32_t rate_;
};

} // namespace play
