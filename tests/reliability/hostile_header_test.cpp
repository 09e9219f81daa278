// SPDX-License-Identifier: GPL-2.0-or-later
// The hostile-header catalogue, fed through a live "audio_render" source in the real libobs:
// every header check the channel makes and every block the output refuses. In each case the
// host keeps running, the trouble is logged once per kind (not once per poll), nothing reaches
// the host, and the source plays again once the producer writes sound blocks.
#include "live_source.h"
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;
using namespace reliability;

std::string narrow(const audio_shm_char *units) {
    std::string out;
    for (; *units != 0; ++units) {
        out.push_back(static_cast<char>(*units));
    }
    return out;
}

// A sound block in slot `i`: 16-bit stereo at 48 kHz, stamped now.
void SoundSlot(const RawChannel &c, uint32_t i, uint32_t offset, uint32_t size) {
    c.sound_slot(i, offset, size, NowMs());
}

constexpr uint32_t kDataStart = 512, kArea = 256;
constexpr size_t kFullSize = kDataStart + AUDIO_SHM_SLOTS * kArea;

// Two sound blocks ready (slots 0 and 1), read_index 0.
void SoundRing(const RawChannel &c) {
    for (uint32_t i = 0; i < AUDIO_SHM_SLOTS; ++i) {
        SoundSlot(c, i, kDataStart + i * kArea, kArea);
    }
    c.u32(off::read_index, 0);
    c.u32(off::write_index, 3);
}

struct HeaderCase {
    const char *what;
    size_t size;
    std::function<void(const RawChannel &)> corrupt;
    bool opens; // the open succeeds and the read fails, or the open fails
    std::function<void(const RawChannel &)> repair; // makes the ring readable again (opens only)
};

std::vector<HeaderCase> HeaderCases() {
    return {
        {"read_index above 4", kFullSize,
         [](const RawChannel &c) {
             SoundRing(c);
             c.u32(off::read_index, 7);
         },
         true, [](const RawChannel &c) { c.u32(off::read_index, 0); }},
        {"block past the end of the mapping", kFullSize,
         [](const RawChannel &c) {
             SoundRing(c);
             c.u32(off::data_offset, static_cast<uint32_t>(kFullSize) - 16);
             c.u32(off::data_size, 64);
         },
         true, [](const RawChannel &c) { c.u32(off::data_offset, kDataStart); }},
        {"block offset wrapping 32 bits", kFullSize,
         [](const RawChannel &c) {
             SoundRing(c);
             c.u32(off::data_offset, 0xFFFFFFF0u);
             c.u32(off::data_size, 0x20);
         },
         true,
         [](const RawChannel &c) {
             c.u32(off::data_offset, kDataStart);
             c.u32(off::data_size, kArea);
         }},
        {"mapping smaller than the header", 200, [](const RawChannel &) {}, false, nullptr},
        {"lock name without terminator", off::lock_name + 10,
         [](const RawChannel &c) {
             for (size_t at = off::lock_name; at < c.size(); ++at) {
                 c.bytes()[at] = 'A';
             }
         },
         false, nullptr},
    };
}

TEST(HostileHeader, EveryHeaderCheckThroughALiveSource) {
    for (const HeaderCase &hc : HeaderCases()) {
        SCOPED_TRACE(hc.what);
        RawChannel channel(hc.size);
        hc.corrupt(channel);
        // The blocks are written once the source reads: those written before are passed over.
        const bool writes = channel.size() >= off::lock_name;
        const uint32_t written = writes ? channel.u32(off::write_index) : 0;
        if (writes) {
            channel.u32(off::write_index, channel.u32(off::read_index));
        }
        const std::string name = narrow(channel.name());
        const size_t from = LineCount();

        obs_data_t *settings = ChannelSettings(name);
        Source source(settings);
        obs_data_release(settings);
        ASSERT_NE(source.get(), nullptr);
        if (writes) {
            channel.u32(off::write_index, written);
        }
        const std::vector<unsigned char> before(channel.bytes(), channel.bytes() + channel.size());
        PacketCounter packets(source.get());
        const std::string invalid = "audio shared memory header invalid [" + name + "]";
        const std::string open_failed = "open audio shared memory failed [" + name + "]";
        if (hc.opens) {
            ASSERT_TRUE(WaitForLine(from, invalid));
        }
        std::this_thread::sleep_for(kManyPolls);

        EXPECT_EQ(CountSince(from, invalid, LOG_WARNING), hc.opens ? 1u : 0u);
        EXPECT_EQ(CountSince(from, open_failed, LOG_ERROR), hc.opens ? 0u : 1u);
        EXPECT_EQ(CountPrefixSince(from, "audio block dropped"), 0u);
        EXPECT_EQ(packets.count(), 0u);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), channel.bytes()))
            << "the reader changed the ring";

        if (hc.opens) {
            // The source kept polling the same channel: once the header is sound, it plays.
            hc.repair(channel);
            EXPECT_TRUE(WaitFor([&] { return packets.count() >= 1; }));
            EXPECT_EQ(CountSince(from, invalid, LOG_WARNING), 1u);
        } else {
            // A failed open is not retried, not even by setting the same name again.
            source.SetChannel(name);
            std::this_thread::sleep_for(kManyPolls);
            EXPECT_EQ(CountSince(from, open_failed, LOG_ERROR), 1u);
        }
    }
}

