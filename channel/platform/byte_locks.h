// SPDX-License-Identifier: MIT
// The kernel marks on POSIX: an open-file-description write lock (F_OFD_SETLK) on exactly one
// byte of an object. What else may hold a lock over that byte (a read lock, which a read-only
// descriptor can take; a classic process-associated lock; a lock over a wider range, such as a
// producer's lockf over its whole mapping) is told apart from a mark, so that nobody who cannot
// make a mark can pass for one.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace shm_platform {

// A lock that some other open of the object holds over a byte, as F_OFD_GETLK reports it.
struct LockFound {
    bool known = false; // false: a lock kept coming and going, and none was seen
    bool write = false; // a write lock (else a read lock)
    pid_t pid = 0;      // -1: an open-file-description lock; else the owner of a classic lock
    uint64_t start = 0;
    uint64_t length = 0; // 0: to the end of the object, whatever its size
};

enum class ByteLock {
    taken,   // this descriptor now holds the mark
    free,    // nothing holds the byte (only from find_byte_mark)
    mark,    // another open holds the mark: an OFD write lock on exactly this byte
    foreign, // another kind of lock covers the byte (`*found` says which), or none could be told
    failed,  // the system refused (no OFD locks, no lock records left, a bad descriptor)
};

// Takes the mark on `byte` of `fd` without waiting, or tells what keeps it. `found` may be null.
ByteLock take_byte_mark(int fd, off_t byte, LockFound *found);
// Lets go of this descriptor's mark on `byte`.
void release_byte_mark(int fd, off_t byte);
// What holds `byte` for others than `fd`'s own description, without taking anything: free,
// mark, foreign (with `*found`), or failed when the system cannot tell.
ByteLock find_byte_mark(int fd, off_t byte, LockFound *found);

// A descriptor of its own, opened for writing, of the object that `fd` leads to (a write lock
// needs one); -1 when the object may not be opened so. No name is looked up again.
int reopen_for_writing(int fd);

// The byte of a channel's lock object on which a reader claims the channel while a foreign lock
// keeps byte 1 of its mapping: 16 + the mapping object's inode number (mod 2^62), one byte per
// mapping object, so that channels that share one lock object keep their claims apart. -1 when
// the object's inode cannot be had.
off_t lock_object_claim_byte(int mapping_fd);

// "read lock of an open file description on bytes 1..end", for log lines.
std::string describe(const LockFound &found);

} // namespace shm_platform
