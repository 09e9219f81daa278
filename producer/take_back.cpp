// SPDX-License-Identifier: MIT
#include "take_back.h"

#include "platform/process_identity.h"

#include <cstring>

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

// True when the mapping's lock name is exactly `lock_name`.
bool names_lock(const shm_platform::Mapping &m, const std::basic_string<audio_shm_char> &lock) {
    const size_t bytes = 2 * (lock.size() + 1);
    if (m.size < AUDIO_SHM_LOCK_NAME_OFFSET + bytes) {
        return false;
    }
    const auto *at = static_cast<const unsigned char *>(m.view) + AUDIO_SHM_LOCK_NAME_OFFSET;
    for (size_t i = 0; i <= lock.size(); ++i) {
        const auto unit = static_cast<uint16_t>(lock.c_str()[i]);
        if (at[2 * i] != (unit & 0xFF) || at[2 * i + 1] != (unit >> 8)) {
            return false;
        }
    }
    return true;
}

// True when the channel is closed or its creator has ended; `closed` (may be null) tells which.
bool free_to_take(const audio_shm_header *h, bool *closed) {
    const bool is_closed = __atomic_load_n(&h->state, __ATOMIC_ACQUIRE) == AUDIO_SHM_STATE_CLOSED;
    if (closed != nullptr) {
        *closed = is_closed;
    }
    return is_closed || process_identity::gone(process_identity::unpack(
                            __atomic_load_n(&h->reserved, __ATOMIC_ACQUIRE)));
}

} // namespace

// Takes back the existing channel of `p`'s names when it is closed or its creator has ended:
// under its lock, the ring starts afresh in the same objects, so a reader that maps them reads
// the new stream. A live channel, or one with another lock, stays untouched.
int take_back(audio_shm_producer *p, uint32_t mapping_size, int *how) {
    if (!shm_platform::open_mapping(p->mapping_name.c_str(), &p->mapping)) {
        return AUDIO_SHM_PRODUCER_NAME_IN_USE;
    }
    p->lock = names_lock(p->mapping, p->lock_name) ? shm_platform::open_lock(p->lock_name.c_str())
                                                   : nullptr;
    // A first look without the lock, so that a live producer's lock is never waited for.
    if (p->lock == nullptr || !free_to_take(header_of(p), nullptr)) {
        release(p);
        return AUDIO_SHM_PRODUCER_NAME_IN_USE;
    }
    if (audio_shm_producer_lock(p) != AUDIO_SHM_PRODUCER_OK) {
        release(p);
        return AUDIO_SHM_PRODUCER_ERR_LOCK;
    }
    bool closed = false;
    int rc = AUDIO_SHM_PRODUCER_OK;
    if (!free_to_take(header_of(p), &closed)) {
        rc = AUDIO_SHM_PRODUCER_NAME_IN_USE;
    } else if (p->mapping.size < mapping_size) {
        rc = AUDIO_SHM_PRODUCER_TOO_SMALL_TO_REUSE;
    } else {
        restart_ring(p);
        *how = closed ? AUDIO_SHM_PRODUCER_REUSED_CLOSED : AUDIO_SHM_PRODUCER_REUSED_ORPHANED;
    }
    audio_shm_producer_unlock(p);
    if (rc != AUDIO_SHM_PRODUCER_OK) {
        release(p);
    }
    return rc;
}

} // namespace producer_record
