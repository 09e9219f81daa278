// SPDX-License-Identifier: MIT
// The reader's side of a channel: open, read one block, close.
//
// The mapping belongs to another process and may hold anything, so every value is loaded once
// and checked before it is used: the lock name must end inside the mapping, `read_index` must
// name a slot, and a block must lie inside the mapping. The object may even shrink under the
// reader, so the reader copies its bytes through the platform's read_at and write_at, which
// report a short object instead of faulting on a page that has gone.
#include "audio_shm.h"
#include "lock_name_units.h"

#include "platform/handover_mark.h"
#include "platform/producer_marks.h"
#include "platform/reader_marker.h"
#include "platform/shm_platform.h"
#include "platform/wake_object.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct audio_shm_handle {
    shm_platform::Mapping mapping;
    shm_platform::Handle lock = nullptr;
    audio_shm_stop_fn stop = nullptr;
    void *stop_context = nullptr;
    // While the lock stays held past a whole wait: the pause before the next attempt (0 when
    // the last attempt got the lock), and when that attempt is due (steady clock, ms).
    uint64_t lock_backoff_ms = 0;
    uint64_t lock_retry_at_ms = 0;
    std::basic_string<audio_shm_char> name; // the mapping's name, for the reader's claim
    shm_platform::ReaderMarker reader;
    // Blocks the last read or skip left ready, as the header stood under the lock. Only the
    // reader takes blocks, so they are still there: the next read needs no look before the lock.
    uint32_t known_ready = 0;
    bool expect_ready = false; // audio_shm_expect_ready: the next read skips its look
    // audio_shm_check_declared found the producer's declaration: a slot is ready once written.
    // Each read that relies on it finds it again under the lock first.
    bool declared = false;
};

