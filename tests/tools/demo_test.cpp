// SPDX-License-Identifier: GPL-2.0-or-later
// The demo end to end, as short as it goes: the real host with the built module, fed by
// audio-shm-play.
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
}

} // namespace
