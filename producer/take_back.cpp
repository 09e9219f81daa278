// SPDX-License-Identifier: MIT
#include "take_back.h"

#include "platform/process_identity.h"
#include "platform/producer_marks.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace producer_record {
namespace {

// With the lock held: every slot and index back to a fresh ring's, and the state open last,
// since a reader tests the state without the lock.
void restart_ring(audio_shm_producer *p) {
    audio_shm_header *h = header_of(p);
    audio_shm_header fresh = fresh_header(p);
    fresh.state = __atomic_load_n(&h->state, __ATOMIC_ACQUIRE);
    std::memcpy(h, &fresh, sizeof fresh);
    __atomic_store_n(&h->state, 0u, __ATOMIC_RELEASE);
}

// The channel found under the names belongs to another process until it is taken back: its
// bytes are read through the platform's read_at, as the reader reads them, so that an object
// shrunk under the view cannot fault this process.

// True when the mapping's lock name is exactly `lock_name`.
bool names_lock(const shm_platform::Mapping &m, const std::basic_string<audio_shm_char> &lock) {
    const size_t bytes = 2 * (lock.size() + 1);
    std::vector<unsigned char> at(bytes);
    if (!shm_platform::read_at(m, AUDIO_SHM_LOCK_NAME_OFFSET, at.data(), bytes)) {
        return false;
    }
    for (size_t i = 0; i <= lock.size(); ++i) {
        const auto unit = static_cast<uint16_t>(lock.c_str()[i]);
        if (at[2 * i] != (unit & 0xFF) || at[2 * i + 1] != (unit >> 8)) {
            return false;
        }
    }
    return true;
}

// With the producer's mark won (POSIX), a channel of this library is free: its producer has
// ended, whatever its process id says. Where no mark is kept (Windows), the creator record tells.
// A channel closed (state 3) is free either way. A record of another producer names no creator:
// such a channel is free only once closed. `closed` (may be null) tells which case. A header that
// cannot be read (the object shrank) is not free.
bool free_to_take(const shm_platform::Mapping &m, shm_platform::MarkResult mark, bool *closed) {
    uint32_t state = 0;
    uint64_t reserved = 0;
    if (!shm_platform::read_at(m, offsetof(audio_shm_header, state), &state, sizeof state) ||
        !shm_platform::read_at(m, offsetof(audio_shm_header, reserved), &reserved,
                               sizeof reserved)) {
        return false;
    }
    const bool is_closed = state == AUDIO_SHM_STATE_CLOSED;
    if (closed != nullptr) {
        *closed = is_closed;
    }
    const process_identity::Creator creator = process_identity::unpack(reserved);
    if (mark == shm_platform::MarkResult::won) {
        return is_closed || creator.pid != 0;
    }
    return mark == shm_platform::MarkResult::unsupported &&
           (is_closed || process_identity::gone(creator));
}

// How long a closer may take between marking its channel closed and letting go of it: it only
// removes its names, a matter of microseconds.
constexpr std::chrono::milliseconds closer_wait{100};

// The producer's mark of the channel in `p`, waiting for it while the channel is closed: its
// producer is then still closing (it holds the mark until its names are gone). A live channel's
// mark is not waited for, nor one that stays held: a producer that marked its channel closed
// and runs on still holds it.
shm_platform::MarkResult wait_for_mark(audio_shm_producer *p) {
    shm_platform::MarkResult mark = shm_platform::take_producer_mark(p->mapping);
    const auto give_up = std::chrono::steady_clock::now() + closer_wait;
    uint32_t state = 0;
    while (mark == shm_platform::MarkResult::held &&
           shm_platform::read_at(p->mapping, offsetof(audio_shm_header, state), &state,
                                 sizeof state) &&
           state == AUDIO_SHM_STATE_CLOSED && !stop_asked() &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        mark = shm_platform::take_producer_mark(p->mapping);
    }
    return mark;
}

// Where the mapping's mark was won or kept by a foreign lock, the mark on the lock object
// decides (POSIX): a producer that took the channel back under a foreign lock holds that one
// instead, and of two producers taking it back at once only one wins it. Won when the mapping's
// mark was and the lock object's is not held by another, or when a foreign lock keeps the
// mapping's and the lock object's is this one's; held when another producer holds either.
shm_platform::MarkResult confirm_mark(audio_shm_producer *p, shm_platform::MarkResult mark) {
    if (mark != shm_platform::MarkResult::won && mark != shm_platform::MarkResult::foreign) {
        return mark;
    }
    const shm_platform::MarkResult on_lock =
        shm_platform::take_lock_object_mark(p->lock, &p->lock_mark);
    if (on_lock == shm_platform::MarkResult::won) {
        return shm_platform::MarkResult::won;
    }
    if (mark == shm_platform::MarkResult::won && on_lock != shm_platform::MarkResult::held) {
        return shm_platform::MarkResult::won;
    }
    return shm_platform::MarkResult::held; // nothing proves that no producer of ours is there
}

} // namespace

// Takes back the existing channel of `p`'s names when it is closed or its producer has ended:
// under its lock, the ring starts afresh in the same objects, so a reader that maps them reads
// the new stream. A live channel, or one with another lock, stays untouched.
int take_back(audio_shm_producer *p, uint32_t mapping_size, int *how) {
    shm_platform::OpenFailure why = shm_platform::OpenFailure::none;
    if (!shm_platform::open_mapping(p->mapping_name.c_str(), &p->mapping, &why)) {
        // Gone since the create found it: a closer has just removed it.
        return why == shm_platform::OpenFailure::not_found ? names_moved
                                                           : AUDIO_SHM_PRODUCER_NAME_IN_USE;
    }
    p->lock = names_lock(p->mapping, p->lock_name) ? shm_platform::open_lock(p->lock_name.c_str())
                                                   : nullptr;
    if (p->lock == nullptr) {
        release(p);
        return AUDIO_SHM_PRODUCER_NAME_IN_USE;
    }
    // The mark first, without the lock, so that a live producer's lock is never waited for;
    // once won, no producer of this library can take the channel or write it but this one.
    const shm_platform::MarkResult mark = confirm_mark(p, wait_for_mark(p));
    if (!free_to_take(p->mapping, mark, nullptr)) {
        release(p);
        return AUDIO_SHM_PRODUCER_NAME_IN_USE;
    }
    if (!producer_record::take_lock(p->lock)) {
        release(p);
        return AUDIO_SHM_PRODUCER_ERR_LOCK;
    }
    bool closed = false;
    int rc = AUDIO_SHM_PRODUCER_OK;
    if (!free_to_take(p->mapping, mark, &closed)) {
        rc = AUDIO_SHM_PRODUCER_NAME_IN_USE;
    } else if (!names_lead_to_own_objects(p)) {
        rc = names_moved; // its closer removed the names before letting go: they are free
    } else if (p->mapping.size < mapping_size) {
        rc = AUDIO_SHM_PRODUCER_TOO_SMALL_TO_REUSE;
    } else {
        restart_ring(p);
        *how = closed ? AUDIO_SHM_PRODUCER_REUSED_CLOSED : AUDIO_SHM_PRODUCER_REUSED_ORPHANED;
    }
    shm_platform::release_lock(p->lock);
    if (rc != AUDIO_SHM_PRODUCER_OK) {
        release(p);
    }
    return rc;
}

} // namespace producer_record
