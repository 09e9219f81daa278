// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play started as the tests start it: quiet, and held until the test's reader has
// opened the channel.
#pragma once

#include "channel_reader.h"
#include "tool_paths.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace tooltest {

inline std::vector<std::string> play_args(const std::string &name, std::vector<std::string> more) {
    std::vector<std::string> args{play_tool, "-n", name, "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A player that creates its channel and holds until this test's reader has opened it, so that
// what arrives does not depend on how fast the reader starts.
inline const std::string &once_held(const Child &play, const std::string &name) {
    EXPECT_TRUE(play.wait_for_output("waiting for SIGUSR1"));
    return name;
}

struct HeldPlay {
    Child play;
    ChannelReader reader;
    // `feeder`, when given, is piped into the player's standard input.
    HeldPlay(const std::string &name, std::vector<std::string> more,
             const std::vector<std::string> &feeder = {})
        : play(play_args(name,
                         [&] {
                             more.push_back("--hold");
                             return more;
                         }()),
               feeder),
          reader(once_held(play, name)) {
        play.signal(SIGUSR1);
    }
};

// Channel `c` of every block, one after the other.
inline std::vector<float> channel_of(const std::vector<Block> &blocks, uint32_t c) {
    std::vector<float> out;
    for (const auto &b : blocks) {
        const auto samples = decode(b);
        for (size_t i = c; i < samples.size(); i += b.channels) {
            out.push_back(samples[i]);
        }
    }
    return out;
}

} // namespace tooltest
