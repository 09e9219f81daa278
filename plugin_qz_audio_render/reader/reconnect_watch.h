// SPDX-License-Identifier: GPL-2.0-or-later
// When a source's reader looks for its channel again, with "reconnect_interval_ms" set: a failed
// open is retried, a channel closed for longer than the interval is opened anew, and a silent
// channel is checked for a new object under its name. Free of threads, I/O and clocks: the reader
// passes the time and what its last read reported, and does what the answer says.
#pragma once

#include <cstdint>

namespace reconnect {

constexpr int64_t kMinIntervalMs = 100;
constexpr int64_t kMaxIntervalMs = 60000;
// The interval of a source whose settings give none: a source created before its producer
// finds the channel within a second of the producer's start.
constexpr int64_t kDefaultIntervalMs = 1000;

// The interval in effect for a setting value: 0 (off) for 0 or less, else 100 to 60000 ms.
int64_t ClampInterval(int64_t value_ms);

enum class Step {
    kWait,         // nothing to do this iteration
    kRetryOpen,    // no channel: open the name again
    kReopenClosed, // closed for longer than the interval: close the channel, open the name again
    kCheckName,    // nothing delivered for longer than the interval: does the name lead elsewhere?
};

class Watch {
  public:
    // What to do now. `open`: a channel is open; `result`: what its read returned this iteration.
    // The first call after Disarm starts every period from `now_ns`.
    Step Next(uint64_t now_ns, uint64_t interval_ns, bool open, int result);
    // A channel was opened or switched to: every period starts again from `now_ns`.
    void Restart(uint64_t now_ns);
    // When a channel not open is next due to be looked for (with the same interval as Next).
    uint64_t NextTryNs(uint64_t interval_ns) const { return last_try_ns_ + interval_ns; }
    // A step was taken and changed nothing: the next one comes an interval later.
    void Tried(uint64_t now_ns) { last_try_ns_ = now_ns; }
    // Reconnect is off; nothing is watched.
    void Disarm() { armed_ = false; }

  private:
    bool armed_ = false;
    bool closed_ = false;
    uint64_t closed_since_ns_ = 0;
    uint64_t last_delivery_ns_ = 0;
    uint64_t last_try_ns_ = 0;
};

} // namespace reconnect
