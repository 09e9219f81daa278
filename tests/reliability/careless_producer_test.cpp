// SPDX-License-Identifier: GPL-2.0-or-later
// Careless producers at the pace of real time against a live "audio_render" source in the real
// libobs: a write index counted up without wrapping, stamps that never advance, stamps in
// microseconds, channel counts with no speaker layout. None of them may flood the host's log or
// replay stale audio. Each case prints the lines and frames per second the host saw
// ("FIGURE\t..."); the bounds only catch a flood, they time nothing.
#include "live_source.h"
#include "obs_audio_capture.h"
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;
using namespace reliability;

constexpr auto kRun = 2s;
// A run's whole log, first lines included: a flood gives hundreds.
constexpr size_t kFewLines = 12;

// Frames of every packet that reaches libobs from one source.
class FrameCounter {
  public:
    explicit FrameCounter(obs_source_t *source)
        : capture_(source, [this](const audio_data &audio) { frames_.fetch_add(audio.frames); }) {}
    uint64_t frames() const { return frames_.load(); }

  private:
    std::atomic<uint64_t> frames_{0};
    obs_session::AudioCapture capture_; // last: removed before the count goes
};

struct Figures {
    size_t lines = 0; // every line but debug ones, the host's and the module's
    uint64_t frames = 0;
    size_t from = 0; // the first line of the run
};

// Calls `write(k)` for block k at start + k * block_ms for kRun, while `source` plays, and
// prints what the host saw.
Figures Play(const char *what, Source &source, uint32_t block_ms,
             const std::function<void(uint64_t)> &write) {
    FrameCounter frames(source.get());
    Figures f;
    f.from = LineCount();
    const auto start = std::chrono::steady_clock::now();
    const uint64_t blocks = std::chrono::milliseconds(kRun).count() / block_ms;
    for (uint64_t k = 0; k < blocks; ++k) {
        write(k);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(block_ms) * (k + 1));
    }
    std::this_thread::sleep_for(kManyPolls);
    for (const LogLine &line : LinesSince(f.from)) {
        f.lines += line.level < LOG_DEBUG ? 1 : 0;
    }
    f.frames = frames.frames();
    const double seconds = std::chrono::duration<double>(kRun).count();
    std::printf("FIGURE\tcareless producer, %s\t%.1f lines/s, %.0f frames/s\n", what,
                f.lines / seconds, f.frames / seconds);
    std::fflush(stdout);
    return f;
}

// The lines of the run that start with `prefix`.
size_t Count(const Figures &f, const std::string &prefix) {
    return CountPrefixSince(f.from, prefix);
}

// 10 ms of 16-bit samples of `channels` channels.
std::vector<uint8_t> Block(uint32_t channels, uint32_t block_ms = 10) {
    return std::vector<uint8_t>(48 * block_ms * channels * 2, 0x11);
}

// Writes 16-bit interleaved blocks of `channels(k)` channels, stamped `stamp(k)`.
void PlayLibraryBlocks(const char *what, uint32_t block_ms,
                       const std::function<uint32_t(uint64_t)> &channels,
                       const std::function<uint64_t(uint64_t)> &stamp, Figures *out,
                       uint32_t max_channels = 2) {
    TestChannel channel(48 * block_ms * max_channels * 2);
    Source source;
    source.SetChannel(channel.name());
    *out = Play(what, source, block_ms, [&](uint64_t k) {
        audio_shm_block_info info = SoundInfo();
        info.channels = channels(k);
        info.timestamp_ms = stamp(k);
        ASSERT_TRUE(channel.Write(Block(info.channels, block_ms), info));
    });
}

uint64_t NowUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

TEST(CarelessProducer, WriteIndexCountedWithoutWrapIsRefused) {
    constexpr uint32_t kDataStart = 512, kBytes = 1920;
    RawChannel raw(kDataStart + AUDIO_SHM_SLOTS * kBytes);
    const std::string name(raw.name(),
                           raw.name() + std::char_traits<audio_shm_char>::length(raw.name()));
    Source source;
    source.SetChannel(name);
    // Slot w % 5 written, then write_index set to w + 1 as it stands: 5, 6, 7, ...
    const Figures f = Play("write_index without % 5, 10 ms blocks", source, 10, [&](uint64_t k) {
        raw.hold_lock();
        const uint32_t slot = static_cast<uint32_t>(k % AUDIO_SHM_SLOTS);
        raw.sound_slot(slot, kDataStart + slot * kBytes, kBytes, NowMs());
        raw.u32(off::write_index, static_cast<uint32_t>(k + 1));
        raw.release_lock();
    });
    EXPECT_LE(f.lines, kFewLines);
    EXPECT_EQ(Count(f, "audio shared memory header invalid [" + name + "]"), 1u);
    // Before the index reaches 5 a few blocks are sound; after it, nothing is.
    EXPECT_LE(f.frames, 5u * 480u) << "stale slots replayed";
}

TEST(CarelessProducer, StampsThatNeverAdvanceLogFewLines) {
    Figures f;
    PlayLibraryBlocks(
        "stamps always 0, 10 ms blocks", 10, [](uint64_t) { return 2u; },
        [](uint64_t) { return uint64_t{0}; }, &f);
    EXPECT_LE(f.lines, kFewLines);
    EXPECT_EQ(Count(f, "first receive audio data"), 1u) << "a zero stamp is an anchor too";
}

TEST(CarelessProducer, StampsInMicrosecondsLogFewLines) {
    for (const uint32_t block_ms : {10u, 1u}) {
        SCOPED_TRACE(block_ms);
        Figures f;
        const std::string what =
            "stamps in microseconds, " + std::to_string(block_ms) + " ms blocks";
        PlayLibraryBlocks(
            what.c_str(), block_ms, [](uint64_t) { return 2u; }, [](uint64_t) { return NowUs(); },
            &f);
        EXPECT_LE(f.lines, kFewLines);
        EXPECT_EQ(Count(f, "receive time_stamp too large!!!"), 1u) << "one line, then one per 10 s";
    }
}

// Counts no speaker layout can describe: refused as a kind, one line, no frame.
TEST(CarelessProducer, ChannelCountsWithoutLayoutAreRefused) {
    for (const uint32_t channels : {7u, 258u}) {
        SCOPED_TRACE(channels);
        Figures f;
        const std::string what = std::to_string(channels) + " channels, 10 ms blocks";
        PlayLibraryBlocks(
            what.c_str(), 10, [channels](uint64_t) { return channels; },
            [](uint64_t) { return NowMs(); }, &f, channels);
        EXPECT_EQ(f.frames, 0u);
        EXPECT_EQ(Count(f, "audio block dropped, no speaker layout"), 1u);
        EXPECT_LE(f.lines, kFewLines);
    }
}

TEST(CarelessProducer, AlternatingTwoAndSevenChannelsPlaysTheStereoBlocks) {
    Figures f;
    PlayLibraryBlocks(
        "2 and 7 channels alternating, 10 ms blocks", 10,
        [](uint64_t k) { return k % 2 == 0 ? 2u : 7u; }, [](uint64_t) { return NowMs(); }, &f, 7);
    EXPECT_EQ(Count(f, "audio block dropped, no speaker layout"), 1u);
    EXPECT_LE(f.lines, kFewLines);
    EXPECT_GT(f.frames, 0u) << "the stereo blocks play";
}

} // namespace