namespace {

// The first three words of the header: enough to tell a closed or visibly empty ring.
struct RingWords {
    uint32_t write_index;
    uint32_t read_index;
    uint32_t state;
};
static_assert(sizeof(RingWords) == 12, "ring words");

// Copies the lock name out of the mapping, terminator included. False when no zero unit ends it
// within the longest name a lock can have, inside the mapping: the scan stops there, so an
// unterminated name costs no more than that.
bool copy_lock_name(const shm_platform::Mapping &m, std::vector<audio_shm_char> *out) {
    const size_t room = m.size - AUDIO_SHM_LOCK_NAME_OFFSET;
    const size_t bytes = std::min(room, (shm_platform::max_lock_name_units + 1) * 2) / 2 * 2;
    std::vector<unsigned char> raw(bytes);
    if (!shm_platform::read_at(m, AUDIO_SHM_LOCK_NAME_OFFSET, raw.data(), bytes)) {
        return false;
    }
    std::basic_string<audio_shm_char> units;
    if (!audio_shm_layout::decode_lock_name(raw.data(), bytes, &units)) {
        return false;
    }
    out->assign(units.c_str(), units.c_str() + units.size() + 1);
    return true;
}

int open_error_of(shm_platform::OpenFailure why) {
    switch (why) {
    case shm_platform::OpenFailure::none:
        return AUDIO_SHM_OPEN_OK;
    case shm_platform::OpenFailure::not_found:
        return AUDIO_SHM_OPEN_NOT_FOUND;
    case shm_platform::OpenFailure::not_regular:
        return AUDIO_SHM_OPEN_NOT_REGULAR;
    case shm_platform::OpenFailure::foreign:
        return AUDIO_SHM_OPEN_FOREIGN;
    case shm_platform::OpenFailure::lock_not_private:
        return AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE;
    default:
        return AUDIO_SHM_OPEN_FAILED;
    }
}

void set_error(int *error, int code) {
    if (error != nullptr) {
        *error = code;
    }
}

audio_shm_handle *fail_open(int *error, int code) {
    set_error(error, code);
    return nullptr;
}

template <typename T> void deliver(T *out, T value) {
    if (out != nullptr) {
        *out = value;
    }
}

// A held lock is tried again after a pause that doubles from the first to the longest while it
// stays held; a retry waits only briefly, since a producer holds the lock for microseconds per
// write. A lock held for good thus costs a few attempts a second instead of a poll every 100 us.
constexpr uint64_t kFirstBackoffMs = 2;
constexpr uint64_t kLongestBackoffMs = 1000;
constexpr unsigned kRetryWaitMs = 2;

uint64_t steady_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Takes the lock unless it is being left alone after failed attempts; false when not taken.
bool take_lock_or_back_off(audio_shm_handle *handle) {
    const bool backing_off = handle->lock_backoff_ms != 0;
    if (backing_off && steady_ms() < handle->lock_retry_at_ms) {
        return false;
    }
    const unsigned wait_ms = backing_off ? kRetryWaitMs : AUDIO_SHM_LOCK_WAIT_MS;
    if (shm_platform::take_lock_within(handle->lock, wait_ms, handle->stop, handle->stop_context) !=
        shm_platform::LockResult::failed) {
        handle->lock_backoff_ms = 0;
        return true;
    }
    handle->lock_backoff_ms =
        backing_off ? std::min(handle->lock_backoff_ms * 2, kLongestBackoffMs) : kFirstBackoffMs;
    handle->lock_retry_at_ms = steady_ms() + handle->lock_backoff_ms;
    return false;
}

// A ring index must name a slot: a producer that counts on without wrapping would otherwise
// make every slot look ready and have stale blocks read again.
bool indices_valid(uint32_t write_index, uint32_t read_index) {
    return write_index < AUDIO_SHM_SLOTS && read_index < AUDIO_SHM_SLOTS;
}

// Slots written and not yet taken, 0 to 4.
uint32_t written_count(uint32_t r, uint32_t w) {
    return (w + AUDIO_SHM_SLOTS - r) % AUDIO_SHM_SLOTS;
}

bool usable(const audio_shm_handle *handle) {
    return handle != nullptr && handle->mapping.view != nullptr;
}

// What a read or a skip finds before it takes the lock: a closed channel, a ring with visibly
// nothing to read (which needs no lock: a read that may copy takes it and loads the indices
// again under it), or neither (0).
int check_before_lock(const audio_shm_handle *handle) {
    const uint32_t least = handle->declared ? 1 : 2;
    RingWords words{};
    if (!shm_platform::read_at(handle->mapping, 0, &words, sizeof words)) {
        return AUDIO_SHM_ERR_BAD_HEADER;
    }
    if (words.state == AUDIO_SHM_STATE_CLOSED) {
        return AUDIO_SHM_CLOSED;
    }
    const uint32_t r = words.read_index;
    if (!indices_valid(words.write_index, r)) {
        return AUDIO_SHM_ERR_BAD_HEADER;
    }
    return written_count(r, words.write_index) < least ? AUDIO_SHM_EMPTY : 0;
}

// Blocks ready when the reader stands at `r` and the producer at `w` (both inside the ring): a
// slot is ready once the one after it has been written too, or, on a declared channel, once it
// has been written.
uint32_t ready_count(uint32_t r, uint32_t w, bool declared) {
    const uint32_t written = written_count(r, w);
    if (declared) {
        return written;
    }
    return written >= 2 ? written - 1 : 0;
}

// Under the lock, with slot `r` written and the next one not: ready only on a channel whose
// declaration still stands. A declaration that has gone (its producer ended, another program
// writes the channel now) is dropped until the next audio_shm_check_declared.
bool newest_ready(audio_shm_handle *handle) {
    if (!handle->declared) {
        return false;
    }
    handle->declared = shm_platform::declared_whole_blocks(handle->mapping, handle->name.c_str());
    return handle->declared;
}

// The slot a read or a skip works on, found under the lock.
struct ReadySlot {
    int result;  // AUDIO_SHM_OK when `slot` is ready
    bool locked; // the lock is held and must be released
    audio_shm_header header;
    uint32_t slot;
};

// What a read and a skip share: the checks before the lock, the lock (a bounded wait, or none
// while a held lock is being left alone), then the header as it stands under the lock and the
// slot ready in it. When the last read left blocks ready, or the caller expects one, the look
// before the lock is skipped and the state is tested under the lock instead.
ReadySlot find_ready_slot(audio_shm_handle *handle) {
    ReadySlot ready{};
    if (!usable(handle)) {
        ready.result = AUDIO_SHM_ERR_HANDLE;
        return ready;
    }
    const bool looked = handle->known_ready == 0 && !handle->expect_ready;
    handle->known_ready = 0;
    handle->expect_ready = false;
    if (looked && (ready.result = check_before_lock(handle)) != 0) {
        return ready;
    }
    if (!take_lock_or_back_off(handle)) {
        ready.result = AUDIO_SHM_ERR_LOCK;
        return ready;
    }
    ready.locked = true;
    if (!shm_platform::read_at(handle->mapping, 0, &ready.header, sizeof ready.header)) {
        ready.result = AUDIO_SHM_ERR_BAD_HEADER;
        return ready;
    }
    const uint32_t r = ready.header.read_index;
    const uint32_t w = ready.header.write_index;
    if (!looked && ready.header.state == AUDIO_SHM_STATE_CLOSED) {
        ready.result = AUDIO_SHM_CLOSED;
    } else if (!indices_valid(w, r)) {
        ready.result = AUDIO_SHM_ERR_BAD_HEADER;
    } else if (w == r || (w == (r + 1) % AUDIO_SHM_SLOTS && !newest_ready(handle))) {
        ready.result = AUDIO_SHM_EMPTY;
    } else {
        ready.result = AUDIO_SHM_OK;
        ready.slot = r;
    }
    return ready;
}

// Moves read_index past `ready.slot` and remembers how many blocks are then still ready.
bool advance(audio_shm_handle *handle, const ReadySlot &ready) {
    const uint32_t next = (ready.slot + 1) % AUDIO_SHM_SLOTS;
    if (!shm_platform::write_at(handle->mapping, offsetof(audio_shm_header, read_index), &next,
                                sizeof next)) {
        return false;
    }
    handle->known_ready = ready_count(next, ready.header.write_index, handle->declared);
    return true;
}

void deliver_ready(uint32_t *ready_after, const audio_shm_handle *handle) {
    if (ready_after != nullptr) {
        *ready_after = handle->known_ready;
    }
}

} // namespace

