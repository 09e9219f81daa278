// SPDX-License-Identifier: GPL-2.0-or-later
// The values most suites write with a block: 48 kHz stereo, signed 16-bit interleaved.
#pragma once

#include "audio_shm_producer.h"

#include <cstdint>

inline audio_shm_block_info stereo_block_info(uint64_t timestamp_ms = 0) {
    audio_shm_block_info info{};
    info.timestamp_ms = timestamp_ms;
    info.sample_rate = 48000;
    info.channels = 2;
    info.bits_per_sample = 16;
    info.audio_format = 2; // s16
    return info;
}
