// The reader's side of a channel: open, read one block, close.
//
// The mapping belongs to another process and may hold anything, so every value is loaded once
// and checked before it is used: the lock name must end inside the mapping, `read_index` must
// name a slot, and a block must lie inside the mapping.
#include "audio_shm.h"

#include "platform/shm_platform.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

// Owns the mapping and the lock together: `audio_shm_open` hands out a handle only once both are
// open, and `audio_shm_close` gives both back.
struct audio_shm_handle {
    shm_platform::Mapping mapping;
    shm_platform::Handle lock = nullptr;
};

namespace {

// The atomic load keeps the compiler from reading the word again after a check, and the acquire
// order keeps later reads from moving ahead of it.
template <typename T> T load(const T &word) {
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

// Copies the lock name out of the view, terminator included; false when it has no terminator
// inside the mapping. Allocates no more than the name's own length.
bool copy_lock_name(const shm_platform::Mapping &m, std::vector<audio_shm_char> *out) {
    const auto *bytes = static_cast<const unsigned char *>(m.view);
    std::vector<audio_shm_char> units;
    // Both bytes of a unit must lie inside the mapping, so an odd byte at the end is never looked
    // at.
    for (size_t at = AUDIO_SHM_LOCK_NAME_OFFSET; at + 2 <= m.size; at += 2) {
        if ((bytes[at] | bytes[at + 1]) == 0) {
            const size_t count = (at - AUDIO_SHM_LOCK_NAME_OFFSET) / 2;
            // A terminator 6 bytes past the offset gives a count of 3 and room for 4 units.
            units.resize(count + 1);
            for (size_t i = 0; i < count; ++i) {
                const size_t b = AUDIO_SHM_LOCK_NAME_OFFSET + 2 * i;
                units[i] = static_cast<audio_shm_char>(bytes[b] | (bytes[b + 1] << 8));
            }
            // The terminator is written, not copied: the bytes are read a second time here and the
            // other process may have changed them since the scan.
            units[count] = 0;
            *out = std::move(units);
            return true;
        }
    }
    return false;
}

template <typename T> void deliver(T *out, T value) {
    if (out != nullptr) {
        *out = value;
    }
}

} // namespace

extern "C" audio_shm_handle *audio_shm_open(const audio_shm_char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    shm_platform::Mapping mapping;
    if (!shm_platform::open_mapping(name, &mapping)) {
        return nullptr;
    }
    std::vector<audio_shm_char> lock_name;
    bool named = false;
    if (mapping.size >= AUDIO_SHM_LOCK_NAME_OFFSET + sizeof(uint16_t)) {
        // An exception must not leave a C interface, so running out of memory ends like a missing
        // name: the mapping is closed and the caller gets null.
        try {
            named = copy_lock_name(mapping, &lock_name);
        } catch (const std::bad_alloc &) {
            named = false;
        }
    }
    shm_platform::Handle lock = named ? shm_platform::open_lock(lock_name.data()) : nullptr;
    if (lock == nullptr) {
        shm_platform::close_mapping(&mapping);
        return nullptr;
    }
    auto *handle = new (std::nothrow) audio_shm_handle;
    if (handle == nullptr) {
        shm_platform::close_lock(lock);
        shm_platform::close_mapping(&mapping);
        return nullptr;
    }
    handle->mapping = mapping;
    handle->lock = lock;
    return handle;
}

extern "C" int audio_shm_read(audio_shm_handle *handle, void *dst, uint32_t *len,
                              uint64_t *timestamp_ms, uint32_t *sample_rate, uint32_t *channels,
                              uint32_t *bits_per_sample, uint32_t *extra_u32,
                              uint32_t *audio_format, uint64_t *extra_u64_a,
                              uint64_t *extra_u64_b) {
    if (handle == nullptr || handle->mapping.view == nullptr) {
        return AUDIO_SHM_ERR_HANDLE;
    }
    if (dst == nullptr || len == nullptr || *len == 0) {
        return AUDIO_SHM_ERR_ARGS;
    }
    auto *header = static_cast<audio_shm_header *>(handle->mapping.view);
    // Tested before the lock is taken, so a closed channel is reported even if blocks are still
    // unread.
    if (load(header->state) == AUDIO_SHM_STATE_CLOSED) {
        return AUDIO_SHM_CLOSED;
    }
    // From here on every path sets `result` and runs down to `release_lock`; an early return would
    // leave the lock held.
    if (shm_platform::take_lock(handle->lock) == shm_platform::LockResult::failed) {
        return AUDIO_SHM_ERR_LOCK;
    }

    int result;
    const uint32_t r = load(header->read_index);
    const uint32_t w = load(header->write_index);
    // Computed before `r` is checked, which does no harm: unsigned arithmetic wraps, and `n` is
    // stored only after `r` has passed.
    const uint32_t n = (r + 1) % AUDIO_SHM_SLOTS;
    if (r >= AUDIO_SHM_SLOTS) {
        result = AUDIO_SHM_ERR_BAD_HEADER;
    } else if (w == n || w == r) {
        // The reader stays a slot behind the writer: with r = 0, w = 1 is still empty, while w = 2
        // lets slot 0 be read. `w` is only compared, never used as an index, so it needs no range
        // check.
        result = AUDIO_SHM_EMPTY;
    } else {
        const uint32_t offset = load(header->data_offset[r]);
        const uint32_t size = load(header->data_size[r]);
        // Added in 64 bits, since 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
        if (uint64_t{offset} + size > handle->mapping.size) {
            result = AUDIO_SHM_ERR_BAD_HEADER;
        } else {
            deliver(timestamp_ms, load(header->timestamp_ms[r]));
            deliver(sample_rate, load(header->sample_rate[r]));
            deliver(channels, load(header->channels[r]));
            deliver(bits_per_sample, load(header->bits_per_sample[r]));
            deliver(extra_u32, load(header->extra_u32[r]));
            deliver(audio_format, load(header->audio_format[r]));
            deliver(extra_u64_a, load(header->extra_u64_a[r]));
            deliver(extra_u64_b, load(header->extra_u64_b[r]));
            // The caller's capacity must be saved before `*len` is overwritten with the block's
            // size.
            const uint32_t capacity = *len;
            *len = size;
            // With room for 1000 bytes and a block of 1920, `*len` becomes 1920 and `read_index`
            // stays put, so a retry with a larger buffer can get the same block.
            if (capacity < size) {
                result = AUDIO_SHM_BUFFER_TOO_SMALL;
            } else {
                std::memcpy(dst, static_cast<const unsigned char *>(handle->mapping.view) + offset,
                            size);
                // Moved on only after the copy, with release order, so the slot is not given up
                // while its bytes are still being read.
                __atomic_store_n(&header->read_index, n, __ATOMIC_RELEASE);
                result = AUDIO_SHM_OK;
            }
        }
    }
    shm_platform::release_lock(handle->lock);
    return result;
}

extern "C" int audio_shm_close(audio_shm_handle *handle) {
    if (handle == nullptr || handle->mapping.view == nullptr) {
        return 1;
    }
    // Pointers obtained from `audio_shm_view` end here too, as they point into this mapping.
    shm_platform::close_mapping(&handle->mapping);
    shm_platform::close_lock(handle->lock);
    delete handle;
    return 0;
}

extern "C" audio_shm_header *audio_shm_view(const audio_shm_handle *handle) {
    return handle == nullptr ? nullptr : static_cast<audio_shm_header *>(handle->mapping.view);
}

extern "C" size_t audio_shm_view_size(const audio_shm_handle *handle) {
    return handle == nullptr ? 0 : handle->mapping.size;
}

extern "C" int audio_shm_replaced(const audio_shm_handle *handle, const audio_shm_char *name) {
    if (handle == nullptr || name == nullptr) {
        return 0;
    }
    shm_platform::ObjectId open{}, named{};
    // If either identity cannot be had, the answer is 0: a name that cannot be looked up does not
    // count as replaced.
    if (!shm_platform::mapping_identity(handle->mapping, &open) ||
        !shm_platform::named_identity(name, &named)) {
        return 0;
    }
    return open == named ? 0 : 1;
}
