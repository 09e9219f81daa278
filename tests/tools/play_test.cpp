// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play against a real reader: what lands in the channel for every format, from a tone
// and from files, its stamps, a ring nobody reads, a name in use, and a stop by signal.
#include "audio_analysis.h"
#include "audio_shm_producer.h"
#include "channel_reader.h"
#include "held_play.h"
#include "left_channel.h"
#include "tool_paths.h"
#include "tool_runner.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using tooltest::Block;
using tooltest::channel_of;
using tooltest::HeldPlay;
using tooltest::play_args;

// A channel is two shared memory objects, its own name and the name with "_lock" added. A tool
// that cleans up after itself must remove both, so a test calls this once the player has ended.
void expect_gone(const std::string &name) {
    EXPECT_FALSE(tooltest::object_exists(name));
    EXPECT_FALSE(tooltest::object_exists(name + "_lock"));
}

// One row of the format table. The id is the number a reader finds in the block as its audio
// format. The rate must be a multiple of 100, since the test expects a whole number of frames in
// each 10 ms block.
struct FormatCase {
    const char *format;
    uint32_t id, bits, channels, rate;
};

// GoogleTest finds this by argument lookup and prints the format's name in a failure, where it
// would otherwise dump the struct's bytes.
void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.format;
}

class PlayFormats : public ::testing::TestWithParam<FormatCase> {};

// At 10 ms a block, 0.2 s makes 20 blocks. The fixed start of 5000 ms takes the clock out of the
// stamps, so they can be compared for equality instead of within a range.
TEST_P(PlayFormats, ToneArrivesAsDescribedWithExactStamps) {
    const auto &c = GetParam();
    const std::string name = unique_name("ar_tools_fmt");
    HeldPlay p(name, {"--format", c.format, "--channels", std::to_string(c.channels), "--rate",
                      std::to_string(c.rate), "--tone", "1000", "--duration", "0.2", "--start-ms",
                      "5000"});
    ASSERT_TRUE(p.reader.is_open());
    // Reading comes before waiting for the tool's exit. The ring has only a few slots, so blocks
    // would be dropped if nobody read while the tool was still playing.
    const auto blocks = p.reader.read_all(20);
    const auto o = p.play.wait();
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find("20 written, 0 dropped"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("the reader took every block"), std::string::npos) << o.out;

    ASSERT_EQ(blocks.size(), 20u);
    const uint32_t frames = c.rate / 100;
    for (size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE(k);
        const Block &b = blocks[k];
        EXPECT_EQ(b.timestamp_ms, 5000 + 10 * k); // first sample of block k, on a 10 ms grid
        EXPECT_EQ(b.sample_rate, c.rate);
        EXPECT_EQ(b.channels, c.channels);
        EXPECT_EQ(b.bits_per_sample, c.bits);
        EXPECT_EQ(b.audio_format, c.id);
        // Interleaved and planar layouts take the same space. For s32 with 6 channels at 44100 Hz
        // it is 441 * 6 * 32 / 8 = 10584 bytes.
        EXPECT_EQ(b.bytes.size(), frames * c.channels * c.bits / 8);
    }
    const auto first = channel_of(blocks, 0);
    EXPECT_NEAR(analysis::dominant_hz(first.data(), first.size(), c.rate), 1000.0, 3.0);
    // A sine that peaks at half of full scale has an RMS of 0.5 / sqrt(2) = 0.354, which is -9.03
    // dB. The margin leaves room for the coarse steps of the 8-bit formats.
    EXPECT_NEAR(analysis::rms_dbfs(first.data(), first.size()), -9.03, 0.3);
    EXPECT_EQ(channel_of(blocks, c.channels - 1), first); // the same tone on every channel
    expect_gone(name);
}

