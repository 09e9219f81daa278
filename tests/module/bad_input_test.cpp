// SPDX-License-Identifier: GPL-2.0-or-later
// Whatever a producer writes, the host keeps running: blocks libobs cannot read safely are not
// handed over, and each kind of trouble is logged once per open channel.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;

struct BadBlock {
    const char *what;
    uint32_t sample_rate, channels, bits_per_sample, audio_format;
    const char *line;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadBlock &bad, std::ostream *out) {
    *out << bad.what;
}

const BadBlock kBadBlocks[] = {
    {"no_channels", 48000, 0, 16, 2, "audio block dropped, no channels [channels:0]"},
    {"no_rate", 0, 2, 16, 2, "audio block dropped, no sample rate [sample_rate:0]"},
    {"bits_4", 48000, 2, 4, 2,
     "audio block dropped, bits per sample too small [bits_per_sample:4]"},
    {"format_0", 48000, 2, 16, 0, "audio block dropped, unknown audio format [audio_format:0]"},
    {"format_9", 48000, 2, 8, 9, "audio block dropped, unknown audio format [audio_format:9]"},
    // libobs would read 16-bit samples from 8-bit ones, past the end of the block.
    {"u8_with_16_bits", 48000, 2, 16, 1,
     "audio block dropped, bits per sample do not match the format "
     "[bits_per_sample:16][audio_format:1]"},
    {"s16_with_8_bits", 48000, 2, 8, 2,
     "audio block dropped, bits per sample do not match the format "
     "[bits_per_sample:8][audio_format:2]"},
    {"float_planar_with_16_bits", 48000, 2, 16, 8,
     "audio block dropped, bits per sample do not match the format "
     "[bits_per_sample:16][audio_format:8]"},
};

class BadInput : public testing::TestWithParam<BadBlock> {};

TEST_P(BadInput, IsDroppedAndLoggedOnceAndTheFlowGoesOn) {
    const BadBlock bad = GetParam();
    TestChannel channel;
    Source source;
    PacketCapture capture(source.get());
    source.SetChannel(channel.name());
    const size_t mark = LineCount();

    audio_shm_block_info info = BlockInfo(2, 2, NowMs());
    info.sample_rate = bad.sample_rate;
    info.channels = bad.channels;
    info.bits_per_sample = bad.bits_per_sample;
    info.audio_format = bad.audio_format;
    const std::vector<uint8_t> block = StereoBlock10ms(0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(channel.Write(block, info));
    }
    // A good block after them: the channel is declared, so it is read at once.
    ASSERT_TRUE(channel.Write(block, BlockInfo(2, 2, NowMs())));
    ASSERT_TRUE(channel.WaitDrained());
    ASSERT_TRUE(capture.WaitForCount(1));

    EXPECT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.Packets()[0].frames, 480u);
    EXPECT_EQ(CountSince(mark, bad.line, LOG_WARNING), 1u);
    EXPECT_EQ(Texts(LinesSince(mark), {"audio block dropped"}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BadInput, testing::ValuesIn(kBadBlocks),
                         [](const testing::TestParamInfo<BadBlock> &param) {
                             return std::string(param.param.what);
                         });

TEST(BadHeader, IsLoggedOnceWhileItLastsAndReadingResumesAfter) {
    TestChannel channel;
    Source source;
    PacketCapture capture(source.get());
    source.SetChannel(channel.name());
    const size_t mark = LineCount();

    audio_shm_header *header = audio_shm_producer_header(channel.producer());
    ASSERT_EQ(audio_shm_producer_lock(channel.producer()), AUDIO_SHM_PRODUCER_OK);
    const uint32_t read_index = header->read_index;
    header->read_index = 9;
    audio_shm_producer_unlock(channel.producer());
    // Some tens of reads meet the bad index.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::string line = "audio shared memory header invalid [" + channel.name() + "]";
    EXPECT_EQ(CountSince(mark, line, LOG_WARNING), 1u);

    ASSERT_EQ(audio_shm_producer_lock(channel.producer()), AUDIO_SHM_PRODUCER_OK);
    header->read_index = read_index;
    audio_shm_producer_unlock(channel.producer());
    const uint64_t now = NowMs();
    ASSERT_TRUE(channel.Write(StereoBlock10ms(0), BlockInfo(2, 2, now)));
    ASSERT_TRUE(channel.Write(StereoBlock10ms(0), BlockInfo(2, 2, now + 10)));
    EXPECT_TRUE(capture.WaitForCount(1));
    EXPECT_EQ(CountSince(mark, line, LOG_WARNING), 1u);
}

// Layouts libobs has no name for (7 channels, 9 and more) still reach it without harm.
TEST(UnnamedLayouts, DoNotHarmTheHost) {
    for (uint32_t channels : {7u, 9u, 258u}) {
        TestChannel channel(1 << 20);
        Source source;
        source.SetChannel(channel.name());
        const std::vector<uint8_t> block(480 * channels * 2, 0x11);
        const uint64_t now = NowMs();
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(channel.Write(block, BlockInfo(2, channels, now + 10 * i)));
        }
        EXPECT_TRUE(channel.WaitDrained()) << channels;
    }
}

} // namespace
