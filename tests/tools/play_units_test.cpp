// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play's conversions and pacing, on values whose result is known.
#include "pacer.h"
#include "sample_convert.h"
#include "sample_source.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies the bytes instead of casting the pointer, which avoids breaking the aliasing rules. Bytes
// at the end that do not fill a whole T are left out: 7 bytes read as int16_t give 3 values.
template <typename T> std::vector<T> as(const std::vector<uint8_t> &bytes) {
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

// Two frames of two channels: (-1, 0.5) and (0, 1.5); 1.5 is out of range.
const float frames[] = {-1.0f, 0.5f, 0.0f, 1.5f};

TEST(SampleConvert, EachFormatScalesClipsAndLaysOutItsSamples) {
    std::vector<uint8_t> out;
    play::convert_block(frames, 2, 2, *tools::format_by_name("u8"), &out);
    // Unsigned bytes are centred on 128, so -1 gives 0, 0.5 gives 128 + 64 = 192, 0 gives 128, and
    // 1.5 is clipped to 255.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 192, 128, 255}));
    play::convert_block(frames, 2, 2, *tools::format_by_name("u8p"), &out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 128, 192, 255})); // channel 0's plane, then 1's
    play::convert_block(frames, 2, 2, *tools::format_by_name("s16"), &out);
    // The scale is 32768, so -1 lands exactly on the minimum and 0.5 on 16384. Positive full scale
    // would be 32768, one more than the type holds, so 1.5 has to stop at 32767.
    EXPECT_EQ(as<int16_t>(out), (std::vector<int16_t>{-32768, 16384, 0, 32767}));
    play::convert_block(frames, 2, 2, *tools::format_by_name("s16p"), &out);
    EXPECT_EQ(as<int16_t>(out), (std::vector<int16_t>{-32768, 0, 16384, 32767}));
    play::convert_block(frames, 2, 2, *tools::format_by_name("s32"), &out);
    // The scale is 2^31, which makes 0.5 equal to 1 << 30. INT32_MAX has no exact float value and
    // rounds up to 2^31, so clipping in float alone would not keep the result in range.
    EXPECT_EQ(as<int32_t>(out), (std::vector<int32_t>{INT32_MIN, 1 << 30, 0, INT32_MAX}));
    play::convert_block(frames, 2, 2, *tools::format_by_name("s32p"), &out);
    EXPECT_EQ(as<int32_t>(out), (std::vector<int32_t>{INT32_MIN, 0, 1 << 30, INT32_MAX}));
    play::convert_block(frames, 2, 2, *tools::format_by_name("float"), &out);
    EXPECT_EQ(as<float>(out), (std::vector<float>{-1.0f, 0.5f, 0.0f, 1.5f})); // floats unclipped
    play::convert_block(frames, 2, 2, *tools::format_by_name("floatp"), &out);
    EXPECT_EQ(as<float>(out), (std::vector<float>{-1.0f, 0.0f, 0.5f, 1.5f}));
}

TEST(SampleSource, ChannelsAreMappedOntoTheChannelCount) {
    struct Case {
        const char *what;
        std::vector<float> in;
        uint32_t from, to;
        std::vector<float> out;
    } cases[] = {
        {"same count", {0.1f, 0.2f}, 2, 2, {0.1f, 0.2f}},
        {"mono to every channel", {0.3f}, 1, 3, {0.3f, 0.3f, 0.3f}},
        {"several to mono: the mean", {0.2f, 0.4f, 0.6f}, 3, 1, {0.4f}},
        {"fewer: the first ones", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 6, 2, {0.1f, 0.2f}},
        {"more: the missing ones silent", {0.1f, 0.2f}, 2, 4, {0.1f, 0.2f, 0.0f, 0.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> out(c.to);
        // The last argument is the number of frames. One is enough here, so each vector holds a
        // single frame with one value per channel.
        play::map_channels(c.in.data(), c.from, out.data(), c.to, 1);
        for (uint32_t i = 0; i < c.to; ++i) {
            // Compared with a small tolerance, since the mean of several floats may be off in its
            // last bits.
            EXPECT_FLOAT_EQ(out[i], c.out[i]) << i;
        }
    }
}

TEST(Pacer, DeadlinesComeFromTheFrameCountAndNeverDrift) {
    const play::Pacer pacer(1000, 44100);
    EXPECT_EQ(pacer.due_ns(0), 1000u);
    EXPECT_EQ(pacer.due_ns(441), 1000u + 10000000u); // one 10 ms block
    // 147 * 1000000000 / 44100 is 3333333.33, and the fraction is dropped only after the division.
    EXPECT_EQ(pacer.due_ns(147), 1000u + 3333333u);  // a third of 10 ms, truncated once
    // A day of blocks: still exact, no sum of rounded steps.
    EXPECT_EQ(pacer.due_ns(44100ull * 86400), 1000u + 86400ull * 1000000000u);
    const play::Pacer fast(0, 384000);
    // The frame count is about 1.2e13, and multiplied by 1000000000 it would exceed 64 bits. The
    // deadline must still be exact after a year, down to the extra half second.
    EXPECT_EQ(fast.due_ns(384000ull * 86400 * 365 + 192000),
              86400ull * 365 * 1000000000u + 500000000u);
}

TEST(Pacer, AnInputThatKeepsAReadWaitingPastItsDeadlineStartsTheClockOver) {
    play::Pacer pacer(1000000, 1000); // one frame a millisecond: frame 10 due at 11 ms
    // The cases share one pacer and depend on their order. The first three leave the clock alone,
    // the fourth restarts it, and the fifth checks the restarted clock.
    struct Case {
        const char *what;
        uint64_t frame, read_ns, now_ns, stalled_ns, due_after;
    } cases[] = {
        {"delivered before its deadline", 10, 5000000, 10000000, 0, 11000000},
        {"a late start of the read, delivered at once", 10, 20000000, 20100000, 0, 11000000},
        {"within the tolerance", 10, 5000000, 13000000, 0, 11000000},
        {"waited 4 ms past the deadline", 10, 9000000, 15000000, 4000000, 20000000},
        {"then frame 20 due 10 ms later", 20, 21000000, 21000000, 0, 30000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is the lead given after a stall. In the fourth case the data comes at
        // 15 ms for a deadline of 11 ms, so 4 ms are reported and frame 10 becomes due at 15 + 5 =
        // 20 ms. In the second case the read itself began late and took only 0.1 ms, so the input
        // is not to blame and the deadline stays.
        EXPECT_EQ(pacer.arrived(c.frame, c.read_ns, c.now_ns, 5000000), c.stalled_ns);
        EXPECT_EQ(pacer.due_ns(c.frame), c.due_after);
    }
}

} // namespace
