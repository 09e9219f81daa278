// SPDX-License-Identifier: GPL-2.0-or-later
// The floor of the module's work per block: a bare reader beside the sources that, after each
// 1 ms sleep, takes a ready block of its own channel the plainest way there is (one lock pair on
// the channel's lock object and one memcpy out of the mapping) and times just that. The block was
// just written by the producer on another core, as the sources' blocks were.
#pragma once

#include "feeder.h"
#include "sleep_loop.h"

#include <memory>
#include <mutex>
#include <vector>

namespace bench {

class FloorReader {
  public:
    explicit FloorReader(Feeder &feeder);
    ~FloorReader();
    FloorReader(const FloorReader &) = delete;
    FloorReader &operator=(const FloorReader &) = delete;

    bool ok() const { return lock_fd_ >= 0; }
    // Nanoseconds per block taken since the last call.
    std::vector<double> take_samples();

  private:
    void poll();

    int lock_fd_ = -1;
    audio_shm_header *header_ = nullptr;
    std::vector<unsigned char> buffer_;
    std::mutex mutex_;
    std::vector<double> samples_;
    std::unique_ptr<SleepLoops> loop_;
};

} // namespace bench
