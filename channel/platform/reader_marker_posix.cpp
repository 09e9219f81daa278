// SPDX-License-Identifier: MIT
// The reader's marker on POSIX: an OFD write lock on byte 1 of the mapping's descriptor, or on the
// channel's own byte of the lock object while a foreign lock keeps the mapping's.
#include "reader_marker.h"

#include "byte_locks.h"

#include <unistd.h>

namespace shm_platform {

namespace {

constexpr off_t reader_byte = 1;

// Byte 1 of the mapping is kept by a foreign lock: the claim on the lock object, on the byte of
// this mapping (lock_object_claim_byte: channels that share the lock object claim on bytes of
// their own) and on a descriptor of its own opened for writing. Held, taken by another reader who
// claimed there, or foreign when the lock object's byte is kept too (only its own user can do
// that) or will not open for writing.
ClaimResult claim_on_lock_object(const Mapping &mapping, Handle lock, ReaderMarker *marker) {
    const off_t byte = lock_object_claim_byte(mapping.handle.native());
    const int fd = lock != nullptr && byte >= 0 ? reopen_for_writing(lock.native()) : -1;
    if (fd < 0) {
        return ClaimResult::foreign;
    }
    LockFound found;
    const ByteLock on_lock = take_byte_mark(fd, byte, &found);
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

// Whether another reader holds this channel on its lock object (it claimed there while a foreign
// lock kept the mapping's byte). A mark on the byte of another channel that shares the lock
// object does not count.
bool claimed_on_lock_object(const Mapping &mapping, Handle lock) {
    const off_t byte = lock_object_claim_byte(mapping.handle.native());
    return lock != nullptr && byte >= 0 &&
           find_byte_mark(lock.native(), byte, nullptr) == ByteLock::mark;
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
        if (claimed_on_lock_object(mapping, lock)) {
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
        return claim_on_lock_object(mapping, lock, marker);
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
