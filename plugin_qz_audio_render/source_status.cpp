// SPDX-License-Identifier: GPL-2.0-or-later
#include "source_status.h"

#include "audio_shm.h"

namespace source_status {

// Keeps what a source knows about itself and hands it out as one consistent-looking copy.
// JudgeRead turns a read result into a state and a reason, Set stores that pair as a single atomic
// word, and Get unpacks it beside the channel name and the counts. The name is guarded by a mutex
// while the rest are relaxed atomics, so counts in one snapshot may come from slightly different
// moments. StateId and ReasonText turn the pair into words for people and scripts.
const char *StateId(State state) {
    switch (state) {
    case State::no_name:
        return "no_name";
    case State::opening:
        return "opening";
    case State::waiting:
        return "waiting";
    case State::playing:
        return "playing";
    case State::closed:
        return "closed";
    case State::refused:
        return "refused";
    case State::held_elsewhere:
        return "held_by_another_source";
    }
    return "unknown";
}

// Callers may look at the first character without a null check: no reason is the empty string,
// which makes the properties view leave out its brackets.
const char *ReasonText(Reason reason) {
    switch (reason) {
    case Reason::none:
        return "";
    case Reason::not_found:
        return "no channel of that name";
    case Reason::not_regular:
        return "not a shared-memory object";
    case Reason::foreign:
        return "owned by another user or writable by others";
    case Reason::bad_header:
        return "too small or no valid lock name";
    case Reason::open_failed:
        return "the system refused to open it";
    case Reason::header_invalid:
        return "header invalid";
    case Reason::lock_busy:
        return "the producer's lock stays held";
    case Reason::lock_not_private:
        return "its lock may be opened by other users";
    }
    return "";
}

Judged JudgeRead(int read_result, uint64_t now_ns, uint64_t last_block_ns) {
    switch (read_result) {
    case AUDIO_SHM_OK:
        return {State::playing, Reason::none};
    case AUDIO_SHM_CLOSED:
        return {State::closed, Reason::none};
    case AUDIO_SHM_ERR_BAD_HEADER:
        return {State::refused, Reason::header_invalid};
    default:
        break;
    }
    // Zero stands for no block yet. The window is 1000 ms, or 1000000000 ns: a block 400 ms old
    // keeps the source playing, one exactly 1 s old does not.
    const bool recent = last_block_ns != 0 && now_ns - last_block_ns < kPlayingWindowMs * 1000000u;
    if (recent) {
        return {State::playing, Reason::none};
    }
    // A busy lock is reported only once the window has passed, so a brief clash with the producer
    // never shows.
    return {State::waiting, read_result == AUDIO_SHM_ERR_LOCK ? Reason::lock_busy : Reason::none};
}

// The load and the store are separate steps, which is enough only because one thread writes at a
// time.
bool Status::Set(State state, Reason reason) {
    const int packed = Pack(state, reason);
    if (state_.load(std::memory_order_relaxed) == packed) {
        return false;
    }
    state_.store(packed, std::memory_order_relaxed);
    return true;
}

// State and reason are left as they were: the caller sets them for the new channel.
void Status::StartChannel(const std::string &name) {
    {
        std::lock_guard<std::mutex> lock(name_mutex_);
        channel_ = name;
    }
    blocks_read_.store(0, std::memory_order_relaxed);
    blocks_refused_.store(0, std::memory_order_relaxed);
    blocks_skipped_.store(0, std::memory_order_relaxed);
    reconnects_.store(0, std::memory_order_relaxed);
    drift_.store(false, std::memory_order_relaxed);
    measured_ppm_.store(0, std::memory_order_relaxed);
}

void Status::SetDrift(bool on, double measured_ppm) {
    drift_.store(on, std::memory_order_relaxed);
    // With compensation off the rate is zeroed, so that no old measurement is shown.
    measured_ppm_.store(on ? measured_ppm : 0, std::memory_order_relaxed);
}

Snapshot Status::Get() const {
    Snapshot s;
    // One load gives both halves, so the reason belongs to the state beside it.
    const int packed = state_.load(std::memory_order_relaxed);
    s.state = static_cast<State>(packed >> 8);
    s.reason = static_cast<Reason>(packed & 0xFF);
    {
        std::lock_guard<std::mutex> lock(name_mutex_);
        s.channel = channel_;
    }
    s.blocks_read = blocks_read_.load(std::memory_order_relaxed);
    s.blocks_refused = blocks_refused_.load(std::memory_order_relaxed);
    s.blocks_skipped = blocks_skipped_.load(std::memory_order_relaxed);
    s.reconnects = reconnects_.load(std::memory_order_relaxed);
    s.drift_compensation = drift_.load(std::memory_order_relaxed);
    s.measured_ppm = measured_ppm_.load(std::memory_order_relaxed);
    return s;
}

} // namespace source_status