struct RefusedCase {
    const char *what;
    uint32_t sample_rate, channels, bits_per_sample, audio_format;
    const char *line; // start of the one line logged for the kind
};

const RefusedCase kRefused[] = {
    {"no channels", 48000, 0, 16, AUDIO_FORMAT_16BIT, "audio block dropped, no channels"},
    {"no sample rate", 0, 2, 16, AUDIO_FORMAT_16BIT, "audio block dropped, no sample rate"},
    {"bits below 8", 48000, 2, 4, AUDIO_FORMAT_16BIT,
     "audio block dropped, bits per sample too small"},
    {"format 0", 48000, 2, 16, 0, "audio block dropped, unknown audio format"},
    {"format 9", 48000, 2, 16, 9, "audio block dropped, unknown audio format"},
    {"8 bits for 16-bit samples", 48000, 2, 8, AUDIO_FORMAT_16BIT,
     "audio block dropped, bits per sample do not match the format"},
    {"16 bits for 8-bit samples", 48000, 2, 16, AUDIO_FORMAT_U8BIT,
     "audio block dropped, bits per sample do not match the format"},
    {"16 bits for float planar", 48000, 2, 16, AUDIO_FORMAT_FLOAT_PLANAR,
     "audio block dropped, bits per sample do not match the format"},
    {"1 Hz", 1, 2, 16, AUDIO_FORMAT_16BIT, "audio block dropped, sample rate out of range"},
    {"1 MHz", 1000000, 2, 16, AUDIO_FORMAT_16BIT, "audio block dropped, sample rate out of range"},
    {"7 channels", 48000, 7, 16, AUDIO_FORMAT_16BIT, "audio block dropped, no speaker layout"},
    {"258 channels", 48000, 258, 16, AUDIO_FORMAT_16BIT, "audio block dropped, no speaker layout"},
};

// Writes `count` blocks and waits until the source has taken all it can.
void WriteAndDrain(TestChannel &channel, int count, const audio_shm_block_info &info) {
    WriteBlocks(channel, count, info);
    ASSERT_TRUE(channel.WaitDrained());
}

TEST(HostileHeader, EveryRefusedBlockThroughALiveSource) {
    for (const RefusedCase &rc : kRefused) {
        SCOPED_TRACE(rc.what);
        const size_t from = LineCount();
        LiveSource live;
        ASSERT_TRUE(WaitForLine(from, "audio shared memory opened success["));
        WriteAndDrain(live.channel, 6,
                      BlockInfo(rc.sample_rate, rc.channels, rc.bits_per_sample, rc.audio_format));
        std::this_thread::sleep_for(kManyPolls);

        EXPECT_EQ(CountPrefixSince(from, rc.line), 1u);
        EXPECT_EQ(CountPrefixSince(from, "audio block dropped"), 1u);
        EXPECT_EQ(live.packets.count(), 0u);
        // A refused block is taken from the ring and dropped, so the stream goes on after it.
        EXPECT_EQ(audio_shm_producer_unread(live.channel.producer()), 0u);
        // The channel is declared: every sound block is taken, the last one too.
        WriteAndDrain(live.channel, 3, SoundInfo());
        EXPECT_TRUE(WaitFor([&] { return live.packets.count() >= 3; }));
    }
}

TEST(HostileHeader, OneLinePerKindWhenKindsAlternate) {
    const size_t from = LineCount();
    LiveSource live;
    ASSERT_TRUE(WaitForLine(from, "audio shared memory opened success["));
    for (int pass = 0; pass < 3; ++pass) {
        for (const RefusedCase &rc : kRefused) {
            WriteAndDrain(
                live.channel, 1,
                BlockInfo(rc.sample_rate, rc.channels, rc.bits_per_sample, rc.audio_format));
        }
        WriteAndDrain(live.channel, 1, SoundInfo());
    }
    std::this_thread::sleep_for(kManyPolls);
    for (const char *kind :
         {"audio block dropped, no channels", "audio block dropped, no sample rate",
          "audio block dropped, bits per sample too small",
          "audio block dropped, unknown audio format",
          "audio block dropped, bits per sample do not match the format",
          "audio block dropped, sample rate out of range",
          "audio block dropped, no speaker layout"}) {
        EXPECT_EQ(CountPrefixSince(from, kind), 1u) << kind;
    }
    EXPECT_EQ(CountPrefixSince(from, "audio block dropped"), 7u);
}

} // namespace

// Channel counts with no speaker layout are a refused kind, whatever the format: one line per
// run, nothing handed to libobs, and the source plays on after them.
TEST(HostileHeader, ChannelCountsWithoutLayoutAreRefusedAndTheSourcePlaysOn) {
    for (const uint32_t channels : {7u, 9u, 258u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(channels);
        const size_t from = LineCount();
        LiveSource live;
        WriteAndDrain(live.channel, 4, BlockInfo(48000, channels, 16, AUDIO_FORMAT_16BIT_PLANAR));
        WriteAndDrain(live.channel, 4, BlockInfo(48000, channels, 32, AUDIO_FORMAT_FLOAT));
        std::this_thread::sleep_for(kManyPolls);
        EXPECT_EQ(live.packets.count(), 0u);
        EXPECT_EQ(CountPrefixSince(from, "audio block dropped, no speaker layout"), 1u);
        WriteAndDrain(live.channel, 3, SoundInfo());
        EXPECT_TRUE(WaitFor([&] { return live.packets.count() >= 2; }));
    }
}
