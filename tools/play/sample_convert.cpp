// SPDX-License-Identifier: GPL-2.0-or-later
#include "sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace play {
namespace {

// One sample in the format's own representation, written at `dst`.
void put_sample(float x, uint32_t format_bytes, bool is_float, uint8_t *dst) {
    // Floats are copied unclipped, so values beyond 1 survive; only the integer cases below are
    // limited.
    if (is_float) {
        std::memcpy(dst, &x, sizeof x);
        return;
    }
    const double v = std::clamp(static_cast<double>(x), -1.0, 1.0);
    switch (format_bytes) {
    // 0 gives 128 and -1.0 gives 0, while 1.0 gives 256 and is clamped to 255.
    case 1: {
        *dst = static_cast<uint8_t>(std::clamp<long>(std::lround(v * 128.0) + 128, 0, 255));
        break;
    }
    case 2: {
        const auto s =
            static_cast<int16_t>(std::clamp<long>(std::lround(v * 32768.0), -32768, 32767));
        std::memcpy(dst, &s, sizeof s);
        break;
    }
    // Every width other than 1 or 2 writes 4 bytes here. 1.0 scales to 2147483648, one more than
    // int32_t holds, so the clamp comes before the cast.
    default: {
        const auto s = static_cast<int32_t>(
            std::clamp<long long>(std::llround(v * 2147483648.0), INT32_MIN, INT32_MAX));
        std::memcpy(dst, &s, sizeof s);
        break;
    }
    }
}

} // namespace

void convert_block(const float *in, size_t frames, uint32_t channels,
                   const tools::SampleFormat &format, std::vector<uint8_t> *out) {
    const size_t bytes = format.bytes;
    out->resize(frames * channels * bytes);
    const bool is_float = format.id == 4 || format.id == 8;
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            // With 480 frames of 2 channels, frame 3 of channel 1 becomes sample 483 when planar
            // and 7 when interleaved.
            const size_t index = format.planar ? c * frames + f : f * channels + c;
            put_sample(in[f * channels + c], format.bytes, is_float, out->data() + index * bytes);
        }
    }
}

} // namespace play
