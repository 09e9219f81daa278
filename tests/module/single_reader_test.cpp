// SPDX-License-Identifier: GPL-2.0-or-later
// One reader per channel, in the real libobs: of two sources on one channel (a duplicated
// source, say) the first gets every frame and the second none, says so once and takes over when
// the first lets go; the same with the other reader in another process (the host tool).
#include "obs_host.h"
#include "status_call.h"
#include "test_channel.h"

#include <gtest/gtest.h>
#include <obs.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

extern char **environ;

namespace {

using namespace obs_host;
using namespace std::chrono_literals;

constexpr uint64_t kFramesPerSecond = 48000;

size_t CountSinceWithPrefix(size_t from, const std::string &prefix) {
    return Texts(LinesSince(from), {prefix}).size();
}

std::string HeldLine(const std::string &name) {
    return "audio shared memory read by another source [" + name + "]";
}
std::string TakeOverLine(const std::string &name) {
    return "audio shared memory taken over from another source [" + name + "]";
}

// Writes `blocks` blocks of 10 ms at the pace of real time, stamped as they are written.
void PlayRealTime(TestChannel &channel, int blocks, uint64_t first_frame = 0) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) {
        std::this_thread::sleep_until(start + i * 10ms);
        ASSERT_TRUE(
            channel.Write(StereoBlock10ms(first_frame + i * 480u), BlockInfo(2, 2, NowMs())));
    }
}

// Two sources set on one channel in turn: the first reads it (it has had frames from it), then
// the second is set on it and refused, its one line of that logged after `mark`.
struct FirstPlaysSecondRefused {
    explicit FirstPlaysSecondRefused(TestChannel &channel)
        : first_frames(first.get()), first_plays(SetAndPlay(channel)), mark(LineCount()),
          second_frames(second.get()), second_refused(SetAndRefuse(channel)) {}

    bool SetAndPlay(TestChannel &channel) {
        first.SetChannel(channel.name());
        return PlayUntil(channel, [&] { return first_frames.frames() > 0; });
    }
    bool SetAndRefuse(TestChannel &channel) {
        second.SetChannel(channel.name());
        return WaitForLine(mark, HeldLine(channel.name()));
    }

    Source first{nullptr, "first"};
    FrameCounter first_frames;
    const bool first_plays;
    const size_t mark;
    Source second{nullptr, "second"};
    FrameCounter second_frames;
    const bool second_refused;
};

TEST(SingleReader, FirstSourceGetsEveryFrameTheSecondNoneThenTakesOver) {
    TestChannel channel;
    FirstPlaysSecondRefused two(channel);
    // The first source holds the channel once it has read from it.
    ASSERT_TRUE(two.first_plays);
    ASSERT_TRUE(two.second_refused);
    ASSERT_TRUE(channel.WaitDrained());

    const uint64_t before_first = two.first_frames.frames();
    PlayRealTime(channel, 100); // one second of audio
    ASSERT_TRUE(channel.WaitDrained());
    const uint64_t got_first = two.first_frames.frames() - before_first;
    const uint64_t got_second = two.second_frames.frames();
    std::printf("two sources on one channel, frames in 1 s: first %llu, second %llu\n",
                static_cast<unsigned long long>(got_first),
                static_cast<unsigned long long>(got_second));
    // The newest block waits for its successor.
    EXPECT_GE(got_first, kFramesPerSecond - 480);
    EXPECT_LE(got_first, kFramesPerSecond);
    EXPECT_EQ(got_second, 0u);
    EXPECT_EQ(CountSinceWithPrefix(two.mark, HeldLine(channel.name())), 1u) << "logged once";
    EXPECT_EQ(GetStatus(two.second.get()).state, "held_by_another_source");
    EXPECT_EQ(GetStatus(two.first.get()).state, "playing");

    // The first goes: the second takes over within its retry second and gets every frame.
    two.first_frames.SourceGone();
    two.first.Release();
    const size_t gone = LineCount();
    ASSERT_TRUE(PlayUntil(
        channel, [&] { return two.second_frames.frames() > 0; }, 300));
    EXPECT_EQ(Texts(LinesSince(two.mark), {"audio shared memory taken over"}),
              std::vector<std::string>{TakeOverLine(channel.name())});
    ASSERT_TRUE(channel.WaitDrained());
    const uint64_t before_second = two.second_frames.frames();
    PlayRealTime(channel, 100);
    ASSERT_TRUE(channel.WaitDrained());
    EXPECT_GE(two.second_frames.frames() - before_second, kFramesPerSecond - 480);
    EXPECT_EQ(CountSinceWithPrefix(gone, HeldLine(channel.name())), 0u);
    EXPECT_EQ(GetStatus(two.second.get()).state, "playing");
}

