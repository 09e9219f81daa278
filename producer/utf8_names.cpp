// SPDX-License-Identifier: MIT
// Creating a channel from names in UTF-8: they are converted to the UTF-16 that the channel
// carries, and the lock's name, when not given, is NAME + "_lock", as the project's tools and
// its Python producer name it. The UTF-16 calls do the rest.
#include "audio_shm_producer.h"

#include <utf8cpp/utf8.h>

#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace {

using Units = std::basic_string<audio_shm_char>;

// `utf8` in UTF-16, with `suffix` appended; false when it is null, empty or not valid UTF-8.
bool to_units(const char *utf8, const char *suffix, Units *units) {
    if (utf8 == nullptr || utf8[0] == 0) {
        return false;
    }
    const std::string text = std::string(utf8) + suffix;
    if (!utf8::is_valid(text.begin(), text.end())) {
        return false;
    }
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(*units));
    return true;
}

using Create = int (*)(const Units &name, const Units &lock, uint32_t size, int *how,
                       audio_shm_producer **out);

// Converts the names, sizes the mapping for `max_block_bytes` and calls `create`.
int create_from_utf8(const char *name, const char *lock_name, uint32_t max_block_bytes, int *how,
                     audio_shm_producer **out, Create create) {
    if (out == nullptr) {
        return AUDIO_SHM_PRODUCER_ERR_ARGS;
    }
    *out = nullptr;
    try {
        Units name_units, lock_units;
        if (!to_units(name, "", &name_units) ||
            !(lock_name == nullptr ? to_units(name, "_lock", &lock_units)
                                   : to_units(lock_name, "", &lock_units))) {
            return AUDIO_SHM_PRODUCER_ERR_ARGS;
        }
        const uint32_t size = audio_shm_producer_mapping_size(
            max_block_bytes, static_cast<uint32_t>(lock_units.size()));
        if (size == 0 || max_block_bytes == 0) {
            return AUDIO_SHM_PRODUCER_ERR_ARGS;
        }
        return create(name_units, lock_units, size, how, out);
    } catch (const std::bad_alloc &) {
        return AUDIO_SHM_PRODUCER_ERR_SYSTEM;
    }
}

} // namespace

extern "C" int audio_shm_producer_create_utf8(const char *name, const char *lock_name,
                                              uint32_t max_block_bytes, audio_shm_producer **out) {
    return create_from_utf8(
        name, lock_name, max_block_bytes, nullptr, out,
        [](const Units &n, const Units &l, uint32_t size, int *, audio_shm_producer **p) {
            return audio_shm_producer_create(n.c_str(), l.c_str(), size, p);
        });
}

extern "C" int audio_shm_producer_create_or_reuse_utf8(const char *name, const char *lock_name,
                                                       uint32_t max_block_bytes, int *how,
                                                       audio_shm_producer **out) {
    return create_from_utf8(
        name, lock_name, max_block_bytes, how, out,
        [](const Units &n, const Units &l, uint32_t size, int *h, audio_shm_producer **p) {
            return audio_shm_producer_create_or_reuse(n.c_str(), l.c_str(), size, h, p);
        });
}
