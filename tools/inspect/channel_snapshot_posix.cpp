// SPDX-License-Identifier: GPL-2.0-or-later
#include "channel_snapshot.h"

#include "audio_shm.h"
#include "channel_name.h"
#include "lock_name_units.h"
#include "mono_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace inspect {
namespace {

constexpr size_t max_copy = 64 * 1024; // header plus any lock name a header can hold

// The lock name in `bytes` as UTF-8, when a zero unit ends it inside them.
bool lock_name_of(const std::vector<uint8_t> &bytes, std::string *out) {
    std::u16string units;
    if (bytes.size() <= AUDIO_SHM_LOCK_NAME_OFFSET ||
        !audio_shm_layout::decode_lock_name(bytes.data() + AUDIO_SHM_LOCK_NAME_OFFSET,
                                            bytes.size() - AUDIO_SHM_LOCK_NAME_OFFSET, &units)) {
        return false;
    }
    *out = tools::to_utf8(units.data(), units.size());
    return true;
}

// Takes flock on the lock object without waiting long: a producer holds it only for a write.
bool try_lock(int fd) {
    const uint64_t give_up = tools::mono_now_ns() + 200000000u;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || tools::mono_now_ns() > give_up) {
            return false;
        }
        usleep(1000);
    }
    return true;
}

// Opens a shared-memory object without waiting (a FIFO under the name would block a plain
// open) and keeps it only when it is one.
int open_regular(const std::string &name, std::string *error) {
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno == ENOENT ? "no such channel" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = audio_shm_open_error_text(AUDIO_SHM_OPEN_NOT_REGULAR);
        close(fd);
        return -1;
    }
    return fd;
}

// The first `size` bytes of the object, or fewer when it has shrunk meanwhile. Read through
// the descriptor: a mapped page that the producer truncated away would raise SIGBUS.
std::vector<uint8_t> read_start(int fd, size_t size) {
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The byte of the lock object on which a reader claims the channel whose mapping is `fd` while a
// foreign lock keeps the mapping's byte 1, as the channel format gives it: 16 + the mapping
// object's inode number (mod 2^62). -1 when it cannot be told.
off_t lock_object_claim_byte(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    return static_cast<off_t>(16 + static_cast<uint64_t>(st.st_ino) % (uint64_t{1} << 62));
}

// Whether another open of the object holds a mark on `byte`: an OFD write lock on exactly that
// byte (F_OFD_GETLK reports its l_pid as -1). Only tests, never takes it.
Mark mark_on(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        return Mark::unknown;
    }
    if (fl.l_type == F_UNLCK) {
        return Mark::none;
    }
    const bool mark = fl.l_type == F_WRLCK && fl.l_pid == -1 && fl.l_start == byte && fl.l_len == 1;
    return mark ? Mark::held : Mark::foreign;
}

} // namespace

bool ChannelView::open(const std::string &name, std::string *error) {
    const std::string problem = tools::channel_name_problem(name);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    fd_ = open_regular(name, error);
    if (fd_ < 0) {
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    return true;
}

ChannelView::~ChannelView() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

Snapshot ChannelView::take() const {
    Snapshot s;
    s.mapping_size = size_;
    s.producer = mark_on(fd_, 0);
    s.reader = mark_on(fd_, 1);
    const size_t count = std::min(size_, max_copy);
    s.bytes = read_start(fd_, count);
    std::string lock;
    if (!lock_name_of(s.bytes, &lock) || !tools::channel_name_problem(lock).empty()) {
        return s;
    }
    std::string ignored;
    const int lock_fd = open_regular(lock, &ignored);
    if (lock_fd < 0) {
        return s;
    }
    s.lock_opened = true;
    // A producer or a reader that took its mark while a foreign lock kept the mapping's byte
    // holds it on the lock object: the producer on byte 0, the reader on the channel's own byte
    // (channels may share a lock object).
    for (auto [mark, byte] :
         {std::pair<Mark *, off_t>{&s.producer, 0}, {&s.reader, lock_object_claim_byte(fd_)}}) {
        if (*mark != Mark::held && byte >= 0 && mark_on(lock_fd, byte) == Mark::held) {
            *mark = Mark::held;
        }
    }
    if (try_lock(lock_fd)) {
        s.bytes = read_start(fd_, count); // a consistent copy, no write half done
        s.under_lock = true;
        flock(lock_fd, LOCK_UN);
    }
    close(lock_fd);
    return s;
}

} // namespace inspect
