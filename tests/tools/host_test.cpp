// SPDX-License-Identifier: GPL-2.0-or-later
// The host tool: its argument errors, and the module installed in a host's per-user plug-in
// folder, found there by libobs's own search and alone.
#include "bad_command_lines.h"
#include "delivery_check.h"
#include "tone_check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string module_name = AUDIO_RENDER_MODULE_NAME;

using tooltest::expect_delivered;
using tooltest::expect_tone;
using tooltest::ToolArgs;

TEST_F(ToolArgs, HostRejectsBadCommandLines) {
    check(tooltest::host_tool,
          {
              {"no name", {}, 2, "--name is required"},
              {"rate libobs does not mix at", {"-n", "NAME", "--rate", "22050"}, 2, "--rate"},
              {"no module there",
               {"-n", "NAME", "--module", path("none.so")},
               1,
               "cannot open the module"},
              {"no channel appears", {"-n", "NAME", "--wait", "0.2"}, 1, "no channel"},
          });
}

// What the Windows host writes (the WAV and the packet list) gives the summary the host itself
// prints: --summarize reads them back without libobs.
TEST(Host, TheSummaryComesBackFromTheWavAndThePacketList) {
    tooltest::TempDir out;
    const std::string name = unique_name("ar_tools_sum");
    const std::string wav = out.path() + "/received.wav", list = out.path() + "/packets.txt";
    tooltest::Child play(
        {tooltest::play_tool, "-n", name, "-q", "--hold", "--tone", "660", "--duration", "0.5"});
    ASSERT_TRUE(play.wait_for_output("waiting for SIGUSR1"));
    tooltest::Child host({tooltest::host_tool, "-n", name, "-o", wav, "--packets", list, "--idle",
                          "0.5", "--module", AUDIO_RENDER_MODULE});
    ASSERT_TRUE(host.wait_for_output("reading channel")) << host.wait().err;
    play.signal(SIGUSR1);
    EXPECT_EQ(play.wait().exit_code, 0);
    const auto live = host.wait();
    ASSERT_EQ(live.exit_code, 0) << live.err;
    const auto again = tooltest::run(
        {tooltest::host_tool, "--summarize", "-n", name, "-o", wav, "--packets", list});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, live.out);
    EXPECT_NE(again.out.find("dominant frequency: 660."), std::string::npos) << again.out;
    // Without the list there is nothing to summarize.
    EXPECT_NE(tooltest::run({tooltest::host_tool, "--summarize", "-n", name, "-o", wav}).exit_code,
              0);
}

TEST(Install, TheHostFindsTheModuleInItsPerUserFolder) {
    tooltest::TempDir prefix;
    const auto installed = tooltest::run(
        {CMAKE_COMMAND_PATH, "--install", AUDIO_RENDER_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const std::string root = prefix.path() + "/" + module_name;
    EXPECT_TRUE(fs::exists(root + "/bin/64bit/" + module_name + ".so"));
    EXPECT_TRUE(fs::exists(root + "/data/locale/en-US.ini"));
    for (const char *licence : {"LICENSE", "LICENSE-MIT"}) { // GPL, and the MIT channel inside
        EXPECT_TRUE(fs::exists(root + "/" + licence)) << licence;
    }
    EXPECT_FALSE(fs::exists(prefix.path() + "/include")); // the SDK is a component of its own

    // As the demo does it: the player holds, the host's source opens the channel, the player
    // starts.
    const std::string name = unique_name("ar_tools_inst");
    const std::string wav = prefix.path() + "/received.wav";
    tooltest::Child play(
        {tooltest::play_tool, "-n", name, "-q", "--hold", "--tone", "880", "--duration", "0.5"});
    ASSERT_TRUE(play.wait_for_output("waiting for SIGUSR1"));
    tooltest::Child host(
        {tooltest::host_tool, "--plugins", prefix.path(), "-n", name, "-o", wav, "--idle", "0.5"});
    ASSERT_TRUE(host.wait_for_output("reading channel")) << host.wait().err;
    play.signal(SIGUSR1);
    const auto played = play.wait();
    EXPECT_EQ(played.exit_code, 0) << played.err;
    expect_delivered(played.out, 50);
    const auto o = host.wait();
    ASSERT_EQ(o.exit_code, 0) << o.err;
    expect_tone(wav, 880, 0.5);
}

// libobs searches the system's plug-in folders too (one of them relative to the working
// directory, "../../obs-plugins/64bit"); the host must open only what lies in the folder it was
// given. A decoy module placed where that relative search finds it must stay unloaded, whatever
// plug-ins the machine itself has.
TEST(Install, TheHostLoadsOnlyTheModulesOfItsPluginFolder) {
    tooltest::TempDir prefix, sandbox;
    const auto installed = tooltest::run(
        {CMAKE_COMMAND_PATH, "--install", AUDIO_RENDER_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    fs::create_directories(sandbox.path() + "/obs-plugins/64bit");
    fs::create_directories(sandbox.path() + "/run/here");
    fs::copy_file(prefix.path() + "/" + module_name + "/bin/64bit/" + module_name + ".so",
                  sandbox.path() + "/obs-plugins/64bit/decoy_render.so");

    // No channel: the host loads its modules, finds no channel at once and ends.
    tooltest::Child host({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", sandbox.path() + "/run/here",
                          tooltest::host_tool, "--plugins", prefix.path(), "-n",
                          unique_name("ar_tools_only"), "--wait", "0"});
    const auto o = host.wait();
    EXPECT_NE(o.err.find("no channel"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Loaded Modules:"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(module_name), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("decoy_render"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Duplicate library"), std::string::npos) << o.err;
}

} // namespace
