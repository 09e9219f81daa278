// SPDX-License-Identifier: GPL-2.0-or-later
// The producer side of a benchmark: one channel written with 48 kHz stereo float blocks at the
// pace of real time, each block stamped with the time of its first sample and marked by block
// number in its first sample, so that a packet can be matched with the block it came from.
#pragma once

#include "audio_shm_producer.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class Feeder {
  public:
    // The library declares its blocks whole on write (the source takes each block as soon as it
    // is written) and signals its wake after each; `documented` takes both back, as any other
    // producer's channel.
    enum class Kind { declared, documented };
    explicit Feeder(uint32_t block_ms, Kind kind = Kind::declared);
    ~Feeder();
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;

    bool ok() const { return producer_ != nullptr; }
    const std::string &name() const { return name_; }
    const std::string &lock_name() const { return lock_name_; }
    audio_shm_producer *producer() const { return producer_; }
    uint32_t block_ms() const { return block_ms_; }

    // Writes block k stamped `base_ms` + k × block duration; a full ring drops it (counted).
    // `late_ns` is how late the producer itself is for this block: a producer that overslept
    // writes its backlog at once and can fill the ring by itself.
    bool write(uint64_t k, uint64_t base_ms, uint64_t late_ns = 0);
    // Writes one block of `samples` (block_ms of 48 kHz stereo float, interleaved) stamped
    // `timestamp_ms`; a full ring drops it (counted).
    bool write_samples(const float *samples, uint64_t timestamp_ms, uint64_t late_ns = 0);
    size_t block_samples() const { return samples_.size(); }
    uint64_t written() const { return written_; }
    uint64_t dropped() const { return dropped_; }
    uint64_t dropped_while_late() const { return dropped_late_; } // producer a block or more late
    uint64_t max_late_ns() const { return max_late_ns_; }

  private:
    uint32_t block_ms_;
    std::string name_, lock_name_;
    audio_shm_producer *producer_ = nullptr;
    std::vector<float> samples_;
    uint64_t written_ = 0;
    uint64_t dropped_ = 0;
    uint64_t dropped_late_ = 0;
    uint64_t max_late_ns_ = 0;
};

// The marker of block k, exact in a float: libobs passes float samples through unchanged.
inline float block_marker(uint64_t k) {
    return static_cast<float>(k % 1000000 + 1) / 65536.0f;
}
inline uint64_t marker_block(float marker) {
    return static_cast<uint64_t>(marker * 65536.0f + 0.5f) - 1;
}

// Writes `blocks` blocks into every feeder at the pace of real time (block k at start + k ×
// block duration), until done or `stop` is set. `write_ns`, when given, receives for each block
// k the time just before its write: on a declared channel the write that makes it readable; on
// a documented one, block k + 1's write does.
void play(const std::vector<Feeder *> &feeders, uint64_t blocks, const std::atomic<bool> &stop,
          std::vector<uint64_t> *write_ns = nullptr);

} // namespace bench
