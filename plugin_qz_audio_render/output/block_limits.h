// SPDX-License-Identifier: GPL-2.0-or-later
// The limits of a block the output hands to the host, and the check against them, for the output
// and for the tools that check a channel the way the output will (audio-shm-inspect). Header
// only, free of libobs.
#pragma once

#include <cstdint>

namespace block_output {

// The sample rates a block may declare. libobs converts a block from its declared rate in one
// piece; these are the rates audio hardware and files use.
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 768000;
// The largest block handed to the host, in bytes and in duration (one second of audio): libobs's
// resampler overflows on a block whose audio at the host's rate runs to billions of samples (a
// block of 48,000 frames declared at 1 Hz), and every byte of a block is held by the source's
// buffer and by the host's.
constexpr uint32_t kMaxBlockBytes = 16u * 1024 * 1024;

// The largest channel count with a speaker layout (libobs's MAX_AUDIO_CHANNELS).
constexpr uint32_t kMaxChannels = 8;

// The values that travel with a block and matter to the output.
struct BlockValues {
    uint32_t data_size = 0;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
    uint32_t audio_format = 0;
    uint64_t timestamp_ms = 0;
};

// Kinds of trouble that are logged once per run, not once per block.
enum Trouble : unsigned {
    kNoChannels = 1u << 0,
    kNoSampleRate = 1u << 1,
    kBitsTooSmall = 1u << 2,
    kUnknownFormat = 1u << 3,
    kBitsMismatch = 1u << 4,
    kBadHeader = 1u << 5,
    kLockFailed = 1u << 6,
    kOutOfMemory = 1u << 7,
    kRateOutOfRange = 1u << 8,
    kTooLarge = 1u << 9,
    kNoLayout = 1u << 10, // a channel count with no speaker layout (7, or more than 8)
};

// Bits per sample of a libobs audio_format (1 to 4: u8, s16, s32, float; 5 to 8 the same,
// planar); 0 for any other value.
constexpr uint32_t FormatBits(uint32_t format) {
    if (format < 1 || format > 8) {
        return 0;
    }
    constexpr uint32_t bits[] = {8, 16, 32, 32};
    return bits[(format - 1) % 4];
}

// Every reason the output refuses the block, as Trouble bits (0: none). Each is judged on its own
// where the values allow it: bits per sample below 8, or not the format's, leave the size
// unjudged, and so does a count of no channels or a rate outside the range.
inline unsigned BlockTroubles(const BlockValues &values) {
    unsigned troubles = 0;
    if (values.channels == 0) {
        troubles |= kNoChannels;
    } else if (values.channels == 7 || values.channels > kMaxChannels) {
        // libobs can neither convert nor mix a count without a layout: it would drop the block,
        // or rebuild its resampler (and log) on every change of layout.
        troubles |= kNoLayout;
    }
    const bool rate_in_range =
        values.sample_rate >= kMinSampleRate && values.sample_rate <= kMaxSampleRate;
    if (values.sample_rate == 0) {
        troubles |= kNoSampleRate;
    } else if (!rate_in_range) {
        troubles |= kRateOutOfRange;
    }
    // libobs reads an unknown format as 16-bit samples, so it would misread the block.
    const uint32_t format_bits = FormatBits(values.audio_format);
    if (format_bits == 0) {
        troubles |= kUnknownFormat;
    }
    if (values.bits_per_sample < 8) {
        troubles |= kBitsTooSmall;
    } else if (format_bits != 0 && values.bits_per_sample != format_bits) {
        // libobs reads frames * its own sample size: more bits than the format's would make it
        // read past the block.
        troubles |= kBitsMismatch;
    } else if (values.channels > 0 && rate_in_range &&
               (values.data_size > kMaxBlockBytes ||
                values.data_size / values.channels / (values.bits_per_sample / 8) >
                    values.sample_rate)) {
        troubles |= kTooLarge;
    }
    return troubles;
}

} // namespace block_output
