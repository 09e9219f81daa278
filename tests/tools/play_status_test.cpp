// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play's status line on a terminal: whether a reader holds the channel, and whether it
// takes the blocks. Plays for seconds, so it is a program of its own.
#include "channel_reader.h"
#include "held_mark.h"
#include "tool_paths.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Play, TheStatusLineSaysWhetherAReaderHoldsTheChannelAndTakesItsBlocks) {
    const std::string name = unique_name("ar_tools_status");
    // On a terminal (script's pseudo-terminal), where the status line is shown.
    tooltest::Child play(
        {"/usr/bin/script", "-qfec",
         std::string(tooltest::play_tool) + " -n " + name + " --duration 3 --drain 0.1",
         "/dev/null"});
    ASSERT_TRUE(play.wait_for_output("no reader"));
    // A reader's mark held by hand, as the reader holds it.
    ASSERT_TRUE(tooltest::wait_for_object(name));
    {
        const HeldMark mark(name, HeldMark::reader_byte);
        ASSERT_TRUE(mark.held());
        EXPECT_TRUE(play.wait_for_output("reader idle"));
        tooltest::ChannelReader reader(name);
        ASSERT_TRUE(reader.is_open());
        EXPECT_FALSE(reader.read_all(60).empty());
        EXPECT_TRUE(play.wait_for_output("reader consuming"));
    }
    EXPECT_EQ(play.wait().exit_code, 0);
}

} // namespace
