// SPDX-License-Identifier: GPL-2.0-or-later
// Packet assembly: frames, format, planes and speakers for the block's values, and the blocks
// that must not be assembled at all.
#include "block_output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using block_output::AssemblePacket;
using block_output::BlockValues;
using block_output::ValidateBlock;

BlockValues Values(uint32_t size, uint32_t channels, uint32_t bits, uint32_t format) {
    BlockValues v;
    v.data_size = size;
    v.sample_rate = 48000;
    v.channels = channels;
    v.bits_per_sample = bits;
    v.audio_format = format;
    v.timestamp_ms = 1000;
    return v;
}

struct AssemblyCase {
    const char *what;
    BlockValues values;
    uint32_t frames;
    audio_format format;
    speaker_layout speakers;
    std::vector<uint32_t> planes; // byte offsets of the planes that are set, in order
};

void PrintTo(const AssemblyCase &c, std::ostream *out) {
    *out << c.what;
}

class Assembly : public testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, DescribesTheBlock) {
    const AssemblyCase &c = GetParam();
    const std::vector<uint8_t> block(c.values.data_size + 1);
    const obs_source_audio packet = AssemblePacket(block.data(), c.values);
    EXPECT_EQ(packet.frames, c.frames);
    EXPECT_EQ(packet.format, c.format);
    EXPECT_EQ(packet.speakers, c.speakers);
    EXPECT_EQ(packet.samples_per_sec, c.values.sample_rate);
    EXPECT_EQ(packet.timestamp, 0u);
    for (size_t i = 0; i < MAX_AV_PLANES; ++i) {
        if (i < c.planes.size()) {
            EXPECT_EQ(packet.data[i], block.data() + c.planes[i]) << "plane " << i;
        } else {
            EXPECT_EQ(packet.data[i], nullptr) << "plane " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Assembly,
    testing::Values(
        AssemblyCase{"s16_planar_stereo",
                     Values(1920, 2, 16, 6),
                     480,
                     AUDIO_FORMAT_16BIT_PLANAR,
                     SPEAKERS_STEREO,
                     {0, 960}},
        AssemblyCase{"s16_interleaved_5_1",
                     Values(5760, 6, 16, 2),
                     480,
                     AUDIO_FORMAT_16BIT,
                     SPEAKERS_5POINT1,
                     {0}},
        AssemblyCase{"u8_mono", Values(480, 1, 8, 1), 480, AUDIO_FORMAT_U8BIT, SPEAKERS_MONO, {0}},
        AssemblyCase{"float_planar_2_1",
                     Values(5760, 3, 32, 8),
                     480,
                     AUDIO_FORMAT_FLOAT_PLANAR,
                     SPEAKERS_2POINT1,
                     {0, 1920, 3840}},
        AssemblyCase{"s32_planar_4_0",
                     Values(1600, 4, 32, 7),
                     100,
                     AUDIO_FORMAT_32BIT_PLANAR,
                     SPEAKERS_4POINT0,
                     {0, 400, 800, 1200}},
        AssemblyCase{"u8_planar_4_1",
                     Values(500, 5, 8, 5),
                     100,
                     AUDIO_FORMAT_U8BIT_PLANAR,
                     SPEAKERS_4POINT1,
                     {0, 100, 200, 300, 400}},
        AssemblyCase{
            "float_7_1", Values(3200, 8, 32, 4), 100, AUDIO_FORMAT_FLOAT, SPEAKERS_7POINT1, {0}},
        AssemblyCase{
            "format_9", Values(1920, 2, 16, 9), 480, AUDIO_FORMAT_UNKNOWN, SPEAKERS_STEREO, {0}},
        AssemblyCase{"format_0_planar_count",
                     Values(1920, 2, 16, 0),
                     480,
                     AUDIO_FORMAT_UNKNOWN,
                     SPEAKERS_STEREO,
                     {0}},
        // Trailing bytes that make no whole frame are not described.
        AssemblyCase{"partial_frame",
                     Values(1923, 2, 16, 2),
                     480,
                     AUDIO_FORMAT_16BIT,
                     SPEAKERS_STEREO,
                     {0}}),
    [](const testing::TestParamInfo<AssemblyCase> &param) { return param.param.what; });

// Plane offsets are computed in 64 bits: size × index does not wrap in 32. Assembly only
// computes pointers, so no 4 GB block is needed to check it.
TEST(Assembly, PlaneOffsetsOfLargeBlocksDoNotWrap) {
    const BlockValues v = Values(0xF0000000u, 2, 8, 5);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(uintptr_t{0x1000});
    const obs_source_audio packet = AssemblePacket(base, v);
    EXPECT_EQ(packet.data[1], base + 0x78000000u);
}

struct ValidationCase {
    BlockValues values;
    unsigned trouble;
};

TEST(Assembly, DurationIsRoundedDownToTheNanosecond) {
    EXPECT_EQ(block_output::BlockDurationNs(Values(1920, 2, 16, AUDIO_FORMAT_16BIT)), 10000000u);
    BlockValues odd = Values(1024 * 4, 2, 16, AUDIO_FORMAT_16BIT); // 1024 frames at 44.1 kHz
    odd.sample_rate = 44100;
    EXPECT_EQ(block_output::BlockDurationNs(odd), 23219954u);
}

TEST(Validation, AcceptsEveryFormatWithItsOwnSampleSizeOnly) {
    const uint32_t bits_of[9] = {0, 8, 16, 32, 32, 8, 16, 32, 32};
    for (uint32_t format = 1; format <= 8; ++format) {
        for (uint32_t bits : {8u, 16u, 24u, 32u, 64u}) {
            const unsigned expected = bits == bits_of[format] ? 0u : block_output::kBitsMismatch;
            EXPECT_EQ(ValidateBlock(Values(1920, 2, bits, format)), expected)
                << "format " << format << " bits " << bits;
        }
    }
}

TEST(Validation, RefusesWhatTheArithmeticOrTheHostCannotTake) {
    BlockValues no_rate = Values(1920, 2, 16, 2);
    no_rate.sample_rate = 0;
    const ValidationCase cases[] = {
        {Values(1920, 0, 16, 2), block_output::kNoChannels},
        {no_rate, block_output::kNoSampleRate},
        {Values(1920, 2, 0, 2), block_output::kBitsTooSmall},
        {Values(1920, 2, 7, 2), block_output::kBitsTooSmall},
        {Values(1920, 2, 16, 0), block_output::kUnknownFormat},
        {Values(1920, 2, 8, 9), block_output::kUnknownFormat},
        {Values(1920, 2, 32, 0xFFFFFFFFu), block_output::kUnknownFormat},
    };
    for (const ValidationCase &c : cases) {
        EXPECT_EQ(ValidateBlock(c.values), c.trouble)
            << c.values.channels << " " << c.values.sample_rate << " " << c.values.bits_per_sample
            << " " << c.values.audio_format;
    }
}

// A channel count with no speaker layout is refused: libobs would drop such a block, or rebuild
// its resampler (and log) each time the count changes. Every count is taken whole: 258 is not 2.
TEST(Validation, RefusesChannelCountsWithoutASpeakerLayout) {
    const ValidationCase cases[] = {
        {Values(480, 1, 16, 2), 0},
        {Values(2880, 3, 16, 6), 0},
        {Values(2880, 6, 16, 2), 0},
        {Values(3840, 8, 16, 6), 0},
        {Values(1920, 0, 16, 2), block_output::kNoChannels},
        {Values(3360, 7, 16, 2), block_output::kNoLayout},
        {Values(4320, 9, 16, 6), block_output::kNoLayout},
        {Values(1000, 10, 8, 5), block_output::kNoLayout},
        {Values(258 * 4, 258, 16, 2), block_output::kNoLayout},
        {Values(1920, 0xFFFFFFFFu, 16, 2), block_output::kNoLayout},
    };
    for (const ValidationCase &c : cases) {
        EXPECT_EQ(ValidateBlock(c.values), c.trouble)
            << c.values.channels << " " << c.values.sample_rate << " " << c.values.bits_per_sample
            << " " << c.values.audio_format;
    }
}

BlockValues AtRate(uint32_t size, uint32_t rate, uint32_t channels = 2) {
    BlockValues v = Values(size, channels, 16, 2);
    v.sample_rate = rate;
    return v;
}

// Blocks of 8 channels of 32-bit float at 768 kHz: 16 MiB holds under a second of them.
BlockValues Float8At768k(uint32_t size) {
    BlockValues v = Values(size, 8, 32, 4);
    v.sample_rate = 768000;
    return v;
}

// libobs's resampler overflows on blocks whose audio at the host's rate is huge (48,000 frames
// declared at 1 Hz crashed the host): rates outside the range and blocks of more than a second
// or 16 MiB are refused, their neighbours are not.
TEST(Validation, RefusesRatesOutOfRangeAndBlocksTooLong) {
    const ValidationCase cases[] = {
        {AtRate(192000, 1), block_output::kRateOutOfRange},
        {AtRate(4, 999), block_output::kRateOutOfRange},
        {AtRate(4000, 1000), 0},
        {AtRate(4004, 1000), block_output::kTooLarge}, // 1001 frames: over a second
        {AtRate(192000, 48000), 0},                    // one second exactly
        {AtRate(192004, 48000), block_output::kTooLarge},
        {AtRate(3072000, 768000), 0},
        {AtRate(4, 768001), block_output::kRateOutOfRange},
        {AtRate(4, 0xFFFFFFFFu), block_output::kRateOutOfRange},
        {Float8At768k(16u * 1024 * 1024), 0}, // 524,288 frames: under a second
        {Float8At768k(16u * 1024 * 1024 + 32), block_output::kTooLarge},
        {AtRate(0xFFFFFFFFu, 48000), block_output::kTooLarge},
    };
    for (const ValidationCase &c : cases) {
        EXPECT_EQ(ValidateBlock(c.values), c.trouble)
            << c.values.data_size << " bytes at " << c.values.sample_rate << " Hz";
    }
}

} // namespace
