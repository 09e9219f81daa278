// SPDX-License-Identifier: GPL-2.0-or-later
// Where audio-shm-play's samples come from: a generated tone or a sound file, as interleaved
// float frames in [-1, 1] with the channel count the channel is to carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace play {

class SampleSource {
  public:
    virtual ~SampleSource() = default;
    virtual uint32_t rate() const = 0;
    virtual uint32_t channels() const = 0;
    // Fills up to `frames` frames into `out` (frames x channels floats); fewer only at the end.
    virtual size_t read(float *out, size_t frames) = 0;
};

// A sine of `hz` at peak `amplitude` on every channel, without end.
std::unique_ptr<SampleSource> make_tone(uint32_t rate, uint32_t channels, double hz,
                                        double amplitude);

// The file at `path` ("-": standard input), with its channels mapped onto `channels` (0: keep the
// file's count): equal counts are copied, mono is copied to every channel, several channels to mono
// are averaged, and otherwise the first channels are kept and missing ones are silent. With `loop`
// it starts over at its end. Null with `*error` set when the file cannot be read.
std::unique_ptr<SampleSource> open_file(const std::string &path, uint32_t channels, bool loop,
                                        std::string *error);

// Maps `frames` interleaved frames of `from` channels onto `to` channels, as open_file does.
void map_channels(const float *in, uint32_t from, float *out, uint32_t to, size_t frames);

} // namespace play
