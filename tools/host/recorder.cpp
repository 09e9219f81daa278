// SPDX-License-Identifier: GPL-2.0-or-later
#include "recorder.h"

#include "mono_clock.h"

#include <obs.h>
#include <sndfile.h>

namespace host {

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
            rec_.interleaved[start + f * rec_.channels + c] = plane ? plane[f] : 0.0f;
        }
    }
    rec_.stamps_ns.push_back(packet.timestamp);
    rec_.frames.push_back(packet.frames);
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

bool write_wav(const std::string &path, const Recording &rec, std::string *error) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rec.rate);
    info.channels = static_cast<int>(rec.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = sf_strerror(nullptr);
        return false;
    }
    const auto frames = static_cast<sf_count_t>(rec.interleaved.size() / rec.channels);
    const sf_count_t written = sf_writef_float(file, rec.interleaved.data(), frames);
    if (written != frames) {
        *error = sf_strerror(file);
        sf_close(file);
        return false;
    }
    if (sf_close(file) != 0) {
        *error = "closing the file failed";
        return false;
    }
    return true;
}

} // namespace host