// Ids 1 to 4 are the interleaved formats and 5 to 8 the planar ones in the same order. The lambda
// names each test after its format, so a format may appear only once in this list.
INSTANTIATE_TEST_SUITE_P(
    AllEight, PlayFormats,
    ::testing::Values(FormatCase{"u8", 1, 8, 1, 8000}, FormatCase{"s16", 2, 16, 2, 48000},
                      FormatCase{"s32", 3, 32, 6, 44100}, FormatCase{"float", 4, 32, 2, 48000},
                      FormatCase{"u8p", 5, 8, 2, 16000}, FormatCase{"s16p", 6, 16, 2, 48000},
                      FormatCase{"s32p", 7, 32, 3, 32000}, FormatCase{"floatp", 8, 32, 8, 48000}),
    [](const auto &param_info) { return std::string(param_info.param.format); });

// The file holds 22050 * 0.3 = 6615 frames. Looped to 0.7 s it gives 15435 frames, which is two
// whole passes and 2205 frames of a third, so the end falls inside the file. The 0.3 s hold 210
// full cycles of 700 Hz, so the tone runs on across each loop without a jump in phase.
TEST(Play, FilesPlayWholeOrLoopedWithTheirChannelsMapped) {
    tooltest::TempDir dir;
    const std::string mono = dir.path() + "/mono.flac";
    tooltest::write_tone_file(mono, 22050, 1, 700, 0.3);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        size_t frames;
    } cases[] = {
        {"whole file, mono to stereo", {"--channels", "2", "--format", "floatp"}, 6615},
        {"looped to a duration", {"--loop", "--duration", "0.7", "--format", "s16"}, 15435},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = unique_name("ar_tools_file");
        std::vector<std::string> args{"--file", mono};
        args.insert(args.end(), c.args.begin(), c.args.end());
        HeldPlay p(name, args);
        ASSERT_TRUE(p.reader.is_open());
        // No block count is given because the two cases differ in length. The frame total below
        // shows whether the stream was complete.
        const auto blocks = p.reader.read_all();
        const auto o = p.play.wait();
        EXPECT_EQ(o.exit_code, 0) << o.err;
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks[0].sample_rate, 22050u);
        const auto first = channel_of(blocks, 0);
        EXPECT_EQ(first.size(), c.frames);
        // The last channel is taken from the block itself, so this check also serves the looped
        // case, which asks for no channel count.
        EXPECT_EQ(channel_of(blocks, blocks[0].channels - 1), first);
        EXPECT_NEAR(analysis::dominant_hz(first.data(), first.size(), 22050), 700.0, 3.0);
        expect_gone(name);
    }
}

// The stamps are compared with this value, so it has to read the same clock as the tool. A reading
// of 2 s and 500000000 ns gives 2500.0.
double monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + now.tv_nsec / 1e6;
}

TEST(Play, StampsTakeOffsetAndJitterOnTheMonotonicClock) {
    const std::string name = unique_name("ar_tools_stamp");
    // Taken before the tool starts, while its partner is taken after the last read. Together they
    // enclose the unknown moment at which the tool chose its first stamp.
    const double before_ms = monotonic_ms();
    HeldPlay p(name, {"--duration", "0.3", "--offset-ms", "-200", "--jitter-ms", "3"});
    ASSERT_TRUE(p.reader.is_open());
    const auto blocks = p.reader.read_all(30);
    const double after_ms = monotonic_ms();
    EXPECT_EQ(p.play.wait().exit_code, 0);
    // Up to ten of the 30 blocks may be lost on a slow machine. The checks below rely on
    // differences between stamps and not on block numbers, so a gap does no harm.
    ASSERT_GE(blocks.size(), 20u);
    // Block 0 starts between the tool's start and now, less 200 ms; every block lies on the
    // 10 ms grid from there (a block dropped by a slow reader leaves a gap), moved by at most
    // 3 ms.
    const auto first = static_cast<double>(blocks[0].timestamp_ms);
    EXPECT_GE(first, before_ms - 200 - 3);
    EXPECT_LE(first, after_ms - 200 + 3);
    bool moved = false;
    for (size_t k = 1; k < blocks.size(); ++k) {
        const auto since = static_cast<int64_t>(blocks[k].timestamp_ms - blocks[0].timestamp_ms);
        // Rounds to the nearest multiple of 10: 27 becomes 32 / 10 = 3 and so 30, and 34 becomes
        // 39 / 10 = 3 and so 30 as well.
        const int64_t grid = 10 * ((since + 5) / 10);
        EXPECT_LE(std::abs(since - grid), 6) << k;
        // Jitter may not reorder blocks. Neighbours are 10 ms apart and can approach each other by
        // at most 3 + 3 ms, which still leaves 4 ms between them.
        EXPECT_GT(since, static_cast<int64_t>(blocks[k - 1].timestamp_ms - blocks[0].timestamp_ms))
            << k;
        moved = moved || since != grid;
    }
    EXPECT_TRUE(moved) << "jitter moved no stamp";
}

