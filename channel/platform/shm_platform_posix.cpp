// SPDX-License-Identifier: MIT
// POSIX shared memory and flock: the mapping NAME is the shared-memory object "/NAME", the lock
// LOCK is the object "/LOCK", held with flock(LOCK_EX) on a descriptor of it.
#include "shm_platform.h"

#include "producer_marks.h"

#include <utf8cpp/utf8.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace shm_platform {

namespace {
constexpr size_t max_name_bytes = 255; // NAME_MAX of the shared-memory file system
} // namespace

// A lock name of more units cannot have a UTF-8 form of 255 bytes or less.
const size_t max_lock_name_units = max_name_bytes;

namespace {

// "/" + the UTF-8 form of `name`, or an empty string when `name` cannot select an object of the
// shared-memory namespace: empty, not valid UTF-16, too long, holding '/', or "." / "..".
std::string object_name(const audio_shm_char *name) {
    if (name == nullptr || name[0] == 0) {
        return {};
    }
    size_t units = 0;
    while (name[units] != 0) {
        if (++units > max_name_bytes) {
            return {};
        }
    }
    std::string utf8;
    try {
        utf8::utf16to8(name, name + units, std::back_inserter(utf8));
    } catch (const utf8::exception &) {
        return {};
    }
    if (utf8.size() > max_name_bytes || utf8.find('/') != std::string::npos || utf8 == "." ||
        utf8 == "..") {
        return {};
    }
    return "/" + utf8;
}

// Where shm_open keeps its objects, as files named like the objects.
const std::string shm_dir = "/dev/shm";

// A fresh name for an object under construction, unused by any channel: channel names come from
// users, and this one starts with a dot and carries the process id and a counter.
std::string private_name() {
    static std::atomic<unsigned> counter{0};
    return "/.audio_shm_new_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

Handle to_handle(int fd) {
    return Handle(fd);
}
int to_fd(Handle h) {
    return h.native();
}

OpenFailure failure_of(int error) {
    switch (error) {
    case ENOENT:
        return OpenFailure::not_found;
    case ENXIO:  // a socket, or a FIFO that cannot be opened without waiting
    case EISDIR: // a directory
    case ELOOP:  // a symbolic link (shm_open does not follow them)
        return OpenFailure::not_regular;
    case EACCES:
    case EPERM:
        return OpenFailure::foreign;
    default:
        return OpenFailure::failed;
    }
}

void set(OpenFailure *why, OpenFailure value) {
    if (why != nullptr) {
        *why = value;
    }
}

// Opens the object `name` for the reader, never waiting (a FIFO would block a plain open until
// a writer comes), and keeps it only when it is a shared-memory object of the reader's own user
// that no other user may write: another user could otherwise create the names first and feed,
// or lock out, this user's sources.
int open_object(const audio_shm_char *name, int flags, struct stat *st, OpenFailure *why) {
    const std::string object = object_name(name);
    if (object.empty()) {
        set(why, OpenFailure::not_found);
        return -1;
    }
    const int fd = shm_open(object.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        set(why, failure_of(errno));
        return -1;
    }
    OpenFailure failure = OpenFailure::none;
    if (fstat(fd, st) != 0) {
        failure = OpenFailure::failed;
    } else if (!S_ISREG(st->st_mode)) {
        failure = OpenFailure::not_regular;
    } else if (st->st_uid != geteuid() || (st->st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        failure = OpenFailure::foreign;
    }
    if (failure != OpenFailure::none) {
        close(fd);
        set(why, failure);
        return -1;
    }
    return fd;
}

bool map_whole(int fd, size_t size, Mapping *out) {
    if (size == 0) {
        return false;
    }
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        return false;
    }
    out->handle = to_handle(fd);
    out->view = view;
    out->size = size;
    return true;
}

bool map_whole(int fd, Mapping *out) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        return false;
    }
    return map_whole(fd, static_cast<size_t>(st.st_size), out);
}

bool in_mapping(const Mapping &mapping, size_t offset, size_t size) {
    return mapping.handle != nullptr && offset <= mapping.size && size <= mapping.size - offset;
}

} // namespace

bool open_mapping(const audio_shm_char *name, Mapping *out, OpenFailure *why) {
    set(why, OpenFailure::none);
    if (out == nullptr) {
        set(why, OpenFailure::failed);
        return false;
    }
    struct stat st {};
    const int fd = open_object(name, O_RDWR, &st, why);
    if (fd < 0) {
        return false;
    }
    if (st.st_size <= 0 || !map_whole(fd, static_cast<size_t>(st.st_size), out)) {
        close(fd);
        set(why, OpenFailure::failed);
        return false;
    }
    return true;
}

void close_mapping(Mapping *mapping) {
    if (mapping == nullptr) {
        return;
    }
    if (mapping->view != nullptr) {
        munmap(mapping->view, mapping->size);
    }
    if (mapping->handle != nullptr) {
        close(to_fd(mapping->handle));
    }
    *mapping = Mapping{};
}

Handle open_lock(const audio_shm_char *name, OpenFailure *why) {
    set(why, OpenFailure::none);
    struct stat st {};
    const int fd = open_object(name, O_RDONLY, &st, why);
    if (fd < 0) {
        return nullptr;
    }
    // flock needs nothing but a descriptor, and reading is enough to get one: a lock that
    // anyone else may open lets them hold it and silence the channel.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        set(why, OpenFailure::lock_not_private);
        return nullptr;
    }
    return to_handle(fd);
}

