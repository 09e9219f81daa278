// SPDX-License-Identifier: MIT
// One-byte marks as OFD write locks, and what else a record lock over the byte can be.
#include "byte_locks.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace shm_platform {
namespace {

struct flock range_of(short type, off_t byte) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    fl.l_pid = 0; // required of OFD locks
    return fl;
}

// Only a write lock of an open file description on exactly this byte is a mark: a read lock
// needs no write access, and a classic or wider lock is not how any reader or producer of
// ours marks a channel.
bool is_mark(const struct flock &fl, off_t byte) {
    return fl.l_type == F_WRLCK && fl.l_pid == -1 && fl.l_start == byte && fl.l_len == 1;
}

LockFound found_of(const struct flock &fl) {
    LockFound found;
    found.known = true;
    found.write = fl.l_type == F_WRLCK;
    found.pid = fl.l_pid;
    found.start = static_cast<uint64_t>(fl.l_start);
    found.length = static_cast<uint64_t>(fl.l_len);
    return found;
}

void set(LockFound *out, const LockFound &value) {
    if (out != nullptr) {
        *out = value;
    }
}

} // namespace

ByteLock find_byte_mark(int fd, off_t byte, LockFound *found) {
    struct flock fl = range_of(F_WRLCK, byte);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        return ByteLock::failed;
    }
    if (fl.l_type == F_UNLCK) {
        return ByteLock::free;
    }
    set(found, found_of(fl));
    return is_mark(fl, byte) ? ByteLock::mark : ByteLock::foreign;
}

ByteLock take_byte_mark(int fd, off_t byte, LockFound *found) {
    // A holder may let go between the attempt and the look: try again a few times, then call
    // it foreign (nothing that could be told was a mark).
    for (int attempt = 0; attempt < 4; ++attempt) {
        struct flock fl = range_of(F_WRLCK, byte);
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) {
            return ByteLock::taken;
        }
        if (errno != EAGAIN && errno != EACCES) {
            return ByteLock::failed;
        }
        const ByteLock holder = find_byte_mark(fd, byte, found);
        if (holder != ByteLock::free) {
            return holder;
        }
    }
    set(found, LockFound{});
    return ByteLock::foreign;
}

void release_byte_mark(int fd, off_t byte) {
    struct flock fl = range_of(F_UNLCK, byte);
    fcntl(fd, F_OFD_SETLK, &fl);
}

int reopen_for_writing(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

off_t lock_object_claim_byte(int mapping_fd) {
    struct stat st {};
    if (fstat(mapping_fd, &st) != 0) {
        return -1;
    }
    // Past the marks' own bytes (0 to 2), and below the largest offset a lock may start at.
    constexpr uint64_t first = 16;
    constexpr uint64_t span = uint64_t{1} << 62;
    return static_cast<off_t>(first + static_cast<uint64_t>(st.st_ino) % span);
}

std::string describe(const LockFound &found) {
    if (!found.known) {
        return "a lock that came and went on every look";
    }
    std::string text = found.write ? "write lock" : "read lock";
    text += found.pid == -1 ? " of an open file description"
                            : " of process " + std::to_string(found.pid);
    text += " on bytes " + std::to_string(found.start) + "..";
    text += found.length == 0 ? std::string("end") : std::to_string(found.start + found.length - 1);
    return text;
}

} // namespace shm_platform
