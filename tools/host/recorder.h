// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps what the host received from a source: the audio (as the host holds it, float at the
// host's rate) and each packet's time stamp and length.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct audio_data;

namespace host {

struct Recording {
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<float> interleaved;  // frames x channels
    std::vector<uint64_t> stamps_ns; // each packet's time stamp
    std::vector<uint32_t> frames;    // each packet's frame count
};

class Recorder {
  public:
    Recorder(uint32_t rate, uint32_t channels);

    // The capture callback's work: called on the source's reader thread with float planar audio.
    void add(const audio_data &packet);

    // CLOCK_MONOTONIC ns of the latest packet, 0 before the first.
    uint64_t last_packet_ns() const;
    size_t packets() const;

    // A copy of everything received so far.
    Recording take() const;

  private:
    mutable std::mutex mutex_;
    Recording rec_;
    uint64_t last_ns_ = 0;
};

// Writes the recording as a 32-bit float WAV; false with `*error` set when it cannot.
bool write_wav(const std::string &path, const Recording &rec, std::string *error);
// Reads a WAV's rate, channels and audio into `rec` (Linux: libsndfile).
bool read_wav(const std::string &path, Recording *rec, std::string *error);

// Each packet's time stamp and frame count, a line "STAMP_NS FRAMES" per packet: with the WAV,
// what the summary is made of, for a host that cannot make the summary itself.
bool write_packet_list(const std::string &path, const Recording &rec, std::string *error);
bool read_packet_list(const std::string &path, Recording *rec, std::string *error);

} // namespace host
