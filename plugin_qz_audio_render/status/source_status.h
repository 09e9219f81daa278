// SPDX-License-Identifier: GPL-2.0-or-later
// What a source can tell about itself: its state (and why), the blocks it read, refused and
// skipped, its reconnects and, with drift compensation on, the producer's measured rate.
//
// One writer at a time: the host thread while no reader thread runs (a name change joins the
// old reader before it opens the new channel), then the reader thread. Any thread may take a
// snapshot at any time. Free of libobs; the binding in status_binding.h hands it to the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace source_status {

enum class State : int {
    kNoName,        // no channel name set
    kOpening,       // a name, but no channel of that name could be opened (yet)
    kWaiting,       // the channel is open, no block came for a while
    kPlaying,       // blocks are arriving
    kClosed,        // the producer marked the channel closed
    kRefused,       // the channel or its header was refused (see the reason)
    kHeldElsewhere, // another source reads this channel
};

enum class Reason : int {
    kNone,
    kNotFound,          // no channel of that name
    kNotRegular,        // not a shared-memory object
    kForeign,           // owned by another user, or writable by others
    kBadHeader,         // too small, or no valid lock name
    kOpenFailed,        // the system refused to open it
    kHeaderInvalid,     // a read found the header broken (an index out of range, a block outside)
    kLockBusy,          // the producer's lock stays held
    kLockNotPrivate,    // the lock may be opened by the group or others
    kNotFoundInFlatpak, // no channel of that name in the Flatpak sandbox's own /dev/shm
};

// The ids a script sees: "no_name", "opening", "waiting", "playing", "closed", "refused",
// "held_by_another_source".
const char *StateId(State state);
// A short English phrase, or "" for Reason::kNone.
const char *ReasonText(Reason reason);

struct Snapshot {
    State state = State::kNoName;
    Reason reason = Reason::kNone;
    std::string channel;
    uint64_t blocks_read = 0;
    uint64_t blocks_refused = 0; // blocks that could not be played, passed over
    uint64_t blocks_skipped = 0; // blocks passed over unplayed for being stale
    uint64_t reconnects = 0;
    bool drift_compensation = false;
    double measured_ppm = 0; // with drift compensation on; 0 until measured
};

// Milliseconds without a block after which a playing source counts as waiting.
constexpr uint64_t kPlayingWindowMs = 1000;

// The state a read result gives: AUDIO_SHM_OK is playing, CLOSED closed, a broken header
// refused; anything else keeps playing while the last block is less than kPlayingWindowMs old
// (a source between blocks is still playing) and is waiting after that.
struct Judged {
    State state;
    Reason reason;
};
Judged JudgeRead(int read_result, uint64_t now_ns, uint64_t last_block_ns);

class Status {
  public:
    // Sets the state; true when it (or its reason) changed, for the caller to announce.
    bool Set(State state, Reason reason = Reason::kNone);
    // A new channel name: the counts start again.
    void StartChannel(const std::string &name);

    void CountRead() { Add(blocks_read_); }
    void CountRefused() { Add(blocks_refused_); }
    void CountSkipped(uint64_t blocks = 1) { Add(blocks_skipped_, blocks); }
    void CountReconnect() { Add(reconnects_); }
    void SetDrift(bool on, double measured_ppm);

    Snapshot Get() const;
    // For the one writer only, between its own calls: the status as it is now, without
    // allocating (its channel was copied, as well-formed UTF-8, when it was set), for an
    // announcement on the reader thread. Valid until the writer's next call.
    const Snapshot &Current();

  private:
    // Every field but the channel, from the atomics.
    void Read(Snapshot *out) const;

    // Single writer: a relaxed load and store is enough; readers see each count whole.
    static void Add(std::atomic<uint64_t> &count, uint64_t n = 1) {
        count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }

    // State and reason in one word, so that a snapshot never pairs one with the other's past.
    static int Pack(State state, Reason reason) {
        return static_cast<int>(state) << 8 | static_cast<int>(reason);
    }
    std::atomic<int> state_{Pack(State::kNoName, Reason::kNone)};
    std::atomic<uint64_t> blocks_read_{0};
    std::atomic<uint64_t> blocks_refused_{0};
    std::atomic<uint64_t> blocks_skipped_{0};
    std::atomic<uint64_t> reconnects_{0};
    std::atomic<bool> drift_{false};
    std::atomic<double> measured_ppm_{0};
    mutable std::mutex name_mutex_; // the name changes rarely, and only with no reader running
    std::string channel_;
    Snapshot current_; // the writer's own: see Current()
};

} // namespace source_status
