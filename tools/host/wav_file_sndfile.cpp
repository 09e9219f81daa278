// SPDX-License-Identifier: GPL-2.0-or-later
// The recording as a WAV file through libsndfile, and read back for a summary.
#include "recorder.h"

#include <sndfile.h>

namespace host {

// Stores a recording's interleaved floats as a float WAV and loads such a file back into the same
// structure. Both directions count in frames, not samples, and treat a short transfer as failure.
// Packet stamps and lengths are not part of the WAV.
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
    // 96000 stereo samples make 48000 frames; the channel count must not be zero here.
    const auto frames = static_cast<sf_count_t>(rec.interleaved.size() / rec.channels);
    const sf_count_t written = sf_writef_float(file, rec.interleaved.data(), frames);
    if (written != frames) {
        *error = sf_strerror(file);
        // The error text is fetched first, since the handle is gone after closing.
        sf_close(file);
        return false;
    }
    if (sf_close(file) != 0) {
        *error = "closing the file failed";
        return false;
    }
    return true;
}

bool read_wav(const std::string &path, Recording *rec, std::string *error) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = sf_strerror(nullptr);
        return false;
    }
    rec->rate = static_cast<uint32_t>(info.samplerate);
    rec->channels = static_cast<uint32_t>(info.channels);
    // Sized before reading, because libsndfile writes straight into this buffer; earlier audio in
    // `rec` is replaced.
    rec->interleaved.resize(static_cast<size_t>(info.frames) * rec->channels);
    const sf_count_t read = sf_readf_float(file, rec->interleaved.data(), info.frames);
    sf_close(file);
    if (read != info.frames) {
        *error = "the file ends early";
        return false;
    }
    return true;
}

} // namespace host
