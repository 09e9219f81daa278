// SPDX-License-Identifier: GPL-2.0-or-later
// The libobs host that flatpak_test starts inside a sandbox (bubblewrap): one source on the
// channel AUDIO_RENDER_SANDBOX_CHANNEL, which the test's producer writes outside the sandbox.
// AUDIO_RENDER_SANDBOX_EXPECT says what the source must find: "missing" (a private /dev/shm in a
// Flatpak sandbox: the status's own reason and one line that names the remedy) or "plays" (the
// host's /dev/shm shared).
#include "obs_host.h"
#include "status_call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace obs_host;
using namespace std::chrono_literals;

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

TEST(SandboxedHost, FindsWhatItExpects) {
    const std::string channel = Env("AUDIO_RENDER_SANDBOX_CHANNEL");
    const std::string expect = Env("AUDIO_RENDER_SANDBOX_EXPECT");
    ASSERT_FALSE(channel.empty()) << "run by flatpak_test, which names the channel";
    const size_t from = LineCount();
    Source source;
    if (expect == "missing") {
        const std::string reason =
            "no such channel in the Flatpak sandbox, whose /dev/shm is its own";
        source.SetChannel(channel);
        ASSERT_TRUE(WaitFor([&] { return GetStatus(source.get()).reason == reason; }))
            << "status: " << GetStatus(source.get()).state << " (" << GetStatus(source.get()).reason
            << ")";
        EXPECT_EQ(GetStatus(source.get()).state, "opening");
        // Past a reconnect or two: still the one line, not one per retry.
        std::this_thread::sleep_for(2500ms);
        const std::string line =
            "audio shared memory not found inside a Flatpak sandbox [" + channel +
            "]: the sandbox has a /dev/shm of its own; to share the host's, run: flatpak "
            "override --user --device=shm com.obsproject.Studio";
        EXPECT_EQ(CountSince(from, line, LOG_WARNING), 1u);
        for (const std::string &text : Texts(LinesSince(from), {"audio shared memory"})) {
            std::printf("log: %s\n", text.c_str());
        }
    } else if (expect == "plays") {
        PacketCapture capture(source.get());
        source.SetChannel(channel);
        EXPECT_TRUE(capture.WaitForCount(20)) << capture.Count() << " packets";
        EXPECT_EQ(GetStatus(source.get()).state, "playing");
        EXPECT_EQ(
            CountSince(from,
                       "audio shared memory not found inside a Flatpak sandbox [" + channel + "]",
                       LOG_WARNING),
            0u);
    } else {
        FAIL() << "AUDIO_RENDER_SANDBOX_EXPECT is '" << expect << "', not missing or plays";
    }
    const StatusAnswer a = GetStatus(source.get());
    std::printf("status: %s (%s), %lld blocks read\n", a.state.c_str(), a.reason.c_str(),
                a.blocks_read);
}

} // namespace
