// SPDX-License-Identifier: GPL-2.0-or-later
// A channel built byte by byte, without the producer library: a real named mapping and a real
// named lock, and setters for the header's words at their offsets. Used to put the reader in
// front of any header, well-formed or hostile.
#pragma once

#include "audio_shm.h"
#include "platform/shm_platform.h"
#include "unique_name.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

using shm_string = std::basic_string<audio_shm_char>;

inline shm_string to_shm(const std::string &ascii) {
    return shm_string(ascii.begin(), ascii.end());
}

// Header offsets, written out here so that the tests check the layout rather than restate it.
namespace off {
constexpr size_t write_index = 0, read_index = 4, state = 8;
constexpr size_t data_offset = 12, data_size = 32, sample_rate = 52, channels = 72;
constexpr size_t bits_per_sample = 92, extra_u32 = 112, audio_format = 132;
constexpr size_t extra_u64_a = 152, timestamp_ms = 200, extra_u64_b = 240, lock_name = 280;
} // namespace off

class RawChannel {
  public:
    // A mapping of `size` bytes holding the lock's name; the lock exists unless told otherwise.
    explicit RawChannel(size_t size, bool with_lock = true)
        : name_(to_shm(unique_name("ar_test_map"))),
          lock_name_(to_shm(unique_name("ar_test_lock"))) {
        if (with_lock && shm_platform::create_lock(lock_name_.c_str(), &lock_) !=
                             shm_platform::CreateResult::created) {
            throw std::runtime_error("cannot create lock");
        }
        if (shm_platform::create_mapping(name_.c_str(), size, &mapping_) !=
            shm_platform::CreateResult::created) {
            throw std::runtime_error("cannot create mapping");
        }
        size_ = size;
        if (size >= off::lock_name + 2 * (lock_name_.size() + 1)) {
            set_lock_name(lock_name_);
        }
    }
    ~RawChannel() {
        shm_platform::close_mapping(&mapping_);
        shm_platform::close_lock(lock_);
        shm_platform::remove_mapping_name(name_.c_str());
        shm_platform::remove_lock_name(lock_name_.c_str());
    }
    RawChannel(const RawChannel &) = delete;
    RawChannel &operator=(const RawChannel &) = delete;

    const audio_shm_char *name() const { return name_.c_str(); }
    const audio_shm_char *lock_name() const { return lock_name_.c_str(); }
    size_t size() const { return size_; }
    unsigned char *bytes() const { return static_cast<unsigned char *>(mapping_.view); }

    void u32(size_t at, uint32_t v) const { put(at, v, 4); }
    void u64(size_t at, uint64_t v) const { put(at, v, 8); }
    uint32_t u32(size_t at) const { return static_cast<uint32_t>(get(at, 4)); }

    // Slot `i` describes `size` bytes at `offset`, with recognisable values for every field.
    void slot(uint32_t i, uint32_t offset, uint32_t size) const {
        u32(off::data_offset + 4 * i, offset);
        u32(off::data_size + 4 * i, size);
        u32(off::sample_rate + 4 * i, 48000 + i);
        u32(off::channels + 4 * i, 2 + i);
        u32(off::bits_per_sample + 4 * i, 16 + i);
        u32(off::extra_u32 + 4 * i, 0xE0 + i);
        u32(off::audio_format + 4 * i, 1 + i);
        u64(off::extra_u64_a + 8 * i, 0xA000000000ull + i);
        u64(off::timestamp_ms + 8 * i, 1000000 + i);
        u64(off::extra_u64_b + 8 * i, 0xB000000000ull + i);
    }

    // Slot `i` describes a playable block: `size` bytes at `offset` of 16-bit stereo at 48 kHz
    // (libobs's format 2), stamped `timestamp_ms`. Where the block lies inside the mapping it
    // holds a quiet sound, never silence: a silent first packet would look to the hosts' audio
    // capture like the silence the source puts ahead of a run (obs_audio_capture.h).
    void sound_slot(uint32_t i, uint32_t offset, uint32_t size, uint64_t timestamp_ms) const {
        u32(off::data_offset + 4 * i, offset);
        u32(off::data_size + 4 * i, size);
        u32(off::sample_rate + 4 * i, 48000);
        u32(off::channels + 4 * i, 2);
        u32(off::bits_per_sample + 4 * i, 16);
        u32(off::audio_format + 4 * i, 2);
        u64(off::timestamp_ms + 8 * i, timestamp_ms);
        if (offset >= lock_name_end() && size <= size_ && offset <= size_ - size) {
            std::memset(bytes() + offset, 0x01, size); // every sample 257 (-42 dBFS)
        }
    }

    // Where the lock name written in the mapping ends, its terminator included.
    size_t lock_name_end() const {
        size_t at = off::lock_name;
        while (at + 2 <= size_ && get(at, 2) != 0) {
            at += 2;
        }
        return at + 2;
    }

    // Writes UTF-16LE units and a terminator at the lock-name offset.
    void set_lock_name(const shm_string &units) const {
        size_t at = off::lock_name;
        for (audio_shm_char c : units) {
            put(at, static_cast<uint16_t>(c), 2);
            at += 2;
        }
        put(at, 0, 2);
    }

    // The lock as another party (the producer) holds it.
    void hold_lock() const { shm_platform::take_lock(lock_); }
    void release_lock() const { shm_platform::release_lock(lock_); }

  private:
    void put(size_t at, uint64_t v, size_t n) const {
        for (size_t b = 0; b < n; ++b) {
            bytes()[at + b] = static_cast<unsigned char>(v >> (8 * b));
        }
    }
    uint64_t get(size_t at, size_t n) const {
        uint64_t v = 0;
        for (size_t b = 0; b < n; ++b) {
            v |= uint64_t{bytes()[at + b]} << (8 * b);
        }
        return v;
    }

    shm_string name_, lock_name_;
    shm_platform::Mapping mapping_;
    shm_platform::Handle lock_ = nullptr;
    size_t size_ = 0;
};

// The eight values a read delivers, initialised to a marker that no slot holds.
struct SlotValues {
    uint64_t timestamp_ms = 0xDEAD, extra_u64_a = 0xDEAD, extra_u64_b = 0xDEAD;
    uint32_t sample_rate = 0xDEAD, channels = 0xDEAD, bits_per_sample = 0xDEAD;
    uint32_t extra_u32 = 0xDEAD, audio_format = 0xDEAD;
};

inline int read_into(audio_shm_handle *h, void *dst, uint32_t *len, SlotValues *v) {
    return audio_shm_read(h, dst, len, &v->timestamp_ms, &v->sample_rate, &v->channels,
                          &v->bits_per_sample, &v->extra_u32, &v->audio_format, &v->extra_u64_a,
                          &v->extra_u64_b);
}

// read_into once the lock is free: a handle leaves a lock it found held alone for a while (up
// to a second) before it tries again, so the first read after a release may still say
// AUDIO_SHM_ERR_LOCK. Gives up after 30 s, which only a hang reaches.
inline int read_into_once_lock_free(audio_shm_handle *h, void *dst, uint32_t *len, SlotValues *v) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int rc = read_into(h, dst, len, v);
    while (rc == AUDIO_SHM_ERR_LOCK && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rc = read_into(h, dst, len, v);
    }
    return rc;
}
