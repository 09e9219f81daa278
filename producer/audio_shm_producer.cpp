// SPDX-License-Identifier: MIT
// Writer side of a channel: header, lock name, then five equal block areas, one per slot.
#include "audio_shm_producer.h"

#include "platform/producer_marks.h"
#include "platform/shm_platform.h"
#include "producer_record.h"
#include "take_back.h"

#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using producer_record::fresh_header;
using producer_record::header_of;
using producer_record::release;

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
    const auto mapped = shm_platform::create_marked_mapping(p->mapping_name.c_str(), mapping_size,
                                                            head.data(), head.size(), &p->mapping);
    if (mapped != shm_platform::CreateResult::created) {
        release(p);
        shm_platform::remove_lock_name(p->lock_name.c_str());
        return result_of(mapped);
    }
    return AUDIO_SHM_PRODUCER_OK;
}

uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Declares the channel's blocks whole on write: every write below fills the block and its slot
// before it moves write_index, under the lock. A channel that cannot carry the declaration is
// read by the documented rule, so a refusal costs only latency.
// A declared channel also gets its wake object, which each write signals: a reader that finds
// both sleeps until a block is there.
void declare(audio_shm_producer *p) {
    if (shm_platform::declare_whole_blocks(p->mapping, p->mapping_name.c_str(), &p->declaration)) {
        shm_platform::create_wake_object(p->mapping_name.c_str(), p->mapping, &p->wake);
    }
}

// Before a declared channel closes: while a reader holds it and blocks are left, gives it up to
// AUDIO_SHM_PRODUCER_CLOSE_WAIT_MS to take them, the last block included. The reader takes a
// declared block within a wake; one that does not read declared channels leaves the last block,
// and the wait ends at its bound.
void let_reader_take_the_rest(audio_shm_producer *p) {
    if (!p->declaration.made) {
        return;
    }
    const uint64_t until = now_ns() + uint64_t{AUDIO_SHM_PRODUCER_CLOSE_WAIT_MS} * 1000000u;
    while (audio_shm_producer_unread(p) != 0 && !producer_record::stop_asked() &&
           shm_platform::reader_mark(p->mapping, p->lock, p->mapping_name.c_str()) ==
               shm_platform::ReaderMark::held &&
           now_ns() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Remembers when read_index was last seen to move.
void note_reader_progress(audio_shm_producer *p, uint32_t read_index) {
    if (read_index != p->seen_read_index) {
        p->seen_read_index = read_index;
        p->read_moved_ns = now_ns();
    }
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
    declare(p);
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
    // A closer may free the names between the two steps, and another producer take them: a few
    // rounds, until one step settles.
    rc = producer_record::names_moved;
    for (int round = 0; round < 4 && rc == producer_record::names_moved; ++round) {
        rc = create_objects(p, mapping_size);
        if (rc == AUDIO_SHM_PRODUCER_NAME_IN_USE) {
            rc = producer_record::take_back(p, mapping_size, &reused);
        }
    }
    if (rc == producer_record::names_moved) {
        rc = AUDIO_SHM_PRODUCER_NAME_IN_USE;
    }
    if (rc != AUDIO_SHM_PRODUCER_OK) {
        delete p;
        return rc;
    }
    if (how != nullptr) {
        *how = reused;
    }
    declare(p);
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
    note_reader_progress(producer, r);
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
    shm_platform::signal_wake_object(&producer->wake);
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
    return producer_record::take_lock(producer->lock) ? AUDIO_SHM_PRODUCER_OK
                                                      : AUDIO_SHM_PRODUCER_ERR_LOCK;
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
    let_reader_take_the_rest(producer);
    const bool locked = audio_shm_producer_lock(producer) == AUDIO_SHM_PRODUCER_OK;
    __atomic_store_n(&header_of(producer)->state, AUDIO_SHM_STATE_CLOSED, __ATOMIC_RELEASE);
    // A reader asleep on the wake sees the close at once.
    shm_platform::signal_wake_object(&producer->wake);
    // Still holding the producer's mark: nobody can take the channel back before the names are
    // gone. Names that lead elsewhere belong to another producer now.
    if (producer_record::names_lead_to_own_objects(producer)) {
        shm_platform::remove_mapping_name(producer->mapping_name.c_str());
        shm_platform::remove_lock_name(producer->lock_name.c_str());
    }
    // Its own name, whoever holds the channel's names now.
    shm_platform::close_wake_object(producer->mapping_name.c_str(), &producer->wake, true);
    if (locked) {
        audio_shm_producer_unlock(producer);
    }
    release(producer);
    delete producer;
}

extern "C" int audio_shm_producer_reader(audio_shm_producer *producer) {
    if (producer == nullptr || shm_platform::reader_mark(producer->mapping, producer->lock,
                                                         producer->mapping_name.c_str()) !=
                                   shm_platform::ReaderMark::held) {
        return AUDIO_SHM_PRODUCER_NO_READER;
    }
    note_reader_progress(producer,
                         __atomic_load_n(&header_of(producer)->read_index, __ATOMIC_ACQUIRE));
    const uint64_t window_ns = uint64_t{AUDIO_SHM_PRODUCER_CONSUMING_MS} * 1000000u;
    return producer->read_moved_ns != 0 && now_ns() - producer->read_moved_ns < window_ns
               ? AUDIO_SHM_PRODUCER_READER_CONSUMING
               : AUDIO_SHM_PRODUCER_READER_IDLE;
}
