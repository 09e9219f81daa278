// SPDX-License-Identifier: GPL-2.0-or-later
// Time stamp regulation: the anchor, the 300 ms window both ways, the 100 ns truncation, and the
// shift onto the computed time when stamps stay behind.
#include "block_output.h"
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using block_output::BlockValues;
using block_output::OutputBlock;

constexpr uint64_t kMs = 1000000; // ns

class Regulator : public testing::Test {
  protected:
    void SetUp() override { recording_sink::Reset(); }

    // Hands over one 10 ms stereo 16-bit block at 48 kHz stamped `ms`; returns its time stamp.
    uint64_t Block(uint64_t ms, obs_source_t *source = recording_sink::FakeSource(),
                   uint32_t frames = 480, uint32_t rate = 48000) {
        BlockValues v;
        v.data_size = frames * 4;
        v.sample_rate = rate;
        v.channels = 2;
        v.bits_per_sample = 16;
        v.audio_format = AUDIO_FORMAT_16BIT;
        v.timestamp_ms = ms;
        OutputBlock(run_, source, block_, v, recording_sink::Sink());
        return run_.regulator.last_output_pts;
    }

    std::vector<std::string> Warnings() {
        std::vector<std::string> out;
        for (const auto &line : recording_sink::lines) {
            if (line.level == LOG_WARNING) {
                out.push_back(line.text);
            }
        }
        return out;
    }

    block_output::Run run_;
    uint8_t block_[4096] = {};
};

TEST_F(Regulator, FirstBlockSetsTheAnchor) {
    EXPECT_EQ(Block(5000), 5000 * kMs);
    EXPECT_EQ(run_.regulator.start_audio_pts, 5000 * kMs);
    EXPECT_EQ(Block(5010), 5010 * kMs);
    ASSERT_EQ(recording_sink::lines.size(), 1u);
    EXPECT_EQ(recording_sink::lines[0].level, LOG_INFO);
    EXPECT_EQ(recording_sink::lines[0].text,
              "first receive audio data, set start_audio_pts [time_stamp_ns:5000000000]");
    ASSERT_EQ(recording_sink::packets.size(), 2u);
    EXPECT_EQ(recording_sink::packets[1].timestamp, 5010 * kMs);
}

// A stamp of 0 is an anchor like any other: the regulator goes on from it, and the first line
// is not logged again.
TEST_F(Regulator, StampZeroIsAnAnchor) {
    EXPECT_EQ(Block(0), 0u);
    EXPECT_TRUE(run_.regulator.anchored);
    EXPECT_EQ(Block(10), 10 * kMs);
    ASSERT_EQ(recording_sink::lines.size(), 1u);
    EXPECT_EQ(recording_sink::lines[0].text,
              "first receive audio data, set start_audio_pts [time_stamp_ns:0]");
}