// The source type says OBS_SOURCE_DO_NOT_DUPLICATE: libobs's duplicate of such a source is the
// source itself, one reader. A second source on the name is another source made with it.
TEST(SingleReader, LibobsDuplicatesTheSourceAsItself) {
    TestChannel channel;
    Source source(nullptr, "original");
    source.SetChannel(channel.name());
    obs_source_t *duplicate = obs_source_duplicate(source.get(), "duplicate", false);
    EXPECT_EQ(duplicate, source.get());
    obs_source_release(duplicate);
    obs_source_t *private_copy = obs_source_duplicate(source.get(), "private", true);
    EXPECT_EQ(private_copy, source.get());
    obs_source_release(private_copy);
}

// With "reconnect_interval_ms" a source kept out asks again at that interval, not every second:
// at 3 s, it is still silent 2 s after the first source went, and takes over later.
TEST(SingleReader, RefusedSourceRetriesAtItsReconnectInterval) {
    TestChannel channel;
    Source first(nullptr, "first");
    FrameCounter first_frames(first.get());
    first.SetChannel(channel.name());
    ASSERT_TRUE(PlayUntil(channel, [&] { return first_frames.frames() > 0; }));

    OBSDataAutoRelease settings = ChannelSettings(channel.name());
    obs_data_set_int(settings, "reconnect_interval_ms", 3000);
    const size_t mark = LineCount();
    Source second(settings.Get(), "second");
    FrameCounter second_frames(second.get());
    ASSERT_TRUE(WaitForLine(mark, HeldLine(channel.name())));
    const auto refused = std::chrono::steady_clock::now(); // its next try: 3 s after this
    first_frames.SourceGone();
    first.Release();
    // Three blocks wait (two of them ready); more would fill the ring and hold the writer.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(channel.Write(StereoBlock10ms(i * 480u), BlockInfo(2, 2, NowMs())));
    }
    std::this_thread::sleep_until(refused + 2s);
    EXPECT_EQ(second_frames.frames(), 0u) << "asked again before its interval";
    ASSERT_TRUE(PlayUntil(channel, [&] { return second_frames.frames() > 0; }));
    EXPECT_EQ(CountSinceWithPrefix(mark, HeldLine(channel.name())), 1u);
}

#ifdef _WIN32
// A kernel object name holds at most 260 units: the claim's names stay short whatever the
// channel's, so that of two sources on a name of 254 to 260 units exactly one reads.
TEST(SingleReader, LongNamesHaveOneReaderToo) {
    for (size_t units = 254; units <= 260; ++units) {
        SCOPED_TRACE(units);
        const std::string prefix = unique_name("ar_long") + "_";
        TestChannel channel(prefix + std::string(units - prefix.size(), 'x'),
                            unique_name("ar_long_lock"), 64 * 1024);
        ASSERT_NE(channel.producer(), nullptr);
        FirstPlaysSecondRefused two(channel);
        ASSERT_TRUE(two.first_plays);
        ASSERT_TRUE(two.second_refused);
        const uint64_t before = two.first_frames.frames();
        PlayRealTime(channel, 20);
        ASSERT_TRUE(channel.WaitDrained());
        std::printf("two sources on a name of %zu units, frames in 200 ms: first %llu, second "
                    "%llu\n",
                    units, static_cast<unsigned long long>(two.first_frames.frames() - before),
                    static_cast<unsigned long long>(two.second_frames.frames()));
        EXPECT_GT(two.first_frames.frames(), before);
        EXPECT_EQ(two.second_frames.frames(), 0u);
        EXPECT_EQ(GetStatus(two.second.get()).state, "held_by_another_source");
        two.first_frames.SourceGone();
        two.second_frames.SourceGone();
    }
}
#endif

