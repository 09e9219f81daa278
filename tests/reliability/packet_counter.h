// Counts the audio packets that reach libobs from one source. The capture callback runs inside
// obs_source_output_audio, on the source's reader thread, once per packet the host accepted.
#pragma once

#include <obs.h>

#include <atomic>
#include <cstdint>

class PacketCounter {
  public:
    explicit PacketCounter(obs_source_t *source) : source_(source) {
        obs_source_add_audio_capture_callback(source_, &PacketCounter::Captured, this);
    }
    ~PacketCounter() {
        obs_source_remove_audio_capture_callback(source_, &PacketCounter::Captured, this);
    }
    PacketCounter(const PacketCounter &) = delete;
    PacketCounter &operator=(const PacketCounter &) = delete;

    uint64_t count() const { return count_.load(); }

  private:
    static void Captured(void *param, obs_source_t *, const struct audio_data *, bool) {
        static_cast<PacketCounter *>(param)->count_.fetch_add(1);
    }

    obs_source_t *source_;
    std::atomic<uint64_t> count_{0};
};
