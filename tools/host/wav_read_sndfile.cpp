// SPDX-License-Identifier: GPL-2.0-or-later
// A recording read back from its WAV file through libsndfile, for a summary.
#include "recorder.h"

#include <sndfile.h>

namespace host {

bool read_wav(const std::string &path, Recording *rec, std::string *error) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = sf_strerror(nullptr);
        return false;
    }
    rec->rate = static_cast<uint32_t>(info.samplerate);
    rec->channels = static_cast<uint32_t>(info.channels);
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
