// SPDX-License-Identifier: GPL-2.0-or-later
// A libobs host in a Flatpak-like sandbox (bubblewrap: /.flatpak-info, and a /dev/shm of its
// own unless the host's is bound in), a producer outside writing its channel: with the private
// /dev/shm the source says why it finds nothing and names the remedy; with the host's, it plays.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace obs_host;

struct SandboxRun {
    int status;
    std::string output;
};

// Runs the sandboxed host with /dev/shm private or the host's; bounded by timeout(1).
SandboxRun RunSandboxed(const std::string &channel, bool host_shm, const std::string &expect) {
    const std::string folder = unique_name("/tmp/ar_flatpak");
    const std::string info = folder + ".flatpak-info";
    const std::string output = folder + ".out";
    {
        std::ofstream f(info);
        f << "[Application]\nname=com.obsproject.Studio\nruntime=runtime/org.kde.Platform\n";
    }
    // Flatpak's layout in short: the system read-only, /proc, a /dev of its own, the app's
    // info file, and here the build and source trees and /tmp (xvfb-run's display and authority).
    using Group = std::vector<std::string>;
    std::vector<Group> groups = {
        {"timeout", "120", AUDIO_RENDER_BWRAP, "--die-with-parent"},
        {"--ro-bind", "/usr", "/usr"},
        {"--symlink", "usr/lib", "/lib"},
        {"--symlink", "usr/lib64", "/lib64"},
        {"--symlink", "usr/bin", "/bin"},
        {"--symlink", "usr/sbin", "/sbin"},
        {"--ro-bind", "/etc", "/etc"},
        {"--ro-bind", "/sys", "/sys"},
        {"--proc", "/proc"},
        {"--dev", "/dev"},
        {"--bind", "/tmp", "/tmp"},
        {"--ro-bind", AUDIO_RENDER_SOURCE_DIR, AUDIO_RENDER_SOURCE_DIR},
        {"--ro-bind", AUDIO_RENDER_BINARY_DIR, AUDIO_RENDER_BINARY_DIR},
        {"--ro-bind", info, "/.flatpak-info"},
        host_shm ? Group{"--bind", "/dev/shm", "/dev/shm"} : Group{"--tmpfs", "/dev/shm"},
        {"--setenv", "AUDIO_RENDER_SANDBOX_CHANNEL", channel},
        {"--setenv", "AUDIO_RENDER_SANDBOX_EXPECT", expect},
        {AUDIO_RENDER_SANDBOXED_HOST},
    };
    std::string command;
    for (const Group &group : groups) {
        for (const std::string &a : group) {
            command += "'" + a + "' "; // none of these holds a quote
        }
    }
    command += "> '" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    std::remove(info.c_str());
    std::remove(output.c_str());
    return {status, text.str()};
}

TEST(Flatpak, PrivateShmNamesTheRemedySharedShmPlays) {
    struct Case {
        const char *what;
        bool host_shm;
        const char *expect;
    };
    for (const Case c : {Case{"a private /dev/shm", false, "missing"},
                         Case{"the host's /dev/shm bound in", true, "plays"}}) {
        TestChannel channel;
        std::atomic<bool> stop{false};
        // The producer outside the sandbox: 10 ms blocks on the host's clock while the host runs,
        // a block dropped while the ring is full (no reader, or not yet), as a live one does.
        std::thread producer([&] {
            for (uint64_t i = 0; !stop.load(); ++i) {
                const std::vector<uint8_t> block = StereoBlock10ms(i * 480);
                const audio_shm_block_info info = BlockInfo(2, 2, NowMs());
                const int result = audio_shm_producer_write(
                    channel.producer(), block.data(), static_cast<uint32_t>(block.size()), &info);
                if (result != AUDIO_SHM_PRODUCER_OK && result != AUDIO_SHM_PRODUCER_RING_FULL) {
                    ADD_FAILURE() << "the producer's write failed: " << result;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const SandboxRun run = RunSandboxed(channel.name(), c.host_shm, c.expect);
        stop = true;
        producer.join();
        std::printf("--- %s:\n%s", c.what, run.output.c_str());
        EXPECT_EQ(run.status, 0) << c.what << ":\n" << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.what;
    }
}

} // namespace
