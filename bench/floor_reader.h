// SPDX-License-Identifier: GPL-2.0-or-later
// The floors of the module's work per block: bare readers beside the sources that, after each
// 1 ms sleep, take a ready block of their own channel and time just that. The block was just
// written by the producer on another core, as the sources' blocks were.
//
// Two ways of taking it:
// - copy: one lock pair on the channel's lock object and one memcpy out of the mapping, the
//   plainest read there is;
// - safe: the same lock pair around what a read must do to survive a producer that shrinks its
//   object (a touch of a page that has gone raises SIGBUS): a pread of the header, a pread of
//   the block and a pwrite of read_index, all through a descriptor of the object.
#pragma once

#include "feeder.h"
#include "sleep_loop.h"

#include <memory>
#include <mutex>
#include <vector>

namespace bench {

class FloorReader {
  public:
    enum class Way { copy, safe };
    FloorReader(Feeder &feeder, Way way);
    ~FloorReader();
    FloorReader(const FloorReader &) = delete;
    FloorReader &operator=(const FloorReader &) = delete;

    bool ok() const { return lock_fd_ >= 0 && (way_ == Way::copy || object_fd_ >= 0); }
    // Nanoseconds per block taken since the last call.
    std::vector<double> take_samples();

  private:
    void poll();
    bool take_copy();
    bool take_safe();

    Way way_;
    int lock_fd_ = -1;
    int object_fd_ = -1; // safe: the channel's object, read and written with pread/pwrite
    audio_shm_header *header_ = nullptr;
    std::vector<unsigned char> buffer_;
    std::mutex mutex_;
    std::vector<double> samples_;
    std::unique_ptr<SleepLoops> loop_;
};

} // namespace bench
