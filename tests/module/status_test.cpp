// SPDX-License-Identifier: GPL-2.0-or-later
// A source's "get_status" procedure and its "status_changed" signal, in the real libobs: what
// each state means, the counts, and one signal per change.
#include "obs_host.h"
#include "raw_channel.h"
#include "status_call.h"
#include "status_signals.h"
#include "test_channel.h"

#include <gtest/gtest.h>
#include <obs.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace obs_host;
using namespace std::chrono_literals;

bool WaitForState(obs_source_t *source, const std::string &state) {
    return WaitFor([&] { return GetStatus(source).state == state; });
}

TEST(Status, EveryStateWithItsReason) {
    struct Case {
        std::string name, state, reason;
    };
    std::vector<Case> cases = {
        {"", "no_name", ""},
        {unique_name("ar_test_missing"), "opening", "no channel of that name"},
    };
#ifndef _WIN32
    // A channel that is there, but that others may write: refused at open (the POSIX layer's
    // check of an object's owner and mode; Windows objects have no such mode).
    const std::string planted = unique_name("ar_test_planted");
    const int fd = shm_open(("/" + planted).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    cases.push_back({planted, "refused", "owned by another user or writable by others"});
#endif
    for (const Case &c : cases) {
        Source source;
        source.SetChannel(c.name);
        const StatusAnswer a = GetStatus(source.get());
        ASSERT_TRUE(a.answered);
        EXPECT_EQ(a.state, c.state) << c.name;
        EXPECT_EQ(a.reason, c.reason) << c.name;
        EXPECT_EQ(a.channel, c.name);
        EXPECT_EQ(a.blocks_read, 0);
    }
#ifndef _WIN32
    shm_unlink(("/" + planted).c_str());
#endif
}

TEST(Status, FollowsTheStreamWithOneSignalPerChange) {
    TestChannel channel;
    Source source;
    StatusSignals signals(source.get());
    EXPECT_EQ(GetStatus(source.get()).state, "no_name");
    source.SetChannel(channel.name());
    ASSERT_TRUE(signals.WaitFor("waiting"));

    const uint64_t start = NowMs();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(channel.Write(StereoBlock10ms(i * 480u), BlockInfo(2, 2, start + 10 * i)));
    }
    ASSERT_TRUE(channel.WaitDrained());
    ASSERT_TRUE(signals.WaitFor("playing"));
    // Counted once handed to the host, a moment after the ring moved on.
    EXPECT_TRUE(WaitFor([&] { return GetStatus(source.get()).blocks_read == 10; }))
        << "a declared channel's newest block is taken too";
    StatusAnswer a = GetStatus(source.get());
    EXPECT_EQ(a.blocks_refused, 0);
    EXPECT_EQ(a.channel, channel.name());
    EXPECT_FALSE(a.drift_compensation);

    // A block that cannot be played (no sample rate) is refused and counted.
    audio_shm_block_info bad = BlockInfo(2, 2, start + 100);
    bad.sample_rate = 0;
    ASSERT_TRUE(channel.Write(StereoBlock10ms(0), bad));
    ASSERT_TRUE(channel.Write(StereoBlock10ms(0), BlockInfo(2, 2, start + 110)));
    ASSERT_TRUE(channel.WaitDrained());
    ASSERT_TRUE(WaitFor([&] { return GetStatus(source.get()).blocks_refused == 1; }));
    EXPECT_TRUE(WaitFor([&] { return GetStatus(source.get()).blocks_read == 11; }));

    // No block for a second: waiting again. Then the producer closes.
    ASSERT_TRUE(signals.WaitFor("waiting"));
    channel.Close();
    ASSERT_TRUE(signals.WaitFor("closed"));
    EXPECT_EQ(signals.States(),
              (std::vector<std::string>{"waiting", "playing", "waiting", "closed"}));
}