#ifndef _WIN32
// The host tool in a process of its own, its output in files. (Linux: on Windows the suite
// runs in-process only; the host tool there is a program of the Windows libobs folder.)
class HostProcess {
  public:
    HostProcess(const std::string &channel, const std::string &dir, double duration_s,
                double first_packet_s)
        : out_(dir + "/host.out"), err_(dir + "/host.err") {
        const std::string duration = std::to_string(duration_s);
        const std::string first_packet = std::to_string(first_packet_s);
        const std::string wav = dir + "/host.wav";
        std::vector<std::string> args = {
            AUDIO_RENDER_HOST, "--name",         channel,      "--out",  wav, "--duration",
            duration,          "--first-packet", first_packet, "--idle", "3", "--status"};
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    bool running() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
    // Waits for the end; the exit code, or -1.
    int Wait() {
        if (pid_ > 0) {
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string Out() const { return Read(out_); }
    std::string Err() const { return Read(err_); }

  private:
    static std::string Read(const std::string &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
};

class SingleReaderProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ar_single_reader_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const char *f : {"/host.out", "/host.err", "/host.wav"}) {
            unlink((dir_ + f).c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(SingleReaderProcesses, SourceHereWaitsWhileTheHostToolReadsThenTakesOver) {
    TestChannel channel;
    HostProcess host(channel.name(), dir_, 3, 10);
    ASSERT_TRUE(host.started());
    // The tool reads once the channel drains with no source of this process on it.
    ASSERT_TRUE(PlayUntil(channel, [&] {
        return host.Err().find("reading channel") != std::string::npos &&
               audio_shm_producer_unread(channel.producer()) <= 1;
    }));
    const size_t mark = LineCount();
    Source here(nullptr, "here");
    FrameCounter frames(here.get());
    here.SetChannel(channel.name());
    ASSERT_TRUE(PlayUntil(
        channel, [&] { return CountSinceWithPrefix(mark, HeldLine(channel.name())) > 0; }));
    // While the tool plays, nothing reaches this source.
    PlayRealTime(channel, 50);
    EXPECT_EQ(frames.frames(), 0u);
    ASSERT_TRUE(host.running()) << "measured while the tool still read";
    ASSERT_TRUE(PlayUntil(
        channel, [&] { return !host.running(); }, 600));
    EXPECT_EQ(host.Wait(), 0) << host.Err();
    // The tool is gone: this source takes over.
    ASSERT_TRUE(PlayUntil(
        channel, [&] { return frames.frames() > 0; }, 300));
    EXPECT_EQ(CountSinceWithPrefix(mark, TakeOverLine(channel.name())), 1u);
    EXPECT_EQ(CountSinceWithPrefix(mark, HeldLine(channel.name())), 1u);
}

TEST_F(SingleReaderProcesses, HostToolGetsNothingWhileASourceHereReadsAndSaysWhy) {
    TestChannel channel;
    Source here(nullptr, "here");
    FrameCounter frames(here.get());
    here.SetChannel(channel.name());
    ASSERT_TRUE(PlayUntil(channel, [&] { return frames.frames() > 0; }));
    HostProcess host(channel.name(), dir_, 0, 1.5);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(PlayUntil(
        channel, [&] { return !host.running(); }, 800));
    EXPECT_NE(host.Wait(), 0) << "no audio received";
    const std::string err = host.Err();
    EXPECT_NE(err.find(HeldLine(channel.name())), std::string::npos) << err;
    EXPECT_NE(err.find("status held_by_another_source"), std::string::npos) << err;
    EXPECT_NE(host.Out().find("status: {\"state\":\"held_by_another_source\","), std::string::npos)
        << host.Out();
    EXPECT_NE(host.Out().find("\"blocks_read\":0,"), std::string::npos) << host.Out();
    EXPECT_EQ(GetStatus(here.get()).state, "playing");
}

#endif

} // namespace
