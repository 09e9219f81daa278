// SPDX-License-Identifier: GPL-2.0-or-later
// The demo end to end, as short as it goes: the real host with the built module, fed by
// audio-shm-play; and the module installed in a host's per-user plug-in folder, found there by
// libobs's own search.
#include "tone_check.h"
#include "tool_paths.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string module_name = AUDIO_RENDER_MODULE_NAME;

using tooltest::expect_tone;

// The player's "N written, M dropped" and the host's packet count: every block written reached
// the host. A block dropped on a full ring means the host's reader was held up for longer than
// the ring holds (40 ms), which a loaded machine can do; a few such blocks are tolerated.
void expect_delivered(const std::string &played, size_t blocks, const std::string &host = "") {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(played, m, std::regex("(\\d+) written, (\\d+) dropped")))
        << played;
    const size_t written = std::stoul(m[1]), dropped = std::stoul(m[2]);
    EXPECT_EQ(written + dropped, blocks) << played;
    EXPECT_LE(dropped, blocks / 50) << played;
    if (!host.empty()) {
        EXPECT_NE(host.find("packets:            " + std::to_string(written) + " "),
                  std::string::npos)
            << host;
    }
}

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

// What the Windows host writes (the WAV and the packet list) gives the summary the host itself
// prints: --summarize reads them back without libobs.
TEST(Demo, TheSummaryComesBackFromTheWavAndThePacketList) {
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
