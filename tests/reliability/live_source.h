// SPDX-License-Identifier: GPL-2.0-or-later
// What the suites that drive a live source share: the values of a block, writing blocks into a
// channel, a source with its packets counted, and counting log lines.
#pragma once

#include "obs_host.h"
#include "packet_counter.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace reliability {

using namespace std::chrono_literals;

// Long enough for the reader loop to poll its channel dozens of times.
constexpr auto kManyPolls = 60ms;

inline size_t CountPrefixSince(size_t from, const std::string &prefix) {
    return obs_host::Texts(obs_host::LinesSince(from), {prefix}).size();
}

// A block's values, stamped now.
inline audio_shm_block_info BlockInfo(uint32_t rate, uint32_t channels, uint32_t bits,
                                      uint32_t format) {
    audio_shm_block_info info{};
    info.timestamp_ms = obs_host::NowMs();
    info.sample_rate = rate;
    info.channels = channels;
    info.bits_per_sample = bits;
    info.audio_format = format;
    return info;
}

// 16-bit stereo at 48 kHz: a block libobs takes.
inline audio_shm_block_info SoundInfo() {
    return BlockInfo(48000, 2, 16, AUDIO_FORMAT_16BIT);
}

// Writes `count` blocks of 384 bytes (2 ms of sound), waiting while the ring is full.
inline void WriteBlocks(obs_host::TestChannel &channel, int count,
                        const audio_shm_block_info &info) {
    const std::vector<uint8_t> block(384, 0x11);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(channel.Write(block, info));
    }
}

// A source playing a channel of the producer library, its packets counted from the start.
struct LiveSource {
    obs_host::TestChannel channel;
    obs_host::Source source;
    PacketCounter packets{source.get()};
    LiveSource() { source.SetChannel(channel.name()); }
};

} // namespace reliability
