#include "channel_snapshot.h"

#include "audio_shm.h"
#include "channel_name.h"
#include "mono_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inspect {
namespace {

constexpr size_t max_copy = 64 * 1024; // header plus any lock name a header can hold

// The lock name in `bytes` as UTF-8, when a zero unit ends it inside them.
bool lock_name_of(const std::vector<uint8_t> &bytes, std::string *out) {
    std::u16string units;
    for (size_t at = AUDIO_SHM_LOCK_NAME_OFFSET; at + 1 < bytes.size(); at += 2) {
        const auto unit = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
        if (unit == 0) {
            *out = tools::to_utf8(units.data(), units.size());
            return true;
        }
        units.push_back(unit);
    }
    return false;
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

} // namespace

bool ChannelView::open(const std::string &name, std::string *error) {
    const std::string problem = tools::channel_name_problem(name);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    fd_ = shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd_ < 0) {
        *error = errno == ENOENT ? "no such channel" : std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) {
        return true; // an empty object cannot be mapped; the report says it is too small
    }
    void *view = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) {
        *error = std::strerror(errno);
        return false;
    }
    view_ = static_cast<const uint8_t *>(view);
    return true;
}

ChannelView::~ChannelView() {
    if (view_ != nullptr) {
        munmap(const_cast<uint8_t *>(view_), size_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

Snapshot ChannelView::take() const {
    Snapshot s;
    s.mapping_size = size_;
    const size_t count = std::min(size_, max_copy);
    s.bytes.assign(view_, view_ + count);
    std::string lock;
    if (!lock_name_of(s.bytes, &lock) || !tools::channel_name_problem(lock).empty()) {
        return s;
    }
    const int lock_fd = shm_open(("/" + lock).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (lock_fd < 0) {
        return s;
    }
    s.lock_opened = true;
    if (try_lock(lock_fd)) {
        s.bytes.assign(view_, view_ + count); // a consistent copy, no write half done
        s.under_lock = true;
        flock(lock_fd, LOCK_UN);
    }
    close(lock_fd);
    return s;
}

} // namespace inspect
