// SPDX-License-Identifier: MIT
// Open-file-description locks on the mapping: byte 0 the producer's, byte 1 the reader's.
#include "producer_marks.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

namespace shm_platform {
namespace {

constexpr off_t producer_byte = 0;
constexpr off_t reader_byte = 1;

int fd_of(Handle h) {
    return h.native();
}

struct flock lock_on(off_t byte, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    fl.l_pid = 0; // required of OFD locks
    return fl;
}

} // namespace

bool take_producer_mark_on(int fd) {
    struct flock fl = lock_on(producer_byte, F_WRLCK);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

MarkResult take_producer_mark(const Mapping &mapping) {
    if (mapping.handle == nullptr) {
        return MarkResult::failed;
    }
    if (take_producer_mark_on(fd_of(mapping.handle))) {
        return MarkResult::won;
    }
    return errno == EAGAIN || errno == EACCES ? MarkResult::held : MarkResult::failed;
}

ReaderMark reader_mark(const Mapping &mapping, const audio_shm_char *) {
    if (mapping.handle == nullptr) {
        return ReaderMark::unknown;
    }
    struct flock fl = lock_on(reader_byte, F_WRLCK);
    if (fcntl(fd_of(mapping.handle), F_OFD_GETLK, &fl) != 0) {
        return ReaderMark::unknown;
    }
    return fl.l_type == F_UNLCK ? ReaderMark::none : ReaderMark::held;
}

ReaderMark write_mark_on(Handle handle, unsigned byte) {
    struct flock fl = lock_on(static_cast<off_t>(byte), F_RDLCK);
    if (handle == nullptr || fcntl(fd_of(handle), F_OFD_GETLK, &fl) != 0) {
        return ReaderMark::unknown;
    }
    return fl.l_type == F_UNLCK ? ReaderMark::none : ReaderMark::held;
}

bool lock_identity(Handle lock, ObjectId *out) {
    struct stat st {};
    if (lock == nullptr || out == nullptr || fstat(fd_of(lock), &st) != 0) {
        return false;
    }
    *out = ObjectId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

} // namespace shm_platform