extern "C" audio_shm_handle *audio_shm_open_checked(const audio_shm_char *name, int *error) {
    if (name == nullptr) {
        return fail_open(error, AUDIO_SHM_OPEN_NOT_FOUND);
    }
    shm_platform::Mapping mapping;
    shm_platform::OpenFailure why = shm_platform::OpenFailure::none;
    if (!shm_platform::open_mapping(name, &mapping, &why)) {
        return fail_open(error, open_error_of(why));
    }
    std::vector<audio_shm_char> lock_name;
    bool named = false;
    if (mapping.size >= AUDIO_SHM_LOCK_NAME_OFFSET + sizeof(uint16_t)) {
        try {
            named = copy_lock_name(mapping, &lock_name);
        } catch (const std::bad_alloc &) {
            shm_platform::close_mapping(&mapping);
            return fail_open(error, AUDIO_SHM_OPEN_FAILED);
        }
    }
    if (!named) {
        shm_platform::close_mapping(&mapping);
        return fail_open(error, AUDIO_SHM_OPEN_BAD_HEADER);
    }
    shm_platform::Handle lock = shm_platform::open_lock(lock_name.data(), &why);
    if (lock == nullptr) {
        shm_platform::close_mapping(&mapping);
        return fail_open(error, open_error_of(why));
    }
    auto *handle = new (std::nothrow) audio_shm_handle;
    if (handle != nullptr) {
        try {
            handle->name = name;
        } catch (const std::bad_alloc &) {
            delete handle;
            handle = nullptr;
        }
    }
    if (handle == nullptr) {
        shm_platform::close_lock(lock);
        shm_platform::close_mapping(&mapping);
        return fail_open(error, AUDIO_SHM_OPEN_FAILED);
    }
    handle->mapping = mapping;
    handle->lock = lock;
    set_error(error, AUDIO_SHM_OPEN_OK);
    return handle;
}

extern "C" audio_shm_handle *audio_shm_open(const audio_shm_char *name) {
    return audio_shm_open_checked(name, nullptr);
}

extern "C" void audio_shm_set_stop_check(audio_shm_handle *handle, audio_shm_stop_fn stop,
                                         void *context) {
    if (handle != nullptr) {
        handle->stop = stop;
        handle->stop_context = context;
    }
}

extern "C" int audio_shm_read(audio_shm_handle *handle, void *dst, uint32_t *len,
                              uint64_t *timestamp_ms, uint32_t *sample_rate, uint32_t *channels,
                              uint32_t *bits_per_sample, uint32_t *extra_u32,
                              uint32_t *audio_format, uint64_t *extra_u64_a,
                              uint64_t *extra_u64_b) {
    return audio_shm_read_counted(handle, dst, len, timestamp_ms, sample_rate, channels,
                                  bits_per_sample, extra_u32, audio_format, extra_u64_a,
                                  extra_u64_b, nullptr);
}

