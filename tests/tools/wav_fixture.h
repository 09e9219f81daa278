// SPDX-License-Identifier: GPL-2.0-or-later
// Small sound files for the tests, written and read with libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

// Writes a 16-bit WAV (or FLAC, by the extension) holding a sine of `hz` at peak 0.5 on every
// channel; the frames counted from 0.
void write_tone_file(const std::string &path, uint32_t rate, uint32_t channels, double hz,
                     double seconds);

struct Sound {
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<float> interleaved;
    size_t frames() const { return channels ? interleaved.size() / channels : 0; }
};

// Reads a sound file; an empty Sound when it cannot.
Sound read_sound(const std::string &path);

} // namespace tooltest
