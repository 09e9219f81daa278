// SPDX-License-Identifier: MIT
// C++ only, for the channel library and the project's own tools; not part of the C interface of
// audio_shm.h. How the lock name is stored: UTF-16LE code units from AUDIO_SHM_LOCK_NAME_OFFSET
// on, ended by a zero unit.
#pragma once

#include <cstddef>
#include <string>

namespace audio_shm_layout {

// Decodes the lock name from `bytes`, the `size` bytes that start at the lock name's offset.
// `units` gets the code units before the first zero unit, or every whole unit when none ends
// them within `size` (a checker shows what is there). True when a zero unit ends the name.
template <typename Unit>
bool decode_lock_name(const unsigned char *bytes, size_t size, std::basic_string<Unit> *units) {
    units->clear();
    for (size_t at = 0; at + 1 < size; at += 2) {
        const auto unit = static_cast<Unit>(bytes[at] | (bytes[at + 1] << 8));
        if (unit == 0) {
            return true;
        }
        units->push_back(unit);
    }
    return false;
}

} // namespace audio_shm_layout