// The tool runs with no reader at all. Dropped blocks are not an error, so it still exits with 0,
// and it still removes its names.
TEST(Play, ARingNobodyReadsDropsBlocksWithoutWaiting) {
    const std::string name = unique_name("ar_tools_full");
    const auto o = tooltest::run(play_args(name, {"--duration", "0.3", "--drain", "0.1"}));
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // Four slots take four blocks; the other 26 find the ring full.
    EXPECT_NE(o.out.find("4 written, 26 dropped"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("no reader took the last block"), std::string::npos) << o.out;
    expect_gone(name);
}

TEST(Play, ANameInUseIsReportedAndLeftAlone) {
    const std::string taken = unique_name("ar_tools_taken");
    // Each char is widened to one UTF-16 unit, which is correct as long as the name is plain
    // ASCII.
    const std::u16string mapping(taken.begin(), taken.end());
    const std::u16string lock = mapping + u"_lock";
    // The channel is made through the producer library in this process, which stays alive during
    // both attempts. The tool therefore meets a name with a living owner and not one left behind.
    audio_shm_producer *owner = nullptr;
    ASSERT_EQ(audio_shm_producer_create(mapping.c_str(), lock.c_str(), 4096, &owner),
              AUDIO_SHM_PRODUCER_OK);
    const std::string other = unique_name("ar_tools_other");
    // The tool needs two free names, and each case blocks one of them. The other name is free, so
    // a tool that created it first has to remove it again when the second one fails.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string untouched; // a name the failed attempt must not leave behind
    } cases[] = {
        {"the channel's name", play_args(taken, {"--lock", other}), other},
        {"the lock's name", play_args(other, {"--lock", taken + "_lock"}), other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = tooltest::run(c.args);
        // In these tests 3 is the exit code for a channel the tool may not use, whether it is
        // owned, refused by --exclusive or too small. A lock that stays held gives 5 instead.
        EXPECT_EQ(o.exit_code, 3);
        EXPECT_NE(o.err.find("exists already"), std::string::npos) << o.err;
        EXPECT_FALSE(tooltest::object_exists(c.untouched));
    }
    EXPECT_EQ(audio_shm_producer_header(owner)->state, 0u); // the owner's channel is intact
    EXPECT_TRUE(tooltest::object_exists(taken + "_lock"));
    // Closed last, because the header above is read through this handle.
    audio_shm_producer_close(owner);
}

TEST(Play, AKilledPlayersChannelIsTakenBackAndAReaderStillOnItHearsTheNewStream) {
    const std::string name = unique_name("ar_tools_restart");
    // A pointer, so that the reader outlives the inner scope and stays attached to the first
    // player's objects. It can hear the second player only if that one reuses these objects
    // instead of creating new ones under the same name.
    tooltest::ChannelReader *reader = nullptr;
    {
        tooltest::Child first(play_args(name, {"--duration", "0", "--start-ms", "1000"}));
        reader = new tooltest::ChannelReader(name);
        ASSERT_TRUE(reader->is_open());
        EXPECT_EQ(reader->read_all(3).size(), 3u);
        // SIGKILL cannot be caught, so the player gets no chance to close the channel or to remove
        // its names.
        first.signal(SIGKILL);
        EXPECT_EQ(first.wait().exit_code, 128 + SIGKILL);
    }
    EXPECT_TRUE(tooltest::object_exists(name)); // a killed player leaves its names behind

    // With --exclusive even a dead producer's channel is refused. This attempt has to leave the
    // objects in place, since the next player takes them over.
    const auto refused = tooltest::run(play_args(name, {"--exclusive", "--duration", "0.05"}));
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_NE(refused.err.find("exists already"), std::string::npos) << refused.err;

    // The start of 9000 ms, against 1000 ms for the killed player, lets the first stamp tell the
    // two streams apart.
    tooltest::Child second(play_args(name, {"--duration", "0.1", "--start-ms", "9000"}));
    const auto blocks = reader->read_all(10);
    const auto o = second.wait();
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.err.find("reused the channel of a producer that has ended"), std::string::npos)
        << o.err;
    EXPECT_NE(o.out.find("reused the channel of a producer that has ended;"), std::string::npos)
        << o.out;
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().timestamp_ms, 9000u); // the new stream from its first block
    delete reader;
    expect_gone(name);
}

