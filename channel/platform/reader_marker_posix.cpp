// SPDX-License-Identifier: MIT
// The reader's marker on POSIX: an OFD write lock on byte 1 of the mapping's descriptor, or of
// the lock object's while a foreign lock keeps the mapping's.
#include "reader_marker.h"

#include "byte_locks.h"

#include <unistd.h>

namespace shm_platform {

namespace {

constexpr off_t reader_byte = 1;

// Byte 1 of the mapping is kept by a foreign lock: the claim on byte 1 of the lock object, on a
// descriptor of its own opened for writing. Held, taken by another reader who claimed there,
// or foreign when the lock object is kept too (only its own user can do that) or will not
// open for writing.
ClaimResult claim_on_lock_object(Handle lock, ReaderMarker *marker) {
    const int fd = lock != nullptr ? reopen_for_writing(lock.native()) : -1;
    if (fd < 0) {
        return ClaimResult::foreign;
    }
    LockFound found;
    const ByteLock on_lock = take_byte_mark(fd, reader_byte, &found);
    if (on_lock == ByteLock::taken) {
        marker->handle = Handle(fd);
        marker->held = true;
        return ClaimResult::held;
    }
    close(fd);
    if (on_lock == ByteLock::mark) {
        return ClaimResult::taken;
    }
    if (on_lock == ByteLock::foreign) {
        marker->blocker += "; on the lock object: " + describe(found);
    }
    return ClaimResult::foreign;
}

} // namespace

ClaimResult claim_reader(const Mapping &mapping, Handle lock, const audio_shm_char *,
                         ReaderMarker *marker) {
    if (marker == nullptr || mapping.handle == nullptr) {
        return ClaimResult::unmarked;
    }
    if (marker->held) {
        return ClaimResult::held;
    }
    if (marker->unmarked) {
        return ClaimResult::unmarked;
    }
    const int fd = mapping.handle.native();
    LockFound found;
    switch (take_byte_mark(fd, reader_byte, &found)) {
    case ByteLock::taken:
        // A reader that claimed on the lock object while a foreign lock kept this byte may hold
        // the channel still.
        if (lock != nullptr &&
            find_byte_mark(lock.native(), reader_byte, nullptr) == ByteLock::mark) {
            release_byte_mark(fd, reader_byte);
            return ClaimResult::taken;
        }
        marker->held = true;
        return ClaimResult::held;
    case ByteLock::mark:
        return ClaimResult::taken;
    case ByteLock::foreign:
        // Not another reader's claim: a read lock, a classic lock or one over more bytes, which
        // someone who cannot write the channel (or its producer) may hold.
        marker->blocker = describe(found);
        return claim_on_lock_object(lock, marker);
    default:
        // No OFD locks on this kernel, no lock records left: no marker, the channel read unclaimed.
        marker->unmarked = true;
        return ClaimResult::unmarked;
    }
}

void release_reader(const Mapping &mapping, ReaderMarker *marker) {
    if (marker == nullptr || !marker->held) {
        return;
    }
    if (marker->handle != nullptr) {
        close(marker->handle.native()); // its lock goes with its only descriptor
        marker->handle = nullptr;
    } else if (mapping.handle != nullptr) {
        release_byte_mark(mapping.handle.native(), reader_byte);
    }
    marker->held = false;
}

void close_reader(const Mapping &mapping, ReaderMarker *marker) {
    // Closing the descriptor ends the lock too; letting go first says so plainly.
    release_reader(mapping, marker);
}

} // namespace shm_platform
