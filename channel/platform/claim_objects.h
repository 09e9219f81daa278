// SPDX-License-Identifier: MIT
// The reader's claim objects on Windows: their names, and whether an existing one is this user's.
//
// The names come from the mapping's name, so that they fit in a kernel object name whatever the
// mapping's length: its namespace prefix (all up to the last '\', such as "Global\" or "Local\")
// kept, then "audio_shm_reader_" and the 64-bit FNV-1a hash of the whole mapping name (its UTF-16
// code units, low byte first) in 16 lower-case hex digits; the presence event adds "_present".
#pragma once

#include "shm_platform.h"

#include <string>

namespace shm_platform {

struct ClaimNames {
    std::basic_string<audio_shm_char> mutex;    // owned by the reader that holds the channel
    std::basic_string<audio_shm_char> presence; // an event, open while that reader holds it
};

// False when `mapping_name` is empty or its namespace prefix leaves no room for the rest.
bool claim_names(const audio_shm_char *mapping_name, ClaimNames *out);

// True when the kernel object `object` is owned by this process's user, or by the owner its
// token gives new objects (an elevated administrator's: the Administrators group), or records no
// owner (Wine): one that another user made first is not a reader's claim.
bool made_by_this_user(Handle object);

} // namespace shm_platform
