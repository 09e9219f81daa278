// SPDX-License-Identifier: GPL-2.0-or-later
// The demo end to end, as short as it goes: the real host with the built module, fed by
// audio-shm-play; and the player's view of that host's source.
#include "delivery_check.h"
#include "tone_check.h"
#include "tool_paths.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using tooltest::expect_delivered;
using tooltest::expect_tone;

TEST(Demo, TheHostReceivesTheToneAndSaysSo) {
    tooltest::TempDir out;
    const std::string bin = fs::path(tooltest::play_tool).parent_path();
    const auto o =
        tooltest::run({AUDIO_RENDER_DEMO, "--no-build", "--bin", bin, "--module",
                       AUDIO_RENDER_MODULE, "--tone", "523", "--seconds", "2", "--out", out.path()},
                      120);
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
    expect_tone(out.path() + "/received.wav", 523, 2.0);
    expect_delivered(o.out, 200, o.out);
    EXPECT_NE(o.out.find("dominant frequency: 523."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("time-stamp steps:   median 10.000 ms"), std::string::npos) << o.out;
    EXPECT_GT(fs::file_size(out.path() + "/received.png"), 1000u);
    // The spectrogram came from sox, which found nothing to warn about in the host's WAV.
    EXPECT_EQ(o.err.find("sox WARN"), std::string::npos) << o.err;
}

// What the player's status line says of its reader agrees with the host's real source, which
// holds the channel while it plays it, and lets go when it ends.
TEST(Demo, ThePlayersStatusLineSeesTheHostsSourceConsuming) {
    tooltest::TempDir dir;
    const std::string name = unique_name("ar_tools_seen");
    // The host waits for the channel to appear.
    tooltest::Child host(
        {tooltest::host_tool, "-n", name, "-o", dir.path() + "/received.wav", "--duration", "1.5"});
    // On a terminal (script's pseudo-terminal), where the status line is shown.
    tooltest::Child play(
        {"/usr/bin/script", "-qfec",
         std::string(tooltest::play_tool) + " -n " + name + " --duration 4 --drain 0.1",
         "/dev/null"});
    EXPECT_TRUE(play.wait_for_output("reader consuming"));
    EXPECT_EQ(host.wait().exit_code, 0);
    const auto o = play.wait();
    EXPECT_EQ(o.exit_code, 0);
    const size_t consuming = o.out.find("reader consuming");
    ASSERT_NE(consuming, std::string::npos) << o.out;
    EXPECT_NE(o.out.find("no reader", consuming), std::string::npos) // the host's source let go
        << o.out;
}

} // namespace
