// SPDX-License-Identifier: GPL-2.0-or-later
// A tone written by a producer reaches libobs with its samples intact, for every sample format,
// interleaved and planar, and for 1, 2 and 6 channels. The packets are observed where libobs
// hands them to the source's audio capture callbacks: already converted to the host's float
// planar 48 kHz stereo.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

namespace {

using namespace obs_host;

constexpr uint32_t kFrames = 480; // 10 ms
constexpr int kBlocks = 5;

struct Case {
    uint32_t format;
    uint32_t channels;
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << "format " << c.format << ", " << c.channels << " channels";
}

std::string Name(const testing::TestParamInfo<Case> &info) {
    return "format" + std::to_string(info.param.format) + "_channels" +
           std::to_string(info.param.channels);
}

float Tolerance(uint32_t format) {
    switch (format) {
    case AUDIO_FORMAT_U8BIT:
    case AUDIO_FORMAT_U8BIT_PLANAR:
        return 1.0f / 128.0f;
    case AUDIO_FORMAT_16BIT:
    case AUDIO_FORMAT_16BIT_PLANAR:
        return 1.0f / 32768.0f;
    default:
        return 1e-5f;
    }
}

// The tone of each input channel: 440 Hz on the first, 660 Hz on the second, silence beyond
// (so a 5.1 downmix keeps the two tones apart on the left and right).
std::vector<float> InputChannel(uint32_t c, uint64_t first) {
    if (c < 2) {
        return Sine(c == 0 ? 440.0 : 660.0, first, kFrames);
    }
    return std::vector<float>(kFrames, 0.0f);
}

// The largest difference between `out` and `gain` × `ref`, with `gain` fitted by least squares.
float Residual(const std::vector<float> &out, const std::vector<float> &ref, double *gain) {
    double dot = 0, norm = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        dot += double{out[i]} * ref[i];
        norm += double{ref[i]} * ref[i];
    }
    *gain = norm > 0 ? dot / norm : 0;
    float worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        worst = std::max(worst, std::fabs(out[i] - static_cast<float>(*gain * ref[i])));
    }
    return worst;
}

class AudioPath : public testing::TestWithParam<Case> {};

TEST_P(AudioPath, ToneArrivesIntact) {
    const Case c = GetParam();
    TestChannel channel;
    Source source;
    PacketCapture capture(source.get());
    source.SetChannel(channel.name());

    const uint64_t start_ms = NowMs();
    // One block more than observed: the newest block waits in the ring for its successor.
    for (int b = 0; b <= kBlocks; ++b) {
        std::vector<std::vector<float>> input;
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            input.push_back(InputChannel(ch, uint64_t{kFrames} * b));
        }
        ASSERT_TRUE(channel.Write(EncodeBlock(input, c.format),
                                  BlockInfo(c.format, c.channels, start_ms + 10 * b)));
    }
    ASSERT_TRUE(capture.WaitForCount(kBlocks));

    const std::vector<Packet> packets = capture.Packets();
    std::vector<float> out[2];
    for (int b = 0; b < kBlocks; ++b) {
        ASSERT_EQ(packets[b].frames, kFrames);
        for (int side = 0; side < 2; ++side) {
            out[side].insert(out[side].end(), packets[b].planes[side].begin(),
                             packets[b].planes[side].end());
        }
    }
    for (int side = 0; side < 2; ++side) {
        // Mono goes to both sides; otherwise each side carries its own tone.
        const std::vector<float> ref =
            Sine(c.channels == 1 || side == 0 ? 440.0 : 660.0, 0, kFrames * kBlocks);
        double gain = 0;
        const float residual = Residual(out[side], ref, &gain);
        EXPECT_LT(residual, 2 * Tolerance(c.format) + 1e-4f) << "side " << side;
        if (c.channels == 2) {
            // Same layout and rate: only the sample format is converted.
            EXPECT_NEAR(gain, 1.0, 1e-3) << "side " << side;
        } else {
            // Up- or downmixed by libobs: the tone keeps its shape at some gain.
            EXPECT_GT(gain, 0.3) << "side " << side;
            EXPECT_LT(gain, 1.5) << "side " << side;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioPath,
                         testing::Values(Case{AUDIO_FORMAT_U8BIT, 2}, Case{AUDIO_FORMAT_16BIT, 2},
                                         Case{AUDIO_FORMAT_32BIT, 2}, Case{AUDIO_FORMAT_FLOAT, 2},
                                         Case{AUDIO_FORMAT_U8BIT_PLANAR, 2},
                                         Case{AUDIO_FORMAT_16BIT_PLANAR, 2},
                                         Case{AUDIO_FORMAT_32BIT_PLANAR, 2},
                                         Case{AUDIO_FORMAT_FLOAT_PLANAR, 2}),
                         Name);

INSTANTIATE_TEST_SUITE_P(Channels, AudioPath,
                         testing::Values(Case{AUDIO_FORMAT_16BIT, 1},
                                         Case{AUDIO_FORMAT_FLOAT_PLANAR, 1},
                                         Case{AUDIO_FORMAT_16BIT, 6},
                                         Case{AUDIO_FORMAT_FLOAT_PLANAR, 6}),
                         Name);

} // namespace

namespace {

// The block buffer starts at one byte after an open and grows to each larger block: every block
// still arrives whole, in order.
TEST(BlockBuffer, GrowsToEachLargerBlock) {
    TestChannel channel(256 * 1024);
    Source source;
    PacketCapture capture(source.get());
    source.SetChannel(channel.name());
    const uint64_t start = NowMs();
    const std::vector<float> one = {0.25f};
    ASSERT_TRUE(channel.Write(EncodeBlock({one}, AUDIO_FORMAT_U8BIT),
                              BlockInfo(AUDIO_FORMAT_U8BIT, 1, start)));
    const uint32_t frames[] = {480, 4800, 48000, 480};
    for (uint32_t n : frames) {
        const std::vector<float> tone = Sine(440.0, 0, n);
        ASSERT_TRUE(channel.Write(EncodeBlock({tone, tone}, AUDIO_FORMAT_16BIT),
                                  BlockInfo(AUDIO_FORMAT_16BIT, 2, start)));
    }
    ASSERT_TRUE(capture.WaitForCount(4));
    const std::vector<Packet> packets = capture.Packets();
    EXPECT_EQ(packets[0].frames, 1u);
    for (size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(packets[k].frames, frames[k - 1]) << k;
    }
}

} // namespace
