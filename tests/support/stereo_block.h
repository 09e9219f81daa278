// SPDX-License-Identifier: GPL-2.0-or-later
// A block's values as a producer writes them, and those most suites write: 48 kHz stereo, signed
// 16-bit interleaved.
#pragma once

#include "audio_shm_producer.h"

#include <cstdint>

inline audio_shm_block_info block_info(uint64_t timestamp_ms, uint32_t sample_rate,
                                       uint32_t channels, uint32_t bits_per_sample,
                                       uint32_t audio_format) {
    audio_shm_block_info info{};
    info.timestamp_ms = timestamp_ms;
    info.sample_rate = sample_rate;
    info.channels = channels;
    info.bits_per_sample = bits_per_sample;
    info.audio_format = audio_format;
    return info;
}

inline audio_shm_block_info stereo_block_info(uint64_t timestamp_ms = 0) {
    return block_info(timestamp_ms, 48000, 2, 16, 2 /* s16 */);
}
