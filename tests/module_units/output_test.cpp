// SPDX-License-Identifier: GPL-2.0-or-later
// The hand-over: blocks the host cannot read safely are dropped, one log line per kind per run.
#include "block_output.h"
#include "recording_sink.h"
#include "stereo_values.h"

#include <gtest/gtest.h>

namespace {

using block_output::BlockValues;

// Passes blocks with unusable header values, then a good one, through OutputBlock and reads the
// result from the recording sink's global lists. The Run remembers which kinds were already
// logged, so repeats on one Run stay silent while a fresh Run logs again. The lists outlive a
// test, so Reset has to come before the first block.
TEST(Output, UnreadableBlocksAreDroppedAndEachKindLoggedOncePerRun) {
    recording_sink::Reset();
    uint8_t block[1920] = {};
    BlockValues no_channels = Stereo10ms(1000);
    no_channels.channels = 0;
    BlockValues bad_format = Stereo10ms(1000);
    bad_format.audio_format = 9;
    block_output::Run run;
    // Six bad blocks in all, but only the first round may log: by the second, both kinds are
    // marked in run.
    for (int i = 0; i < 3; ++i) {
        for (const BlockValues &v : {no_channels, bad_format}) {
            block_output::OutputBlock(run, recording_sink::FakeSource(), block, v,
                                      recording_sink::Sink());
        }
    }
    EXPECT_TRUE(recording_sink::packets.empty());
    // Nothing reached the regulator.
    EXPECT_EQ(run.regulator.start_audio_pts, 0u);
    EXPECT_EQ(run.regulator.last_output_pts, 0u);
    ASSERT_EQ(recording_sink::lines.size(), 2u);
    EXPECT_EQ(recording_sink::lines[0].level, LOG_WARNING);
    EXPECT_EQ(recording_sink::lines[0].text, "audio block dropped, no channels [channels:0]");
    EXPECT_EQ(recording_sink::lines[1].text,
              "audio block dropped, unknown audio format [audio_format:9]");

    // A good block still goes through; a new run (a new channel) logs again.
    block_output::OutputBlock(run, recording_sink::FakeSource(), block, Stereo10ms(1000),
                              recording_sink::Sink());
    EXPECT_EQ(recording_sink::packets.size(), 1u);
    block_output::Run next;
    block_output::OutputBlock(next, recording_sink::FakeSource(), block, no_channels,
                              recording_sink::Sink());
    // The same text already stands in lines[0], so the check is on the last line: had next stayed
    // silent, an older line would be there.
    EXPECT_EQ(recording_sink::lines.back().text, "audio block dropped, no channels [channels:0]");
}

TEST(Output, MarkReportedIsTrueOncePerKind) {
    block_output::Run run;
    EXPECT_TRUE(block_output::MarkReported(run, block_output::kBadHeader));
    EXPECT_FALSE(block_output::MarkReported(run, block_output::kBadHeader));
    // Marks are kept per kind, so the earlier bad header does not hide this one.
    EXPECT_TRUE(block_output::MarkReported(run, block_output::kLockFailed));
}

} // namespace