TEST(Status, DriftCompensationAndReconnectsAreReported) {
    TestChannel channel;
    OBSDataAutoRelease settings = ChannelSettings(channel.name());
    obs_data_set_bool(settings, "drift_compensation", true);
    obs_data_set_int(settings, "reconnect_interval_ms", 100);
    Source source(settings.Get());
    const uint64_t start = NowMs();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(channel.Write(StereoBlock10ms(i * 480u), BlockInfo(2, 2, start + 10 * i)));
    }
    ASSERT_TRUE(WaitForState(source.get(), "playing"));
    StatusAnswer a = GetStatus(source.get());
    EXPECT_TRUE(a.drift_compensation);
    EXPECT_EQ(a.measured_ppm, 0.0) << "not measured within a few blocks";
    EXPECT_EQ(a.reconnects, 0);

    // The producer goes and comes back under the same names: the source follows it.
    const std::string name = channel.name();
    audio_shm_header *old_header = audio_shm_producer_header(channel.producer());
    std::basic_string<audio_shm_char> lock; // UTF-16 on both platforms
    for (const char16_t *u = reinterpret_cast<const char16_t *>(
             reinterpret_cast<const unsigned char *>(old_header) + AUDIO_SHM_LOCK_NAME_OFFSET);
         *u != 0; ++u) {
        lock += static_cast<audio_shm_char>(*u);
    }
    channel.Close();
    ASSERT_TRUE(WaitForState(source.get(), "closed"));
    const std::basic_string<audio_shm_char> map(name.begin(), name.end());
    audio_shm_producer *again = nullptr;
    // On Windows the names stay with the objects until the source lets go of the closed channel
    // (at its reconnect interval); on Linux they are free at once.
    ASSERT_TRUE(WaitFor([&] {
        return audio_shm_producer_create(
                   map.c_str(), lock.c_str(),
                   audio_shm_producer_mapping_size(64 * 1024, static_cast<uint32_t>(lock.size())),
                   &again) == AUDIO_SHM_PRODUCER_OK;
    }));
    const uint64_t later = NowMs();
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> block = StereoBlock10ms(i * 480u);
        const audio_shm_block_info info = BlockInfo(2, 2, later + 10 * i);
        ASSERT_EQ(audio_shm_producer_write(again, block.data(), static_cast<uint32_t>(block.size()),
                                           &info),
                  AUDIO_SHM_PRODUCER_OK);
    }
    EXPECT_TRUE(WaitFor([&] { return GetStatus(source.get()).reconnects == 1; }));
    EXPECT_TRUE(WaitForState(source.get(), "playing"));
    audio_shm_producer_close(again);
}

} // namespace

// A producer that moves its write index between 7 (out of range) and the read index (empty)
// every millisecond, never writing a block, flips the source between refused and waiting with
// every read. The source announces at most 10 changes a second, says so once, and its last state
// is announced once the flips end.
// A documented producer (no declaration, no wake: the reader polls it every millisecond) that
// flips write_index between out of range and read_index, never writing a block.
TEST(Status, AFloodOfChangesIsAnnouncedAtMostTenTimesASecond) {
    const RawChannel channel(4096);
    const std::string name(channel.name(), channel.name() + shm_string(channel.name()).size());
    channel.u32(off::read_index, 0);
    channel.u32(off::write_index, 0);
    Source source;
    source.SetChannel(name);
    ASSERT_TRUE(WaitForState(source.get(), "waiting"));
    StatusSignals signals(source.get());
    const size_t mark = LineCount();

    constexpr uint32_t read_index = 0;
    constexpr int kFlipsMs = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kFlipsMs; ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(k + 1));
        channel.u32(off::write_index, k % 2 == 0 ? 7 : read_index);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t during = signals.States().size();
    // The flips end on an index out of range: refused, whatever was announced last.
    channel.u32(off::write_index, 7);
    std::printf("%zu announcements in %.2f s of flips (%.0f a second)\n", during, seconds,
                during / seconds);
    // One at the first flip, then one per 100 ms at most.
    EXPECT_LE(during, 2 + static_cast<size_t>(seconds * 10)) << "announcements during the flips";
    EXPECT_GE(during, 2u) << "the flips were announced";
    // The reader may still be on an earlier flip: first its status, then the last announcement.
    EXPECT_TRUE(WaitForState(source.get(), "refused")) << GetStatus(source.get()).state;
    EXPECT_TRUE(signals.WaitFor("refused")) << "the last state, announced once it has held";
    EXPECT_EQ(CountSince(mark,
                         "audio render status changes faster than 10 a second, announced at most "
                         "10 a second [" +
                             name + "]",
                         LOG_INFO),
              1u);

    // Back to a good header: the next change is announced as usual.
    channel.u32(off::write_index, read_index);
    EXPECT_TRUE(signals.WaitFor("waiting"));
}
