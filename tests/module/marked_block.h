// SPDX-License-Identifier: GPL-2.0-or-later
// Blocks that tell which one a packet came from: 48 kHz stereo float whose every sample is a
// marker. libobs passes floats through unchanged, so a packet's first sample names its block.
#pragma once

#include "test_channel.h"

#include <obs.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace obs_host {

inline float Marker(int k) {
    return static_cast<float>(k + 1) / 1024.0f;
}

// The k of Marker(k).
inline int MarkerIndex(float marker) {
    return static_cast<int>(std::lround(marker * 1024.0f)) - 1;
}

inline std::vector<uint8_t> MarkedBlock(float marker, uint32_t frames) {
    const std::vector<float> samples(frames, marker);
    return EncodeBlock({samples, samples}, AUDIO_FORMAT_FLOAT);
}

} // namespace obs_host
