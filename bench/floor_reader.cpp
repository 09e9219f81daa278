// SPDX-License-Identifier: GPL-2.0-or-later
#include "floor_reader.h"

#include "obs_host.h"

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace bench {

FloorReader::FloorReader(Feeder &feeder)
    : header_(audio_shm_producer_header(feeder.producer())),
      buffer_(audio_shm_producer_max_block(feeder.producer())) {
    lock_fd_ = shm_open(("/" + feeder.lock_name()).c_str(), O_RDONLY | O_CLOEXEC, 0);
    loop_ = std::make_unique<SleepLoops>(1, [this] { poll(); });
}

FloorReader::~FloorReader() {
    loop_.reset();
    if (lock_fd_ >= 0) {
        close(lock_fd_);
    }
}

std::vector<double> FloorReader::take_samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(samples_);
}

void FloorReader::poll() {
    if (lock_fd_ < 0) {
        return;
    }
    const uint64_t start = now_ns();
    flock(lock_fd_, LOCK_EX);
    const uint32_t r = header_->read_index % AUDIO_SHM_SLOTS;
    const uint32_t w = header_->write_index % AUDIO_SHM_SLOTS;
    const bool ready = (w + AUDIO_SHM_SLOTS - r) % AUDIO_SHM_SLOTS >= 2;
    if (ready) {
        const auto *view = reinterpret_cast<const unsigned char *>(header_);
        std::memcpy(buffer_.data(), view + header_->data_offset[r], header_->data_size[r]);
        header_->read_index = (r + 1) % AUDIO_SHM_SLOTS;
    }
    flock(lock_fd_, LOCK_UN);
    const uint64_t took = now_ns() - start;
    if (ready) {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(static_cast<double>(took));
    }
}

} // namespace bench