extern "C" int audio_shm_read_counted(audio_shm_handle *handle, void *dst, uint32_t *len,
                                      uint64_t *timestamp_ms, uint32_t *sample_rate,
                                      uint32_t *channels, uint32_t *bits_per_sample,
                                      uint32_t *extra_u32, uint32_t *audio_format,
                                      uint64_t *extra_u64_a, uint64_t *extra_u64_b,
                                      uint32_t *ready_after) {
    if (ready_after != nullptr) {
        *ready_after = 0;
    }
    if (!usable(handle)) {
        return AUDIO_SHM_ERR_HANDLE;
    }
    if (dst == nullptr || len == nullptr || *len == 0) {
        return AUDIO_SHM_ERR_ARGS;
    }
    ReadySlot ready = find_ready_slot(handle);
    if (ready.result == AUDIO_SHM_OK) {
        const audio_shm_header &header = ready.header;
        const uint32_t r = ready.slot;
        const uint32_t offset = header.data_offset[r];
        const uint32_t size = header.data_size[r];
        const uint32_t capacity = *len;
        if (uint64_t{offset} + size > handle->mapping.size) {
            ready.result = AUDIO_SHM_ERR_BAD_HEADER;
        } else if (capacity >= size &&
                   (!shm_platform::read_at(handle->mapping, offset, dst, size) ||
                    !advance(handle, ready))) {
            ready.result = AUDIO_SHM_ERR_BAD_HEADER; // the object shrank during the read
        } else {
            deliver(timestamp_ms, header.timestamp_ms[r]);
            deliver(sample_rate, header.sample_rate[r]);
            deliver(channels, header.channels[r]);
            deliver(bits_per_sample, header.bits_per_sample[r]);
            deliver(extra_u32, header.extra_u32[r]);
            deliver(audio_format, header.audio_format[r]);
            deliver(extra_u64_a, header.extra_u64_a[r]);
            deliver(extra_u64_b, header.extra_u64_b[r]);
            *len = size;
            if (capacity < size) {
                // The same slot is still ready, and so are those behind it.
                handle->known_ready = ready_count(r, header.write_index, handle->declared);
                ready.result = AUDIO_SHM_BUFFER_TOO_SMALL;
            } else {
                ready.result = AUDIO_SHM_OK;
            }
            deliver_ready(ready_after, handle);
        }
    }
    if (ready.locked) {
        shm_platform::release_lock(handle->lock);
    }
    return ready.result;
}

extern "C" int audio_shm_skip(audio_shm_handle *handle) {
    ReadySlot ready = find_ready_slot(handle);
    if (ready.result == AUDIO_SHM_OK && !advance(handle, ready)) {
        ready.result = AUDIO_SHM_ERR_BAD_HEADER;
    }
    if (ready.locked) {
        shm_platform::release_lock(handle->lock);
    }
    return ready.result;
}

extern "C" void audio_shm_expect_ready(audio_shm_handle *handle) {
    if (handle != nullptr) {
        handle->expect_ready = true;
    }
}

extern "C" int audio_shm_unread(const audio_shm_handle *handle, uint32_t *count) {
    if (count != nullptr) {
        *count = 0;
    }
    if (!usable(handle)) {
        return AUDIO_SHM_ERR_HANDLE;
    }
    RingWords words{};
    if (!shm_platform::read_at(handle->mapping, 0, &words, sizeof words) ||
        !indices_valid(words.write_index, words.read_index)) {
        return AUDIO_SHM_ERR_BAD_HEADER;
    }
    if (count != nullptr) {
        *count = written_count(words.read_index, words.write_index);
    }
    return words.state == AUDIO_SHM_STATE_CLOSED ? AUDIO_SHM_CLOSED : AUDIO_SHM_OK;
}

extern "C" int audio_shm_check_declared(audio_shm_handle *handle) {
    if (!usable(handle)) {
        return 0;
    }
    handle->declared = shm_platform::declared_whole_blocks(handle->mapping, handle->name.c_str());
    return handle->declared ? 1 : 0;
}

