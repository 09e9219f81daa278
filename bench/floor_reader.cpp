// SPDX-License-Identifier: GPL-2.0-or-later
#include "floor_reader.h"

#include "obs_host.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace bench {

// header_ is obtained from the feeder's producer and read on every copying poll, so the feeder
// must outlive this reader.
FloorReader::FloorReader(Feeder &feeder, Way way)
    : way_(way), header_(audio_shm_producer_header(feeder.producer())),
      buffer_(audio_shm_producer_max_block(feeder.producer())) {
    // A failed open leaves a negative descriptor, which makes ok() false and every poll() return
    // at once. Read-only access is enough for flock.
    lock_fd_ = shm_open(("/" + feeder.lock_name()).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (way_ == Way::safe) {
        // Opened for writing as well, since take_safe() stores the new read_index through it.
        object_fd_ = shm_open(("/" + feeder.name()).c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    // Started last, because poll() uses the descriptors and the buffer set up above.
    loop_ = std::make_unique<SleepLoops>(1, [this] { poll(); });
}

FloorReader::~FloorReader() {
    // The loop has to go before the descriptors are closed, as poll() locks and reads through
    // them.
    loop_.reset();
    for (int fd : {lock_fd_, object_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::vector<double> FloorReader::take_samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the vector out leaves samples_ empty, so the next call returns only newer timings.
    return std::move(samples_);
}

void FloorReader::poll() {
    if (!ok()) {
        return;
    }
    // The measured span covers the wait for the lock, the transfer and the unlock. mutex_ is taken
    // after the clock is read again, so it costs the figure nothing, and polls that took no block
    // leave no sample.
    const uint64_t start = now_ns();
    const bool took = way_ == Way::copy ? take_copy() : take_safe();
    const uint64_t spent = now_ns() - start;
    if (took) {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(static_cast<double>(spent));
    }
}

bool FloorReader::take_copy() {
    flock(lock_fd_, LOCK_EX);
    const uint32_t r = header_->read_index % AUDIO_SHM_SLOTS;
    const uint32_t w = header_->write_index % AUDIO_SHM_SLOTS;
    // Adding the slot count first keeps the unsigned difference from wrapping: with N slots, r = N
    // - 1 and w = 1 give 2, so a block is ready. A distance of 1 is left for a later poll.
    const bool ready = (w + AUDIO_SHM_SLOTS - r) % AUDIO_SHM_SLOTS >= 2;
    if (ready) {
        const auto *view = reinterpret_cast<const unsigned char *>(header_);
        std::memcpy(buffer_.data(), view + header_->data_offset[r], header_->data_size[r]);
        // Moved on only after the copy and still under the lock, so the slot is not handed back
        // while it is being read.
        header_->read_index = (r + 1) % AUDIO_SHM_SLOTS;
    }
    flock(lock_fd_, LOCK_UN);
    return ready;
}

bool FloorReader::take_safe() {
    flock(lock_fd_, LOCK_EX);
    audio_shm_header header;
    // A failed or short read counts as nothing ready, so a partial header is never used.
    bool ready = pread(object_fd_, &header, sizeof header, 0) == sizeof header;
    if (ready) {
        const uint32_t r = header.read_index % AUDIO_SHM_SLOTS;
        const uint32_t w = header.write_index % AUDIO_SHM_SLOTS;
        ready = (w + AUDIO_SHM_SLOTS - r) % AUDIO_SHM_SLOTS >= 2;
        if (ready) {
            const uint32_t size = header.data_size[r];
            const uint32_t next = (r + 1) % AUDIO_SHM_SLOTS;
            // The order matters: read_index is written only once the whole block has arrived, so a
            // short read leaves the block unconsumed.
            ready = pread(object_fd_, buffer_.data(), size, header.data_offset[r]) ==
                        static_cast<ssize_t>(size) &&
                    pwrite(object_fd_, &next, sizeof next,
                           offsetof(audio_shm_header, read_index)) == sizeof next;
        }
    }
    // Failures above clear `ready` instead of returning, so every path reaches this unlock.
    flock(lock_fd_, LOCK_UN);
    return ready;
}

} // namespace bench
