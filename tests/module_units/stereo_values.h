// SPDX-License-Identifier: GPL-2.0-or-later
// The values of the block most unit tests hand to the output: 10 ms of 48 kHz stereo 16-bit.
#pragma once

#include "block_output.h"

inline block_output::BlockValues Stereo10ms(uint64_t timestamp_ms) {
    block_output::BlockValues v;
    v.data_size = 1920;
    v.sample_rate = 48000;
    v.channels = 2;
    v.bits_per_sample = 16;
    v.audio_format = AUDIO_FORMAT_16BIT;
    v.timestamp_ms = timestamp_ms;
    return v;
}
