// SPDX-License-Identifier: GPL-2.0-or-later
#include "source_status.h"

#include "audio_shm.h"
#include "utf8_repair.h"

namespace source_status {

// Holds a source's live status, written by one thread and read by others. Read results go through
// JudgeRead to a state and a reason, which Set stores together and reports as changed or not. Get
// builds a separate copy for any thread, taking the mutex for the name; Current refreshes the
// writer's own copy in place. Both fill the remaining fields through Read, so they cannot differ
// in which atomics they cover. StartChannel must run before the counts of a new channel begin.
const char *StateId(State state) {
    switch (state) {
    case State::kNoName:
        return "no_name";
    case State::kOpening:
        return "opening";
    case State::kWaiting:
        return "waiting";
    case State::kPlaying:
        return "playing";
    case State::kClosed:
        return "closed";
    case State::kRefused:
        return "refused";
    case State::kHeldElsewhere:
        return "held_by_another_source";
    }
    return "unknown";
}

// Open failures take their wording from the audio_shm library, so it is the same wherever that
// library's text is shown; the phrases written here have no open error behind them.
const char *ReasonText(Reason reason) {
    switch (reason) {
    case Reason::kNone:
        return "";
    case Reason::kNotFound:
        return audio_shm_open_error_text(AUDIO_SHM_OPEN_NOT_FOUND);
    case Reason::kNotRegular:
        return audio_shm_open_error_text(AUDIO_SHM_OPEN_NOT_REGULAR);
    case Reason::kForeign:
        return audio_shm_open_error_text(AUDIO_SHM_OPEN_FOREIGN);
    case Reason::kBadHeader:
        return audio_shm_open_error_text(AUDIO_SHM_OPEN_BAD_HEADER);
    case Reason::kOpenFailed:
        return audio_shm_open_error_text(AUDIO_SHM_OPEN_FAILED);
    case Reason::kHeaderInvalid:
        return "header invalid";
    case Reason::kLockBusy:
        return "the producer's lock stays held";
    case Reason::kLockNotPrivate:
        return audio_shm_open_error_text(AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE);
    case Reason::kNotFoundInFlatpak:
        return "no such channel in the Flatpak sandbox, whose /dev/shm is its own";
    }
    return "";
}

Judged JudgeRead(int read_result, uint64_t now_ns, uint64_t last_block_ns) {
    switch (read_result) {
    case AUDIO_SHM_OK:
        return {State::kPlaying, Reason::kNone};
    case AUDIO_SHM_CLOSED:
        return {State::kClosed, Reason::kNone};
    case AUDIO_SHM_ERR_BAD_HEADER:
        return {State::kRefused, Reason::kHeaderInvalid};
    default:
        break;
    }
    // With now at 5000000000 and the last block at 4200000000, the age of 800000000 ns is below
    // the window's 1000000000 and the source still plays; a last block at 3900000000 makes it
    // waiting. Zero means no block has come.
    const bool recent = last_block_ns != 0 && now_ns - last_block_ns < kPlayingWindowMs * 1000000u;
    if (recent) {
        return {State::kPlaying, Reason::kNone};
    }
    // Other failures give waiting without a reason; only a lock error is named.
    return {State::kWaiting, read_result == AUDIO_SHM_ERR_LOCK ? Reason::kLockBusy : Reason::kNone};
}

bool Status::Set(State state, Reason reason) {
    // The state sits above the low 8 bits: kWaiting (2) with kLockBusy (7) packs to 2 * 256 + 7 =
    // 519. Reason values must stay below 256 or they would spill into the state.
    const int packed = Pack(state, reason);
    if (state_.load(std::memory_order_relaxed) == packed) {
        return false;
    }
    state_.store(packed, std::memory_order_relaxed);
    return true;
}

void Status::StartChannel(const std::string &name) {
    {
        std::lock_guard<std::mutex> lock(name_mutex_);
        channel_ = name;
    }
    // As the status record has it: get_status and the announcements tell the same channel.
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
    // Written without the mutex, since only the writer touches `current_`; `channel_` keeps the
    // name's bytes as given.
    current_.channel =
        utf8_repair::Repaired(bytes, bytes + name.size(), utf8_repair::Replace::kEachByte);
    // Cleared one by one, so a snapshot taken meanwhile can pair the new name with old counts.
    blocks_read_.store(0, std::memory_order_relaxed);
    blocks_refused_.store(0, std::memory_order_relaxed);
    blocks_skipped_.store(0, std::memory_order_relaxed);
    reconnects_.store(0, std::memory_order_relaxed);
    drift_.store(false, std::memory_order_relaxed);
    measured_ppm_.store(0, std::memory_order_relaxed);
}

void Status::SetDrift(bool on, double measured_ppm) {
    drift_.store(on, std::memory_order_relaxed);
    measured_ppm_.store(on ? measured_ppm : 0, std::memory_order_relaxed);
}

Snapshot Status::Get() const {
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(name_mutex_);
        s.channel = channel_;
    }
    Read(&s);
    return s;
}

// The channel stays as StartChannel left it, so this takes no lock. The next call overwrites the
// same object: copy what must last.
const Snapshot &Status::Current() {
    Read(&current_);
    return current_;
}

void Status::Read(Snapshot *out) const {
    Snapshot &s = *out;
    // Loaded once and then split, as two loads could straddle a Set and mix two statuses.
    const int packed = state_.load(std::memory_order_relaxed);
    s.state = static_cast<State>(packed >> 8);
    s.reason = static_cast<Reason>(packed & 0xFF);
    s.blocks_read = blocks_read_.load(std::memory_order_relaxed);
    s.blocks_refused = blocks_refused_.load(std::memory_order_relaxed);
    s.blocks_skipped = blocks_skipped_.load(std::memory_order_relaxed);
    s.reconnects = reconnects_.load(std::memory_order_relaxed);
    s.drift_compensation = drift_.load(std::memory_order_relaxed);
    s.measured_ppm = measured_ppm_.load(std::memory_order_relaxed);
}

} // namespace source_status