LockResult take_lock(Handle lock) {
    if (lock == nullptr) {
        return LockResult::failed;
    }
    int rc;
    do {
        rc = flock(to_fd(lock), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? LockResult::acquired : LockResult::failed;
}

LockResult take_lock_within(Handle lock, unsigned timeout_ms, ShouldStop should_stop,
                            void *context) {
    if (lock == nullptr) {
        return LockResult::failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (flock(to_fd(lock), LOCK_EX | LOCK_NB) == 0) {
            return LockResult::acquired;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return LockResult::failed;
        }
        if ((should_stop != nullptr && should_stop(context) != 0) ||
            std::chrono::steady_clock::now() >= deadline) {
            return LockResult::failed;
        }
        // A producer holds the lock for one write, a few microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void release_lock(Handle lock) {
    if (lock != nullptr) {
        flock(to_fd(lock), LOCK_UN);
    }
}

namespace {

// Moves `size` bytes between `buffer` and the object at `offset` with pread or pwrite, going on
// after short transfers; false when the object ends first or the call fails.
template <typename Transfer, typename Byte>
bool transfer_all(const Mapping &mapping, size_t offset, Byte *buffer, size_t size,
                  Transfer transfer) {
    if (!in_mapping(mapping, offset, size)) {
        return false;
    }
    while (size > 0) {
        const ssize_t n = transfer(to_fd(mapping.handle), buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false; // the object has shrunk below what is asked
        }
        buffer += n;
        offset += static_cast<size_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool read_at(const Mapping &mapping, size_t offset, void *dst, size_t size) {
    return transfer_all(mapping, offset, static_cast<unsigned char *>(dst), size, pread);
}

bool write_at(const Mapping &mapping, size_t offset, const void *src, size_t size) {
    return transfer_all(mapping, offset, static_cast<const unsigned char *>(src), size, pwrite);
}

void close_lock(Handle lock) {
    if (lock != nullptr) {
        close(to_fd(lock));
    }
}

// The producer's mark on a descriptor (producer_marks_posix.cpp).
bool take_producer_mark_on(int fd);

namespace {

CreateResult create_mapping_as(const audio_shm_char *name, size_t size, const void *head,
                               size_t head_size, bool marked, Mapping *out) {
    const std::string object = object_name(name);
    if (object.empty()) {
        return CreateResult::invalid_name;
    }
    if (out == nullptr || size == 0 || head_size > size || (head == nullptr && head_size != 0)) {
        return CreateResult::failed;
    }
    // Built under a private name, then linked to its own name in one step: shm_open(O_CREAT)
    // would show the object before it is sized and its head written.
    std::string building;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        building = private_name();
        fd = shm_open(building.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return CreateResult::failed;
        }
    }
    if (fd < 0) {
        return CreateResult::failed;
    }
    CreateResult result = CreateResult::failed;
    Mapping made;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0 && map_whole(fd, &made)) {
        if (head_size != 0) {
            std::memcpy(made.view, head, head_size);
        }
        if (marked && !take_producer_mark_on(fd)) {
            result = CreateResult::failed;
        } else if (link((shm_dir + building).c_str(), (shm_dir + object).c_str()) == 0) {
            result = CreateResult::created;
        } else {
            result = errno == EEXIST ? CreateResult::name_in_use : CreateResult::failed;
        }
    }
    shm_unlink(building.c_str());
    if (result == CreateResult::created) {
        *out = made;
    } else if (made.view != nullptr) {
        close_mapping(&made);
    } else {
        close(fd);
    }
    return result;
}

} // namespace

CreateResult create_mapping(const audio_shm_char *name, size_t size, const void *head,
                            size_t head_size, Mapping *out) {
    return create_mapping_as(name, size, head, head_size, false, out);
}

CreateResult create_marked_mapping(const audio_shm_char *name, size_t size, const void *head,
                                   size_t head_size, Mapping *out) {
    return create_mapping_as(name, size, head, head_size, true, out);
}

CreateResult create_mapping(const audio_shm_char *name, size_t size, Mapping *out) {
    return create_mapping(name, size, nullptr, 0, out);
}

CreateResult create_lock(const audio_shm_char *name, Handle *out) {
    const std::string object = object_name(name);
    if (object.empty()) {
        return CreateResult::invalid_name;
    }
    if (out == nullptr) {
        return CreateResult::failed;
    }
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? CreateResult::name_in_use : CreateResult::failed;
    }
    *out = to_handle(fd);
    return CreateResult::created;
}

void remove_mapping_name(const audio_shm_char *name) {
    const std::string object = object_name(name);
    if (!object.empty()) {
        shm_unlink(object.c_str());
    }
}

void remove_lock_name(const audio_shm_char *name) {
    remove_mapping_name(name);
}

bool mapping_identity(const Mapping &mapping, ObjectId *out) {
    struct stat st {};
    if (mapping.handle == nullptr || out == nullptr || fstat(to_fd(mapping.handle), &st) != 0) {
        return false;
    }
    *out = ObjectId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool named_identity(const audio_shm_char *name, ObjectId *out) {
    const std::string object = object_name(name);
    if (object.empty() || out == nullptr) {
        return false;
    }
    // Non-blocking: the name may lead to anything, a FIFO included.
    const int fd = shm_open(object.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    close(fd);
    if (known) {
        *out = ObjectId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    return known;
}

} // namespace shm_platform