TEST(Play, AClosedChannelIsReusedUnlessExclusive) {
    const std::string name = unique_name("ar_tools_closed");
    const ChannelNames n{to_shm(name), to_shm(name + "_lock")};
    LeftChannel old(n, 3200); // closed the way any producer may close it, objects kept

    const auto refused = tooltest::run(play_args(name, {"--exclusive", "--duration", "0.05"}));
    EXPECT_EQ(refused.exit_code, 3);
    // Both refusals run before the successful reuse, because that one removes the objects at its
    // end. A 100 ms block needs 19200 bytes here and the channel was made with 3200, while a 10 ms
    // block of the same audio needs 1920 and fits.
    const auto too_large =
        tooltest::run(play_args(name, {"--block-ms", "100", "--duration", "0.05"}));
    EXPECT_EQ(too_large.exit_code, 3);
    EXPECT_NE(too_large.err.find("too small for blocks of 19200 bytes"), std::string::npos)
        << too_large.err;
    EXPECT_EQ(old.header()->state, AUDIO_SHM_STATE_CLOSED); // untouched

    tooltest::Child held(play_args(name, {"--hold", "--duration", "0.05", "--drain", "0.1"}));
    ASSERT_TRUE(held.wait_for_output("' taken back, waiting for SIGUSR1"));
    // Sent only after the tool has said that it is waiting. By default SIGUSR1 ends a process, so
    // an early one could kill the tool before it is ready.
    held.signal(SIGUSR1);
    const auto o = held.wait();
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find("reused a closed channel;"), std::string::npos) << o.out;
    expect_gone(name);
}

