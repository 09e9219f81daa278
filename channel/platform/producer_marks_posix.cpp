// SPDX-License-Identifier: MIT
// Open-file-description locks on the mapping: byte 0 the producer's, byte 1 the reader's.
#include "producer_marks.h"

#include "byte_locks.h"

#include <cstdint>
#include <fcntl.h>
#include <string>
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
    // The same object reopened for writing (a write lock needs it): no name is looked up again.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_of(lock));
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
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

ReaderMark reader_mark(const Mapping &mapping, const audio_shm_char *) {
    if (mapping.handle == nullptr) {
        return ReaderMark::unknown;
    }
    switch (find_byte_mark(fd_of(mapping.handle), reader_byte, nullptr)) {
    case ByteLock::free:
        return ReaderMark::none;
    case ByteLock::mark:
        return ReaderMark::held;
    default:
        return ReaderMark::unknown; // a foreign lock: a reader may read unclaimed, or none
    }
}

ReaderMark named_reader_mark(const audio_shm_char *name) {
    Mapping mapping;
    if (!open_mapping(name, &mapping)) {
        return ReaderMark::unknown;
    }
    const ReaderMark mark = reader_mark(mapping, name);
    close_mapping(&mapping);
    return mark;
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
