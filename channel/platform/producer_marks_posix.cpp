// SPDX-License-Identifier: MIT
// Open-file-description locks on the mapping: byte 0 the producer's, byte 1 the reader's.
#include "producer_marks.h"

#include "byte_locks.h"

#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shm_platform {
namespace {

constexpr off_t producer_byte = 0;
constexpr off_t reader_byte = 1;

int fd_of(Handle h) {
    return h.native();
}

MarkResult mark_result(ByteLock lock) {
    switch (lock) {
    case ByteLock::taken:
        return MarkResult::won;
    case ByteLock::mark:
        return MarkResult::held;
    case ByteLock::foreign:
        return MarkResult::foreign;
    default:
        return MarkResult::failed;
    }
}

} // namespace

bool take_producer_mark_on(int fd) {
    return take_byte_mark(fd, producer_byte, nullptr) == ByteLock::taken;
}

MarkResult take_producer_mark(const Mapping &mapping) {
    if (mapping.handle == nullptr) {
        return MarkResult::failed;
    }
    return mark_result(take_byte_mark(fd_of(mapping.handle), producer_byte, nullptr));
}

MarkResult take_lock_object_mark(Handle lock, Handle *out) {
    if (lock == nullptr || out == nullptr) {
        return MarkResult::failed;
    }
    const int fd = reopen_for_writing(fd_of(lock));
    if (fd < 0) {
        return MarkResult::failed;
    }
    const MarkResult result = mark_result(take_byte_mark(fd, producer_byte, nullptr));
    if (result == MarkResult::won) {
        *out = Handle(fd);
    } else {
        close(fd);
    }
    return result;
}

ReaderMark reader_mark(const Mapping &mapping, Handle lock, const audio_shm_char *) {
    if (mapping.handle == nullptr) {
        return ReaderMark::unknown;
    }
    const ByteLock on_mapping = find_byte_mark(fd_of(mapping.handle), reader_byte, nullptr);
    if (on_mapping == ByteLock::mark) {
        return ReaderMark::held;
    }
    // A reader that claimed while a foreign lock kept byte 1 holds the channel's own byte of the
    // lock object (another channel that shares the lock object claims on a byte of its own).
    const off_t claim_byte = lock_object_claim_byte(fd_of(mapping.handle));
    const ByteLock on_lock = lock != nullptr && claim_byte >= 0
                                 ? find_byte_mark(fd_of(lock), claim_byte, nullptr)
                                 : ByteLock::failed;
    if (on_lock == ByteLock::mark) {
        return ReaderMark::held;
    }
    return on_mapping == ByteLock::free && on_lock == ByteLock::free ? ReaderMark::none
                                                                     : ReaderMark::unknown;
}

ReaderMark named_reader_mark(const audio_shm_char *) {
    return ReaderMark::unknown; // the marks are on descriptors of a channel that opens
}

ReaderMark write_mark_on(Handle handle, unsigned byte) {
    if (handle == nullptr) {
        return ReaderMark::unknown;
    }
    // Only a mark counts; a foreign lock over the byte may hide one, so it tells nothing.
    switch (find_byte_mark(fd_of(handle), static_cast<off_t>(byte), nullptr)) {
    case ByteLock::mark:
        return ReaderMark::held;
    case ByteLock::free:
        return ReaderMark::none;
    default:
        return ReaderMark::unknown;
    }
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
