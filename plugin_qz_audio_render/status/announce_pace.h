// SPDX-License-Identifier: GPL-2.0-or-later
// The pace of a source's status announcements ("status_changed" and the vendor's StatusChanged
// event): a producer that flips the state with every read must not flood the host's signal
// handlers and every obs-websocket client. A change is announced at once when the last
// announcement is kMinGapNs old, else held; a held change is announced (as the status is then)
// kMinGapNs after the last one, unless the state has come back to the one last announced. So a
// source announces at most 10 times a second, and its last state is always announced, at most
// kMinGapNs after it began.
//
// Free of libobs and clocks: the caller passes the time and a word for the state. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace announce_pace {

constexpr uint64_t kMinGapNs = 100000000; // 100 ms: at most 10 announcements a second
constexpr uint32_t kFloodHolds = 10;      // held changes that make a flood worth a line

class Pace {
  public:
    // The state changed to `state` at `now_ns`. True: announce it now. False: it is held, and
    // `*first_hold` (when given) is set once, when this pace holds its kFloodHolds-th change:
    // a flood, for one log line (a start's few quick changes are no flood).
    bool Change(uint64_t now_ns, int state, bool *first_hold = nullptr);
    // Whether anything is held; cheap enough for every wake of a reader.
    bool Holding() const { return holding_.load(std::memory_order_acquire); }
    // True when the held change is due at `now_ns` and `state` (the state as it is now) is not
    // the one announced last: the caller announces it now. A due change whose state came back
    // to the announced one is dropped.
    bool Due(uint64_t now_ns, int state);
    // An announcement made at `now_ns` whatever the pace, of a change no reader will come back
    // to (the source has stopped reading): it replaces anything held.
    void Forced(uint64_t now_ns, int state);

  private:
    std::mutex mutex_;
    std::atomic<bool> holding_{false};
    bool announced_ = false; // anything announced yet
    uint64_t last_ns_ = 0;   // when the last announcement was made
    int last_state_ = 0;     // and its state
    uint32_t holds_ = 0;     // changes held so far (counted up to kFloodHolds)
};

} // namespace announce_pace
