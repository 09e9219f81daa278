// SPDX-License-Identifier: GPL-2.0-or-later
// Producers that write blocks at the pace of real time.
#include "feeder.h"

#include "obs_host.h"
#include "producer_record.h"
#include "unique_name.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace bench {

namespace {
constexpr uint32_t rate = 48000;
constexpr uint32_t channels = 2;
constexpr uint32_t float_format = 4; // AUDIO_FORMAT_FLOAT, interleaved
} // namespace

// The buffer holds one interleaved block: at 10 ms, 48000 / 1000 * 10 * 2 = 960 floats, or 3840
// bytes. If creation fails, producer_ stays null and ok() returns false, so check it before
// writing.
Feeder::Feeder(uint32_t block_ms, Kind kind)
    : block_ms_(block_ms), samples_(static_cast<size_t>(rate / 1000 * block_ms * channels)) {
    name_ = unique_name("srcbench");
    lock_name_ = name_ + "_lock";
    // The names are ASCII: each char is its UTF-16 unit.
    const std::u16string mapping(name_.begin(), name_.end());
    const std::u16string lock(lock_name_.begin(), lock_name_.end());
    const auto bytes = static_cast<uint32_t>(samples_.size() * sizeof(float));
    const uint32_t size =
        audio_shm_producer_mapping_size(bytes, static_cast<uint32_t>(lock.size()));
    if (audio_shm_producer_create(mapping.c_str(), lock.c_str(), size, &producer_) !=
        AUDIO_SHM_PRODUCER_OK) {
        producer_ = nullptr;
    } else if (kind == Kind::documented) {
        // Nothing of ours: neither the declaration nor the wake that goes with it.
        shm_platform::close_wake_object(mapping.c_str(), &producer_->wake, true);
        shm_platform::withdraw_declaration(producer_->mapping, &producer_->declaration);
    }
}

Feeder::~Feeder() {
    audio_shm_producer_close(producer_);
}

bool Feeder::write(uint64_t k, uint64_t base_ms, uint64_t late_ns) {
    // Only the first left sample changes; the rest stay at the zeros set on construction. Block 0
    // is marked 1/65536, not 0, and markers repeat after 1000000 blocks.
    samples_[0] = block_marker(k);
    return write_samples(samples_.data(), base_ms + k * block_ms_, late_ns);
}

bool Feeder::write_samples(const float *samples, uint64_t timestamp_ms, uint64_t late_ns) {
    // Taken before the write, so the maximum covers dropped blocks too.
    max_late_ns_ = std::max(max_late_ns_, late_ns);
    audio_shm_block_info info{};
    info.timestamp_ms = timestamp_ms;
    info.sample_rate = rate;
    info.channels = channels;
    info.bits_per_sample = 32;
    info.audio_format = float_format;
    // The size comes from samples_, not from the caller, so `samples` must hold at least
    // block_samples() floats.
    const int rc = audio_shm_producer_write(
        producer_, samples, static_cast<uint32_t>(samples_.size() * sizeof(float)), &info);
    if (rc == AUDIO_SHM_PRODUCER_OK) {
        ++written_;
        return true;
    }
    ++dropped_;
    // For 10 ms blocks the threshold is 10000000 ns; widening first keeps the product from
    // wrapping at 32 bits.
    if (late_ns >= uint64_t{block_ms_} * 1000000) {
        ++dropped_late_;
    }
    return false;
}

void play(const std::vector<Feeder *> &feeders, uint64_t blocks, const std::atomic<bool> &stop,
          std::vector<uint64_t> *write_ns) {
    if (feeders.empty()) {
        return;
    }
    // The first feeder's block length paces them all, while each stamps by its own, so the feeders
    // should share one length.
    const auto period = std::chrono::milliseconds(feeders.front()->block_ms());
    const uint64_t base_ms = now_ns() / 1000000;
    const auto start = std::chrono::steady_clock::now();
    // Blocks not reached because of `stop` keep 0, which measure_module counts as missing.
    if (write_ns != nullptr) {
        write_ns->assign(blocks, 0);
    }
    for (uint64_t k = 0; k < blocks && !stop.load(); ++k) {
        // Counted from the start, not the last wake, so lateness doesn't add up: after a 35 ms
        // oversleep, overdue 10 ms blocks go out without sleeping.
        const auto due = start + k * period;
        std::this_thread::sleep_until(due);
        const auto late = std::chrono::steady_clock::now() - due;
        const auto late_ns = static_cast<uint64_t>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(late).count()));
        if (write_ns != nullptr) {
            (*write_ns)[k] = now_ns();
        }
        for (Feeder *feeder : feeders) {
            feeder->write(k, base_ms, late_ns);
        }
    }
}

} // namespace bench
