// SPDX-License-Identifier: GPL-2.0-or-later
#include "wav_fixture.h"

#include <sndfile.h>

#include <cmath>

namespace tooltest {

// Writes a generated sine through libsndfile and reads files back as interleaved floats, so a test
// can compare or measure samples. A file that cannot be opened for writing is skipped silently;
// one that cannot be read gives zero rate and channels.
void write_tone_file(const std::string &path, uint32_t rate, uint32_t channels, double hz,
                     double seconds) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    const bool flac = path.size() > 5 && path.substr(path.size() - 5) == ".flac";
    info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return;
    }
    // The fraction is cut off: 0.3 s at 8000 Hz is about 2400 frames, each with one sample per
    // channel.
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> samples(frames * channels);
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            samples[f * channels + c] =
                static_cast<float>(0.5 * std::sin(2 * M_PI * hz * f / rate));
        }
    }
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

Sound read_sound(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    Sound s;
    if (file == nullptr) {
        return s;
    }
    s.rate = static_cast<uint32_t>(info.samplerate);
    s.channels = static_cast<uint32_t>(info.channels);
    // info.frames counts samples per channel, so 4800 stereo frames need 9600 floats.
    s.interleaved.resize(static_cast<size_t>(info.frames) * s.channels);
    sf_readf_float(file, s.interleaved.data(), info.frames);
    sf_close(file);
    return s;
}

} // namespace tooltest