TEST_F(Regulator, WindowOf300msHoldsBothWaysIncludingItsBounds) {
    Block(10000);
    // Computed time is now 10010 ms.
    EXPECT_EQ(Block(10010 + 300), 10010 * kMs);
    EXPECT_EQ(Block(10020 - 300), 10020 * kMs);
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(Regulator, MoreThan300msAheadReanchorsOnTheStamp) {
    Block(10000);
    EXPECT_EQ(Block(10010 + 301), 10311 * kMs);
    EXPECT_EQ(run_.regulator.start_audio_pts, 10311 * kMs);
    EXPECT_EQ(Block(10321), 10321 * kMs);
    EXPECT_EQ(Warnings(), std::vector<std::string>{"receive time_stamp too large!!! "
                                                   "[time_stamp_ns:10311000000]"
                                                   "[cur_calc_pts:10010000000]"});
}

// A late block is not stacked onto the previous packet: its packet comes 10 ms after it, on the
// computed time.
TEST_F(Regulator, MoreThan300msBehindGoesOnFromTheComputedTime) {
    Block(10000);
    const uint64_t previous = Block(10010);
    EXPECT_EQ(Block(10020 - 301), previous + 10 * kMs);
    // The late block's audio counts: the computed time goes on.
    EXPECT_EQ(run_.regulator.elapsed_100ns, 3 * 100000u);
    EXPECT_EQ(Block(10030), 10030 * kMs);
    EXPECT_EQ(Warnings(), std::vector<std::string>{"receive time_stamp too small!!! "
                                                   "[time_stamp_ns:9719000000]"
                                                   "[cur_calc_pts:10020000000]"});
}

TEST_F(Regulator, DurationIsTruncatedTo100nsUnits) {
    // 1024 frames at 44.1 kHz last 232199.5... units of 100 ns.
    Block(1000, recording_sink::FakeSource(), 1024, 44100);
    Block(1023, recording_sink::FakeSource(), 1024, 44100);
    EXPECT_EQ(run_.regulator.elapsed_100ns, 2 * 232199u);
    EXPECT_EQ(Block(1046, recording_sink::FakeSource(), 1024, 44100), 1000 * kMs + 2 * 23219900);
}

TEST_F(Regulator, NullSourceOutputsNothingAndCountsNothing) {
    Block(1000, nullptr);
    EXPECT_TRUE(recording_sink::packets.empty());
    EXPECT_EQ(run_.regulator.elapsed_100ns, 0u);
    EXPECT_EQ(run_.regulator.last_output_pts, 1000 * kMs);
    // The computed time has not moved.
    EXPECT_EQ(Block(1010, nullptr), 1000 * kMs);
}

TEST_F(Regulator, StampsBehindForMoreThan300msAreShiftedOntoTheComputedTime) {
    Block(10000);
    // From here the producer's clock runs 1 s behind.
    uint64_t pts = 0;
    for (int k = 1; k <= 31; ++k) {
        pts = Block(10000 + 10 * k - 1000);
        ASSERT_EQ(pts, (10000 + 10 * k) * kMs) << k;
    }
    EXPECT_EQ(Warnings().size(), 1u) << "the same warning again within 10 s is left out";
    // 310 ms late so far: the next late block goes on from the computed time...
    EXPECT_EQ(Block(10320 - 1000), 10320 * kMs);
    ASSERT_EQ(Warnings().size(), 2u);
    EXPECT_EQ(Warnings().back(), "receive time_stamp too small for over 300 ms, shift producer "
                                 "clock [time_stamp_ns:9320000000][cur_calc_pts:10320000000]");
    // ...and the producer's clock is judged from there: no more warnings.
    EXPECT_EQ(Block(10330 - 1000), 10330 * kMs);
    EXPECT_EQ(Block(10340 - 1000 + 4), 10340 * kMs);
    EXPECT_EQ(Warnings().size(), 2u);
}

TEST_F(Regulator, ShiftIsClearedWhenTheProducerClockComesBack) {
    Block(10000);
    for (int k = 1; k <= 32; ++k) {
        Block(10000 + 10 * k - 1000);
    }
    ASSERT_NE(run_.regulator.clock_shift_ns, 0u);
    // The producer's clock steps forward again to where it was: on time, not 1 s ahead.
    EXPECT_EQ(Block(10330), 10330 * kMs);
    EXPECT_EQ(run_.regulator.clock_shift_ns, 0u);
    EXPECT_EQ(recording_sink::lines.back().level, LOG_INFO);
    EXPECT_EQ(recording_sink::lines.back().text,
              "receive time_stamp on time again, clear producer clock shift "
              "[time_stamp_ns:10330000000][cur_calc_pts:10330000000]");
    EXPECT_EQ(Block(10340), 10340 * kMs);
}

TEST_F(Regulator, SmallShiftIsKeptWhileTheShiftedStampsFitBetter) {
    Block(10000);
    // 310 ms behind, then jittering near the edge of the window.
    for (int k = 1; k <= 32; ++k) {
        Block(10000 + 10 * k - 310);
    }
    const uint64_t shift = run_.regulator.clock_shift_ns;
    ASSERT_NE(shift, 0u);
    EXPECT_EQ(Block(10330 - 299), 10330 * kMs);
    EXPECT_EQ(Block(10340 - 305), 10340 * kMs);
    EXPECT_EQ(run_.regulator.clock_shift_ns, shift);
}

TEST_F(Regulator, ShiftedClockStillReanchorsWhenItRunsAhead) {
    Block(10000);
    for (int k = 1; k <= 32; ++k) {
        Block(10000 + 10 * k - 1000);
    }
    // The producer pauses for 500 ms on its new clock: the pause shows as on the computed one.
    EXPECT_EQ(Block(10330 - 1000 + 500), 10830 * kMs);
    EXPECT_EQ(Block(10840 - 1000), 10840 * kMs);
}

TEST_F(Regulator, ExactlyThreeHundredMsOfLateAudioIsNotYetShifted) {
    Block(10000);
    for (int k = 1; k <= 30; ++k) {
        Block(10000 + 10 * k - 1000);
    }
    // 300 ms late so far, not more: still the isolated rule, not yet the shift.
    EXPECT_EQ(Block(10310 - 1000), 10310 * kMs);
    EXPECT_EQ(run_.regulator.clock_shift_ns, 0u);
}

TEST_F(Regulator, LateRunIsBrokenByABlockOnTime) {
    Block(10000);
    for (int k = 1; k <= 20; ++k) {
        Block(10000 + 10 * k - 1000);
    }
    Block(10210); // on time
    for (int k = 22; k <= 41; ++k) {
        Block(10000 + 10 * k - 1000);
    }
    // Two runs of 200 ms each: neither is over 300 ms.
    for (const std::string &line : Warnings()) {
        EXPECT_EQ(line.find("shift producer clock"), std::string::npos);
    }
}

// A producer whose stamps run ahead with every block (stamps in microseconds) makes the same
// warning per block: logged the first time, then once per 10 s of the sink's clock with the
// number left out since, the text otherwise unchanged.
TEST_F(Regulator, RepeatedWarningIsLoggedOncePer10sWithTheCountLeftOut) {
    Block(1000);
    for (uint64_t k = 1; k <= 2001; ++k) {
        recording_sink::now_ns = k * 10 * kMs; // the host's clock moves a block per block
        Block(1000 + 1000 * k);
    }
    const std::vector<std::string> warnings = Warnings();
    ASSERT_EQ(warnings.size(), 3u) << "20 s of blocks: the first line, then one per 10 s";
    EXPECT_EQ(warnings[0], "receive time_stamp too large!!! [time_stamp_ns:2000000000]"
                           "[cur_calc_pts:1010000000]");
    // Block 1001 is the first 10 s after block 1: blocks 2 to 1000 were left out.
    EXPECT_EQ(warnings[1], "receive time_stamp too large!!! [time_stamp_ns:1002000000000]"
                           "[cur_calc_pts:1001010000000][repeats since last logged:999]");
    EXPECT_EQ(warnings[2].substr(warnings[2].find("][repeats")),
              "][repeats since last logged:999]");
    EXPECT_EQ(recording_sink::packets.size(), 2002u) << "only lines are left out, never blocks";
}

// Each kind has its own limit: one kind logged does not hold back another.
TEST_F(Regulator, EachRepeatedKindIsLimitedOnItsOwn) {
    Block(10000);
    Block(20000); // too large
    Block(1000);  // too small
    Block(40000); // too large again, within 10 s
    Block(1000);  // too small again
    ASSERT_EQ(Warnings().size(), 2u);
    EXPECT_EQ(Warnings()[0].rfind("receive time_stamp too large!!!", 0), 0u);
    EXPECT_EQ(Warnings()[1].rfind("receive time_stamp too small!!!", 0), 0u);
    recording_sink::now_ns = 10000 * kMs;
    Block(60000);
    ASSERT_EQ(Warnings().size(), 3u);
    EXPECT_EQ(Warnings()[2].rfind("receive time_stamp too large!!!", 0), 0u);
    EXPECT_NE(Warnings()[2].find("[repeats since last logged:1]"), std::string::npos);
}

} // namespace
