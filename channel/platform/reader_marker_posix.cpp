// SPDX-License-Identifier: MIT
// The reader's marker on POSIX: an OFD write lock on byte 1 of the mapping's descriptor.
#include "reader_marker.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>

namespace shm_platform {

namespace {

constexpr off_t reader_byte = 1;

int fd_of(const Mapping &mapping) {
    return mapping.handle.native();
}

int set_lock(const Mapping &mapping, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = reader_byte;
    range.l_len = 1;
    range.l_pid = 0; // required by F_OFD_SETLK
    return fcntl(fd_of(mapping), F_OFD_SETLK, &range);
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
    if (set_lock(mapping, F_WRLCK) == 0) {
        marker->held = true;
        return ClaimResult::held;
    }
    // EAGAIN/EACCES: another description holds the byte. Anything else (no OFD locks on this
    // kernel, no lock records left): no marker, the channel is read as before.
    if (errno == EAGAIN || errno == EACCES) {
        return ClaimResult::taken;
    }
    marker->unmarked = true;
    return ClaimResult::unmarked;
}

void release_reader(const Mapping &mapping, ReaderMarker *marker) {
    if (marker != nullptr && marker->held && mapping.handle != nullptr) {
        set_lock(mapping, F_UNLCK);
        marker->held = false;
    }
}

void close_reader(const Mapping &mapping, ReaderMarker *marker) {
    // Closing the descriptor ends the lock too; letting go first says so plainly.
    release_reader(mapping, marker);
}

} // namespace shm_platform
