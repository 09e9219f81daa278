// SPDX-License-Identifier: GPL-2.0-or-later
// The fuzz target's hand-over of every block it reads to the source's block output, with a sink
// that checks each packet against the block it came from instead of calling libobs.
#pragma once

#include <cstdint>

struct fuzz_block_values {
    uint64_t timestamp_ms, extra_u64_a, extra_u64_b;
    uint32_t sample_rate, channels, bits_per_sample, extra_u32, audio_format;
};

// Starts a fresh reader loop run: regulator zero, nothing logged yet.
void fuzz_output_reset();

// Hands one block, as a read delivered it, to the block output.
void fuzz_output_block(const unsigned char *block, uint32_t size, const fuzz_block_values &v);
