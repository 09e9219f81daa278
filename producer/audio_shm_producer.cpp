// Writer side of a channel: header, lock name, then five equal block areas, one per slot.
#include "audio_shm_producer.h"

#include "platform/shm_platform.h"

#include "platform/process_identity.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

struct audio_shm_producer {
    shm_platform::Mapping mapping;
    shm_platform::Handle lock = nullptr;
    std::basic_string<audio_shm_char> mapping_name;
    std::basic_string<audio_shm_char> lock_name;
    uint32_t data_start = 0; // first byte of slot 0's block area
    uint32_t area_size = 0;  // bytes of each slot's block area
};

namespace {

constexpr uint64_t area_alignment = 16;

uint64_t align_up(uint64_t value) {
    return (value + area_alignment - 1) & ~(area_alignment - 1);
}

uint64_t data_start_for(uint64_t lock_name_units) {
    return align_up(AUDIO_SHM_LOCK_NAME_OFFSET + (lock_name_units + 1) * sizeof(uint16_t));
}

size_t units_of(const audio_shm_char *name) {
    size_t n = 0;
    while (name[n] != 0) {
        ++n;
    }
    return n;
}

audio_shm_header *header_of(const audio_shm_producer *p) {
    return static_cast<audio_shm_header *>(p->mapping.view);
}

int result_of(shm_platform::CreateResult created) {
    switch (created) {
    case shm_platform::CreateResult::created:
        return AUDIO_SHM_PRODUCER_OK;
    case shm_platform::CreateResult::invalid_name:
        return AUDIO_SHM_PRODUCER_ERR_ARGS;
    case shm_platform::CreateResult::name_in_use:
        return AUDIO_SHM_PRODUCER_NAME_IN_USE;
    case shm_platform::CreateResult::failed:
        break;
    }
    return AUDIO_SHM_PRODUCER_ERR_SYSTEM;
}

void release(audio_shm_producer *p) {
    shm_platform::close_mapping(&p->mapping);
    shm_platform::close_lock(p->lock);
    p->lock = nullptr;
}

// A fresh ring's header for `p`: indices 0, state open, the fixed block offsets, this process
// as the creator.
audio_shm_header fresh_header(const audio_shm_producer *p) {
    audio_shm_header h{};
    for (uint32_t slot = 0; slot < AUDIO_SHM_SLOTS; ++slot) {
        h.data_offset[slot] = p->data_start + slot * p->area_size;
    }
    h.reserved = process_identity::pack(process_identity::current());
    return h;
}

// With the lock held: every slot and index back to a fresh ring's, and the state open last,
// since a reader tests the state without the lock.
void restart_ring(audio_shm_producer *p) {
    audio_shm_header *h = header_of(p);
    audio_shm_header fresh = fresh_header(p);
    fresh.state = __atomic_load_n(&h->state, __ATOMIC_ACQUIRE);
    std::memcpy(h, &fresh, sizeof fresh);
    __atomic_store_n(&h->state, 0u, __ATOMIC_RELEASE);
}

// Checks the arguments and makes the producer record with its layout; null (with *rc) when the
// arguments are bad or memory runs out.
audio_shm_producer *prepare(const audio_shm_char *mapping_name, const audio_shm_char *lock_name,
                            uint32_t mapping_size, audio_shm_producer **out, int *rc) {
    *rc = AUDIO_SHM_PRODUCER_ERR_ARGS;
    if (out == nullptr) {
        return nullptr;
    }
    *out = nullptr;
    if (mapping_name == nullptr || lock_name == nullptr || mapping_name[0] == 0 ||
        lock_name[0] == 0) {
        return nullptr;
    }
    const uint64_t start = data_start_for(units_of(lock_name));
    if (start + AUDIO_SHM_SLOTS * area_alignment > mapping_size) {
        return nullptr;
    }
    *rc = AUDIO_SHM_PRODUCER_ERR_SYSTEM;
    auto *p = new (std::nothrow) audio_shm_producer;
    if (p == nullptr) {
        return nullptr;
    }
    try {
        p->mapping_name = mapping_name;
        p->lock_name = lock_name;
    } catch (const std::bad_alloc &) {
        delete p;
        return nullptr;
    }
    p->data_start = static_cast<uint32_t>(start);
    p->area_size =
        static_cast<uint32_t>(((mapping_size - start) / AUDIO_SHM_SLOTS) & ~(area_alignment - 1));
    *rc = AUDIO_SHM_PRODUCER_OK;
    return p;
}

// The first bytes of a new mapping of `p`: a fresh header and the lock name.
bool fresh_head(const audio_shm_producer *p, std::vector<unsigned char> *head) {
    try {
        head->assign(p->data_start, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const audio_shm_header h = fresh_header(p);
    std::memcpy(head->data(), &h, sizeof h);
    for (size_t i = 0; i <= p->lock_name.size(); ++i) {
        const auto unit = static_cast<uint16_t>(p->lock_name.c_str()[i]);
        (*head)[AUDIO_SHM_LOCK_NAME_OFFSET + 2 * i] = static_cast<unsigned char>(unit & 0xFF);
        (*head)[AUDIO_SHM_LOCK_NAME_OFFSET + 2 * i + 1] = static_cast<unsigned char>(unit >> 8);
    }
    return true;
}

// Creates both objects exclusively: the lock first, then the mapping, which appears under its
// name only complete, its lock name included, so no reader can find it half made.
int create_objects(audio_shm_producer *p, uint32_t mapping_size) {
    std::vector<unsigned char> head;
    if (!fresh_head(p, &head)) {
        return AUDIO_SHM_PRODUCER_ERR_SYSTEM;
    }
    const auto locked = shm_platform::create_lock(p->lock_name.c_str(), &p->lock);
    if (locked != shm_platform::CreateResult::created) {
        return result_of(locked);
    }
    const auto mapped = shm_platform::create_mapping(p->mapping_name.c_str(), mapping_size,
                                                     head.data(), head.size(), &p->mapping);
    if (mapped != shm_platform::CreateResult::created) {
        release(p);
        shm_platform::remove_lock_name(p->lock_name.c_str());
        return result_of(mapped);
    }
    return AUDIO_SHM_PRODUCER_OK;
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

} // namespace

extern "C" uint32_t audio_shm_producer_mapping_size(uint32_t max_block_bytes,
                                                    uint32_t lock_name_units) {
    const uint64_t size =
        data_start_for(lock_name_units) + AUDIO_SHM_SLOTS * align_up(max_block_bytes);
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

extern "C" int audio_shm_producer_create(const audio_shm_char *mapping_name,
                                         const audio_shm_char *lock_name, uint32_t mapping_size,
                                         audio_shm_producer **out) {
    int rc = AUDIO_SHM_PRODUCER_OK;
    audio_shm_producer *p = prepare(mapping_name, lock_name, mapping_size, out, &rc);
    if (p == nullptr) {
        return rc;
    }
    rc = create_objects(p, mapping_size);
    if (rc != AUDIO_SHM_PRODUCER_OK) {
        delete p;
        return rc;
    }
    *out = p;
    return AUDIO_SHM_PRODUCER_OK;
}

extern "C" int audio_shm_producer_create_or_reuse(const audio_shm_char *mapping_name,
                                                  const audio_shm_char *lock_name,
                                                  uint32_t mapping_size, int *how,
                                                  audio_shm_producer **out) {
    if (how != nullptr) {
        *how = AUDIO_SHM_PRODUCER_CREATED;
    }
    int rc = AUDIO_SHM_PRODUCER_OK;
    audio_shm_producer *p = prepare(mapping_name, lock_name, mapping_size, out, &rc);
    if (p == nullptr) {
        return rc;
    }
    int reused = AUDIO_SHM_PRODUCER_CREATED;
    rc = create_objects(p, mapping_size);
    if (rc == AUDIO_SHM_PRODUCER_NAME_IN_USE) {
        rc = take_back(p, mapping_size, &reused);
    }
    if (rc != AUDIO_SHM_PRODUCER_OK) {
        delete p;
        return rc;
    }
    if (how != nullptr) {
        *how = reused;
    }
    *out = p;
    return AUDIO_SHM_PRODUCER_OK;
}

extern "C" uint32_t audio_shm_producer_max_block(const audio_shm_producer *producer) {
    return producer == nullptr ? 0 : producer->area_size;
}

extern "C" int audio_shm_producer_write(audio_shm_producer *producer, const void *data,
                                        uint32_t size, const audio_shm_block_info *info) {
    if (producer == nullptr || info == nullptr || (data == nullptr && size != 0)) {
        return AUDIO_SHM_PRODUCER_ERR_ARGS;
    }
    if (size > producer->area_size) {
        return AUDIO_SHM_PRODUCER_BLOCK_TOO_LARGE;
    }
    if (audio_shm_producer_lock(producer) != AUDIO_SHM_PRODUCER_OK) {
        return AUDIO_SHM_PRODUCER_ERR_LOCK;
    }
    audio_shm_header *h = header_of(producer);
    const uint32_t w = h->write_index % AUDIO_SHM_SLOTS;
    const uint32_t r = __atomic_load_n(&h->read_index, __ATOMIC_ACQUIRE);
    const uint32_t next = (w + 1) % AUDIO_SHM_SLOTS;
    // Moving write_index onto read_index would make four unread slots look like none.
    if (next == r) {
        audio_shm_producer_unlock(producer);
        return AUDIO_SHM_PRODUCER_RING_FULL;
    }
    const uint32_t offset = producer->data_start + w * producer->area_size;
    if (size != 0) {
        std::memcpy(static_cast<unsigned char *>(producer->mapping.view) + offset, data, size);
    }
    h->data_offset[w] = offset;
    h->data_size[w] = size;
    h->sample_rate[w] = info->sample_rate;
    h->channels[w] = info->channels;
    h->bits_per_sample[w] = info->bits_per_sample;
    h->extra_u32[w] = info->extra_u32;
    h->audio_format[w] = info->audio_format;
    h->extra_u64_a[w] = info->extra_u64_a;
    h->timestamp_ms[w] = info->timestamp_ms;
    h->extra_u64_b[w] = info->extra_u64_b;
    __atomic_store_n(&h->write_index, next, __ATOMIC_RELEASE);
    audio_shm_producer_unlock(producer);
    return AUDIO_SHM_PRODUCER_OK;
}

extern "C" uint32_t audio_shm_producer_unread(const audio_shm_producer *producer) {
    if (producer == nullptr) {
        return 0;
    }
    const audio_shm_header *h = header_of(producer);
    const uint32_t w = __atomic_load_n(&h->write_index, __ATOMIC_ACQUIRE);
    const uint32_t r = __atomic_load_n(&h->read_index, __ATOMIC_ACQUIRE);
    return (w + AUDIO_SHM_SLOTS - r % AUDIO_SHM_SLOTS) % AUDIO_SHM_SLOTS;
}

extern "C" int audio_shm_producer_lock(audio_shm_producer *producer) {
    if (producer == nullptr) {
        return AUDIO_SHM_PRODUCER_ERR_ARGS;
    }
    return shm_platform::take_lock(producer->lock) == shm_platform::LockResult::failed
               ? AUDIO_SHM_PRODUCER_ERR_LOCK
               : AUDIO_SHM_PRODUCER_OK;
}

extern "C" void audio_shm_producer_unlock(audio_shm_producer *producer) {
    if (producer != nullptr) {
        shm_platform::release_lock(producer->lock);
    }
}

extern "C" audio_shm_header *audio_shm_producer_header(audio_shm_producer *producer) {
    return producer == nullptr ? nullptr : header_of(producer);
}

extern "C" void audio_shm_producer_close(audio_shm_producer *producer) {
    if (producer == nullptr) {
        return;
    }
    const bool locked = audio_shm_producer_lock(producer) == AUDIO_SHM_PRODUCER_OK;
    __atomic_store_n(&header_of(producer)->state, AUDIO_SHM_STATE_CLOSED, __ATOMIC_RELEASE);
    if (locked) {
        audio_shm_producer_unlock(producer);
    }
    shm_platform::remove_mapping_name(producer->mapping_name.c_str());
    shm_platform::remove_lock_name(producer->lock_name.c_str());
    release(producer);
    delete producer;
}
