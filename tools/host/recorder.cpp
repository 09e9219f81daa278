// SPDX-License-Identifier: GPL-2.0-or-later
#include "recorder.h"

#include "mono_clock.h"

#include <obs.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace host {

// Collects planar float packets into one interleaved buffer with a parallel list of stamps and
// frame counts, and stores that list as text or reads it back. The mutex lets one thread add
// packets while another polls the arrival time or copies the result.
Recorder::Recorder(uint32_t rate, uint32_t channels) {
    rec_.rate = rate;
    rec_.channels = channels;
}

void Recorder::add(const audio_data &packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t start = rec_.interleaved.size();
    rec_.interleaved.resize(start + static_cast<size_t>(packet.frames) * rec_.channels);
    for (uint32_t c = 0; c < rec_.channels; ++c) {
        const auto *plane = reinterpret_cast<const float *>(packet.data[c]);
        for (uint32_t f = 0; f < packet.frames; ++f) {
            // In stereo, with 4 samples already held, frame 1 of channel 1 lands at 4 + 1 * 2 + 1
            // = 7. A missing plane becomes silence, which keeps the channels aligned.
            rec_.interleaved[start + f * rec_.channels + c] = plane ? plane[f] : 0.0f;
        }
    }
    rec_.stamps_ns.push_back(packet.timestamp);
    rec_.frames.push_back(packet.frames);
    // Arrival time on the local clock, not the packet's own stamp, because the host's idle check
    // subtracts it from mono_now_ns().
    last_ns_ = tools::mono_now_ns();
}

uint64_t Recorder::last_packet_ns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ns_;
}

size_t Recorder::packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rec_.stamps_ns.size();
}

Recording Recorder::take() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rec_;
}

bool write_packet_list(const std::string &path, const Recording &rec, std::string *error) {
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < rec.stamps_ns.size() && ok; ++i) {
        ok = std::fprintf(file, "%" PRIu64 " %" PRIu32 "\n", rec.stamps_ns[i], rec.frames[i]) > 0;
    }
    // fclose comes first in the condition so that the file is closed even after a failed write;
    // buffered data may also fail only here.
    if (std::fclose(file) != 0 || !ok) {
        *error = "writing the file failed";
        return false;
    }
    return true;
}

bool read_packet_list(const std::string &path, Recording *rec, std::string *error) {
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    uint64_t stamp = 0;
    uint32_t frames = 0;
    while (std::fscanf(file, "%" SCNu64 " %" SCNu32, &stamp, &frames) == 2) {
        rec->stamps_ns.push_back(stamp);
        rec->frames.push_back(frames);
    }
    // Must be asked before fclose. Text that is no number stops the scan short of the end and is
    // refused, while an empty file passes with no packets.
    const bool at_end = std::feof(file) != 0;
    std::fclose(file);
    if (!at_end) {
        *error = "not a packet list";
        return false;
    }
    return true;
}

} // namespace host