extern "C" int audio_shm_declared(const audio_shm_handle *handle) {
    return handle != nullptr && handle->declared ? 1 : 0;
}

struct audio_shm_wake {
    shm_platform::WakeObject object;
};

extern "C" audio_shm_wake *audio_shm_wake_open(const audio_shm_handle *handle) {
    if (!usable(handle) || !handle->declared) {
        return nullptr;
    }
    auto *wake = new (std::nothrow) audio_shm_wake;
    if (wake == nullptr) {
        return nullptr;
    }
    if (!shm_platform::open_wake_object(handle->name.c_str(), handle->mapping, &wake->object)) {
        delete wake;
        return nullptr;
    }
    return wake;
}

extern "C" int audio_shm_wake_count(const audio_shm_wake *wake, uint32_t *count) {
    return wake != nullptr && count != nullptr && shm_platform::wake_count(wake->object, count) ? 0
                                                                                                : 1;
}

extern "C" int audio_shm_wake_wait(const audio_shm_wake *wake, uint32_t seen, uint32_t timeout_us) {
    if (wake == nullptr) {
        return AUDIO_SHM_WAKE_FAILED;
    }
    switch (shm_platform::wait_wake_object(wake->object, seen, timeout_us)) {
    case shm_platform::WakeWait::signalled:
        return AUDIO_SHM_WAKE_SIGNALLED;
    case shm_platform::WakeWait::timed_out:
        return AUDIO_SHM_WAKE_TIMED_OUT;
    case shm_platform::WakeWait::failed:
        break;
    }
    return AUDIO_SHM_WAKE_FAILED;
}

extern "C" void audio_shm_wake_interrupt(const audio_shm_wake *wake) {
    if (wake != nullptr) {
        shm_platform::interrupt_wake_wait(wake->object);
    }
}

extern "C" void audio_shm_wake_close(audio_shm_wake *wake) {
    if (wake != nullptr) {
        shm_platform::close_reader_wake(&wake->object);
        delete wake;
    }
}

extern "C" int audio_shm_close(audio_shm_handle *handle) {
    if (handle == nullptr || handle->mapping.view == nullptr) {
        return 1;
    }
    shm_platform::close_reader(handle->mapping, &handle->reader);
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
    if (!shm_platform::mapping_identity(handle->mapping, &open) ||
        !shm_platform::named_identity(name, &named)) {
        return 0;
    }
    return open == named ? 0 : 1;
}

extern "C" int audio_shm_claim_reader(audio_shm_handle *handle) {
    if (!usable(handle)) {
        return AUDIO_SHM_CLAIM_ERR_HANDLE;
    }
    handle->reader.blocker.clear();
    switch (shm_platform::claim_reader(handle->mapping, handle->lock, handle->name.c_str(),
                                       &handle->reader)) {
    case shm_platform::ClaimResult::held:
        return AUDIO_SHM_CLAIM_HELD;
    case shm_platform::ClaimResult::taken:
        return AUDIO_SHM_CLAIM_TAKEN;
    case shm_platform::ClaimResult::foreign:
        return AUDIO_SHM_CLAIM_FOREIGN;
    default:
        return AUDIO_SHM_CLAIM_UNMARKED;
    }
}

extern "C" void audio_shm_release_reader(audio_shm_handle *handle) {
    if (usable(handle)) {
        shm_platform::release_reader(handle->mapping, &handle->reader);
    }
}

extern "C" const char *audio_shm_claim_blocker(const audio_shm_handle *handle) {
    return handle == nullptr ? "" : handle->reader.blocker.c_str();
}

extern "C" int audio_shm_reader_present(const audio_shm_char *name) {
    if (name == nullptr) {
        return AUDIO_SHM_READER_UNKNOWN;
    }
    audio_shm_handle *channel = audio_shm_open(name);
    const shm_platform::ReaderMark mark =
        channel != nullptr ? shm_platform::reader_mark(channel->mapping, channel->lock, name)
                           : shm_platform::named_reader_mark(name);
    audio_shm_close(channel);
    switch (mark) {
    case shm_platform::ReaderMark::none:
        return AUDIO_SHM_READER_ABSENT;
    case shm_platform::ReaderMark::held:
        return AUDIO_SHM_READER_PRESENT;
    default:
        return AUDIO_SHM_READER_UNKNOWN;
    }
}
