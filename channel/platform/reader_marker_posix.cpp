// SPDX-License-Identifier: MIT
// The reader's marker on POSIX: an OFD write lock on byte 1 of the mapping's descriptor.
#include "reader_marker.h"

#include "byte_locks.h"

namespace shm_platform {

namespace {

constexpr off_t reader_byte = 1;

int fd_of(const Mapping &mapping) {
    return mapping.handle.native();
}

} // namespace

ClaimResult claim_reader(const Mapping &mapping, const audio_shm_char *, ReaderMarker *marker) {
    if (marker == nullptr || mapping.handle == nullptr) {
        return ClaimResult::unmarked;
    }
    if (marker->held) {
        return ClaimResult::held;
    }
    if (marker->unmarked) {
        return ClaimResult::unmarked;
    }
    LockFound found;
    switch (take_byte_mark(fd_of(mapping), reader_byte, &found)) {
    case ByteLock::taken:
        marker->held = true;
        return ClaimResult::held;
    case ByteLock::mark:
        return ClaimResult::taken;
    case ByteLock::foreign:
        // Not another reader's claim: a read lock, a classic lock or one over more bytes, which
        // someone who cannot write the channel (or its producer) may hold. Asked again later.
        marker->blocker = describe(found);
        return ClaimResult::foreign;
    default:
        // No OFD locks on this kernel, no lock records left: no marker, read as before.
        marker->unmarked = true;
        return ClaimResult::unmarked;
    }
}

void release_reader(const Mapping &mapping, ReaderMarker *marker) {
    if (marker != nullptr && marker->held && mapping.handle != nullptr) {
        release_byte_mark(fd_of(mapping), reader_byte);
        marker->held = false;
    }
}

void close_reader(const Mapping &mapping, ReaderMarker *marker) {
    // Closing the descriptor ends the lock too; letting go first says so plainly.
    release_reader(mapping, marker);
}

} // namespace shm_platform