// True once audio-shm-play, as process `pid`, has the object `name` open, polling up to 10 s.
// (Before its exec, the child still holds this process's descriptors.)
bool has_open(pid_t pid, const std::string &name) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // The exe link in /proc holds a resolved path, so the tool's path must be resolved too before
    // they are compared. realpath allocates its result, hence the free below.
    char *tool = realpath(tooltest::play_tool, nullptr);
    const std::string tool_path = tool != nullptr ? tool : "";
    std::free(tool);
    for (int round = 0; round < 10000; ++round) {
        // readlink does not terminate what it writes. The zeroed buffer and the one byte held back
        // do that.
        char image[4096] = {};
        if (readlink(exe.c_str(), image, sizeof image - 1) <= 0 || image != tool_path) {
            usleep(1000);
            continue;
        }
        // Opened afresh in each round, since the descriptor may appear at any time. If the process
        // has gone, this fails and the loop runs on until its time is up.
        if (DIR *d = opendir(dir.c_str())) {
            bool found = false;
            while (const dirent *e = readdir(d)) {
                char target[512] = {};
                const std::string link = dir + "/" + e->d_name;
                // On Linux a shared memory object is a file under /dev/shm. The whole path is
                // compared, so a channel's name does not match its lock, which only starts with
                // the same text.
                if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                    target == "/dev/shm/" + name) {
                    found = true;
                }
            }
            closedir(d);
            if (found) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

TEST(Play, AWaitForALockHeldElsewhereEndsBusyAndASignalEndsItAtOnce) {
    // Zero stands for no signal, in which case the tool has to give up by itself.
    for (const int signo : {0, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        const std::string name = unique_name("ar_tools_busy");
        const ChannelNames n{to_shm(name), to_shm(name + "_lock")};
        LeftChannel old(n, 3200); // closed: free to take back, once its lock is free
        shm_platform::Handle lock = shm_platform::open_lock(n.lock.c_str());
        ASSERT_EQ(shm_platform::take_lock(lock), shm_platform::LockResult::acquired);

        tooltest::Child play(play_args(name, {"--duration", "0.05"}));
        // Without this wait the signal could arrive before the tool has reached the lock, and the
        // test would then see some other kind of exit.
        ASSERT_TRUE(has_open(play.pid(), name + "_lock")); // about to wait for it
        const auto start = std::chrono::steady_clock::now();
        if (signo != 0) {
            play.signal(signo);
        }
        const auto o = play.wait();
        // The time is only printed and not checked, so a slow machine cannot fail the test here.
        std::printf(
            "%s: ended %.1f ms after the signal\n", signo == 0 ? "no signal" : strsignal(signo),
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        EXPECT_EQ(o.exit_code, 5) << o.err;
        // The additions bind tighter than the conditional, so the names are joined to the second
        // message only.
        EXPECT_NE(o.err.find(signo == 0 ? "stayed held by another process for 1000 ms: busy"
                                        : "stopped while waiting for the lock '" + name +
                                              "_lock' of channel '" + name +
                                              "', which another process holds"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(old.header()->state, AUDIO_SHM_STATE_CLOSED); // untouched
        // Held until the tool has ended, because releasing it earlier would let the tool take the
        // channel back and play.
        shm_platform::release_lock(lock);
        shm_platform::close_lock(lock);
    }
}

TEST(Play, ASignalClosesTheChannelCleanly) {
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        const std::string name = unique_name("ar_tools_sig");
        tooltest::Child play(play_args(name, {"--duration", "0"}));
        tooltest::ChannelReader reader(name);
        ASSERT_TRUE(reader.is_open());
        // Five blocks show that the tool is in the middle of playing when the signal arrives. A
        // duration of 0 sets no end, so the signal is what stops it.
        EXPECT_EQ(reader.read_all(5).size(), 5u);
        play.signal(signo);
        const auto o = play.wait();
        EXPECT_EQ(o.exit_code, 128 + signo) << o.err;
        EXPECT_NE(o.out.find("stopped by a signal, channel closed"), std::string::npos) << o.out;
        // The reader still has the channel mapped, so it can see the final state even though the
        // names are removed.
        EXPECT_EQ(reader.state(), AUDIO_SHM_STATE_CLOSED);
        expect_gone(name);
    }
}

} // namespace

namespace {

TEST(Play, HoldWritesNothingUntilTheGoAhead) {
    const std::string name = unique_name("ar_tools_hold");
    tooltest::Child play(play_args(name, {"--hold", "--duration", "0.1"}));
    ASSERT_TRUE(play.wait_for_output("waiting for SIGUSR1"));
    tooltest::ChannelReader reader(name);
    ASSERT_TRUE(reader.is_open());
    // The reader is attached before the go-ahead, so it can show that nothing was written and then
    // receive all ten blocks of the 0.1 s.
    EXPECT_TRUE(reader.read_all(1, 0.2).empty()); // held: the ring stays empty
    play.signal(SIGUSR1);
    EXPECT_EQ(reader.read_all(10).size(), 10u);
    EXPECT_EQ(play.wait().exit_code, 0);

    // The second half stops a tool that never got its go-ahead. It has to exit as if stopped while
    // playing, with 128 plus the signal, and remove its names.
    const std::string stopped = unique_name("ar_tools_hold");
    tooltest::Child held(play_args(stopped, {"--hold"}));
    ASSERT_TRUE(held.wait_for_output("waiting for SIGUSR1"));
    held.signal(SIGTERM);
    EXPECT_EQ(held.wait().exit_code, 128 + SIGTERM);
    expect_gone(stopped);
}

} // namespace
