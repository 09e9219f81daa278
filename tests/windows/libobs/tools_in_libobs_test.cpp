// SPDX-License-Identifier: GPL-2.0-or-later
// The module in the real Windows libobs fed by Windows producers: audio-shm-play.exe in every
// format and from a redirected file, a producer that holds its lock, a producer that starts
// late or runs again, and the host's shut-down.
#include <windows.h> // before libobs's headers: their SSE emulation clashes with it otherwise

#include "obs_host.h"
#include "test_channel.h"
#include "tool_process.h"

#include "audio_shm.h"
#include "file_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace obs_host;
using wintool::Outcome;
using wintool::ToolProcess;

constexpr const char *kPlay = "audio-shm-play.exe";

std::vector<std::string> PlayArgs(const std::string &name, std::vector<std::string> more) {
    std::vector<std::string> args{"-n", name, "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool ChannelExists(const std::string &name) {
    const std::wstring wide(name.begin(), name.end());
    audio_shm_handle *h = audio_shm_open(wide.c_str());
    audio_shm_close(h);
    return h != nullptr;
}

// Rising zero crossings per second of a 48 kHz plane: the tone's frequency.
double ToneHz(const std::vector<float> &samples) {
    size_t crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    }
    return static_cast<double>(crossings) * 48000.0 / static_cast<double>(samples.size());
}

struct FormatCase {
    const char *format;
    uint32_t channels, rate;
};

void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.format;
}

class PlayFormats : public testing::TestWithParam<FormatCase> {};

// The player holds until the source is on its channel; every block then reaches the capture
// callback stamped exactly on its 10 ms grid, converted to the host's 48 kHz float planar.
TEST_P(PlayFormats, ToneReachesTheSourceWithExactStamps) {
    const auto &c = GetParam();
    const std::string name = unique_name("ar_obs_fmt");
    ToolProcess play(kPlay,
                     PlayArgs(name, {"--hold", "--format", c.format, "--channels",
                                     std::to_string(c.channels), "--rate", std::to_string(c.rate),
                                     "--tone", "1000", "--duration", "0.3", "--start-ms", "5000"}));
    ASSERT_TRUE(play.wait_for_output("waiting for a line on standard input"));
    obs_data_t *settings = ChannelSettings(name);
    Source source(settings);
    obs_data_release(settings);
    PacketCapture capture(source.get());
    ASSERT_TRUE(play.send_line());
    const Outcome o = play.wait();
    EXPECT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_NE(o.out.find("30 written, 0 dropped"), std::string::npos) << o.out;
    // The channel is declared: every block arrives, and so does the closing block of silence.
    ASSERT_TRUE(capture.WaitForCount(31));
    source.Release();
    capture.SourceGone();

    const std::vector<Packet> packets = capture.Packets();
    ASSERT_EQ(packets.size(), 31u);
    if (c.rate == 48000) { // resampled, it still carries the resampler's tail of the tone
        for (float sample : packets[30].planes[0]) {
            ASSERT_EQ(sample, 0.0f);
        }
    }
    std::vector<float> left;
    for (size_t k = 0; k < 30; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(packets[k].timestamp, 5000000000ull + 10000000ull * k);
        // 10 ms at the host's rate; the first packet of a resampled stream is shorter by the
        // resampler's delay.
        if (k > 0 || c.rate == 48000) {
            EXPECT_EQ(packets[k].frames, 480u);
        }
        left.insert(left.end(), packets[k].planes[0].begin(), packets[k].planes[0].end());
        if (c.channels > 1) {
            EXPECT_EQ(packets[k].planes[1], packets[k].planes[0]); // the same tone on each
        }
    }
    EXPECT_NEAR(ToneHz(left), 1000.0, 20.0);
}

INSTANTIATE_TEST_SUITE_P(AllEight, PlayFormats,
                         testing::Values(FormatCase{"u8", 1, 8000}, FormatCase{"s16", 2, 48000},
                                         FormatCase{"s32", 6, 44100}, FormatCase{"float", 2, 48000},
                                         FormatCase{"u8p", 2, 16000}, FormatCase{"s16p", 2, 48000},
                                         FormatCase{"s32p", 3, 32000},
                                         FormatCase{"floatp", 8, 48000}),
                         [](const auto &param_info) {
                             return std::string(param_info.param.format);
                         });

// Raw float PCM from a redirected file reaches libobs bit for bit: the host's own format and
// rate leave nothing to convert but the interleaving.
TEST(PlayStdin, FloatPcmArrivesBitExact) {
    constexpr size_t kFrames = 48000; // 1 s
    std::vector<float> input(kFrames * 2);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<float>(static_cast<int>((i * 7919) % 65521) - 32760) / 32768.0f;
    }
    const std::string path = unique_name("ar_obs_raw") + ".raw";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(input.data()),
               static_cast<std::streamsize>(input.size() * sizeof(float)));
    const std::string name = unique_name("ar_obs_stdin");
    obs_data_t *settings = ChannelSettings(name);
    obs_data_set_int(settings, "reconnect_interval_ms", 50);
    Source source(settings); // waits for the player's channel
    obs_data_release(settings);
    PacketCapture capture(source.get());
    // 100 ms blocks: the ring holds 400 ms while the source finds the channel.
    ToolProcess play(
        kPlay,
        PlayArgs(name, {"--stdin", "--format", "float", "--channels", "2", "--block-ms", "100"}),
        path);
    const Outcome o = play.wait();
    EXPECT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_NE(o.out.find("0 dropped"), std::string::npos) << o.out;
    // The blocks the player wrote before the source's retry found its channel were passed over:
    // the audio starts at one of the first five blocks, and from there it is all there, the
    // newest block too (the channel is declared), then the player's closing silence.
    ASSERT_TRUE(capture.WaitForCount(1));
    const float first = capture.Packets()[0].planes[0][0];
    size_t frame = 0;
    while (frame <= 4 * 4800 && std::memcmp(&first, &input[2 * frame], sizeof(float)) != 0) {
        frame += 4800;
    }
    ASSERT_LE(frame, 4u * 4800) << "the first packet is none of the first five blocks";
    ASSERT_TRUE(capture.WaitForCount(10 - frame / 4800));
    source.Release();
    capture.SourceGone();
    DeleteFileA(path.c_str());
    const std::vector<Packet> packets = capture.Packets();
    for (const Packet &packet : packets) {
        for (uint32_t f = 0; f < packet.frames && frame < kFrames; ++f, ++frame) {
            ASSERT_EQ(std::memcmp(&packet.planes[0][f], &input[2 * frame], sizeof(float)), 0)
                << "frame " << frame;
            ASSERT_EQ(std::memcmp(&packet.planes[1][f], &input[2 * frame + 1], sizeof(float)), 0)
                << "frame " << frame;
        }
    }
    EXPECT_EQ(frame, kFrames); // the channel is declared: the newest block arrives too
}

// Two players stream at once; an update switches the source from one to the other while both
// play, and a destroy while the second plays returns and leaves the player running.
TEST(Switch, ByUpdateWhilePlayingThenDestroyWhilePlaying) {
    const std::string a = unique_name("ar_obs_sw_a"), b = unique_name("ar_obs_sw_b");
    const auto play = [](const std::string &name, const char *hz, const char *start_ms) {
        return std::make_unique<ToolProcess>(
            kPlay, PlayArgs(name, {"--tone", hz, "--duration", "20", "--start-ms", start_ms}));
    };
    auto first = play(a, "500", "1000");
    auto second = play(b, "1500", "90000");
    ASSERT_TRUE(WaitFor([&] { return ChannelExists(a) && ChannelExists(b); }));
    obs_data_t *settings = ChannelSettings(a);
    auto source = std::make_unique<Source>(settings);
    obs_data_release(settings);
    PacketCapture capture(source->get());
    ASSERT_TRUE(capture.WaitForCount(30));
    source->SetChannel(b); // applied on libobs's video tick, while both write
    const size_t switched = capture.Count();
    ASSERT_TRUE(capture.WaitForCount(switched + 30));
    auto destroyed = std::async(std::launch::async, [&] { source->Release(); });
    EXPECT_EQ(destroyed.wait_for(kTimeout), std::future_status::ready);
    capture.SourceGone();
    EXPECT_TRUE(ChannelExists(b)) << "the player still holds its channel: it is still running";

    // Before the switch channel A's tone and stamps, after it channel B's, re-anchored once.
    const std::vector<Packet> packets = capture.Packets();
    size_t jump = 0;
    for (size_t k = 1; k < packets.size(); ++k) {
        if (packets[k].timestamp != packets[k - 1].timestamp + 10000000ull) {
            EXPECT_EQ(jump, 0u) << "a second jump at packet " << k;
            jump = k;
        }
    }
    ASSERT_GT(jump, 20u);
    EXPECT_LT(packets[jump - 1].timestamp, 60000000000ull);
    EXPECT_GE(packets[jump].timestamp, 90000000000ull);
    const auto tone = [&](size_t from, size_t to) {
        std::vector<float> left;
        for (size_t k = from; k < to; ++k) {
            left.insert(left.end(), packets[k].planes[0].begin(), packets[k].planes[0].end());
        }
        return ToneHz(left);
    };
    EXPECT_NEAR(tone(1, jump), 500.0, 15.0);
    EXPECT_NEAR(tone(jump + 1, packets.size()), 1500.0, 15.0);
}

// A producer that takes its lock and never lets go (here a thread of this process owning the
// named mutex) holds neither a channel switch, which libobs runs on its graphics thread, nor a
// destroy.
TEST(HeldLock, UpdateAndDestroyReturn) {
    TestChannel channel;
    // Written first (the producer library takes the same lock): two blocks, so that the reader
    // has one to take.
    ASSERT_TRUE(channel.Write(StereoBlock10ms(0), BlockInfo(2, 2, NowMs())));
    ASSERT_TRUE(channel.Write(StereoBlock10ms(480), BlockInfo(2, 2, NowMs() + 10)));
    const std::wstring lock(channel.name().begin(), channel.name().end());
    std::promise<void> taken, release;
    std::thread holder([&] {
        HANDLE mutex =
            OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (lock + L"_lock").c_str());
        if (mutex != nullptr) {
            WaitForSingleObject(mutex, INFINITE);
        }
        taken.set_value();
        release.get_future().wait();
        if (mutex != nullptr) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    });
    taken.get_future().wait();
    const size_t from = LineCount();
    auto source = std::make_unique<Source>();
    auto switched = std::async(std::launch::async, [&] { source->SetChannel(channel.name()); });
    EXPECT_EQ(switched.wait_for(kTimeout), std::future_status::ready);
    EXPECT_TRUE(WaitForLine(from, "audio shared memory lock failed [" + channel.name() + "]"));
    auto again = std::async(std::launch::async, [&] { source->SetChannel(channel.name() + "_b"); });
    EXPECT_EQ(again.wait_for(kTimeout), std::future_status::ready);
    source->SetChannel(channel.name());
    auto destroyed = std::async(std::launch::async, [&] { source->Release(); });
    EXPECT_EQ(destroyed.wait_for(kTimeout), std::future_status::ready);
    release.set_value();
    holder.join();
}

// With "reconnect_interval_ms" the source finds a player that starts after it, and hears the
// player's next run, whether the last one ended (its channel closed) or was killed. The runs
// are stamped seconds apart, far behind the host's clock: the blocks a run wrote before the
// source found it are passed over, and each run plays for a second, enough for 20 packets after
// a slow reconnect.
TEST(Reconnect, LateStartThenRestartAfterAnEndAndAfterAKill) {
    const std::string name = unique_name("ar_obs_rc");
    obs_data_t *settings = ChannelSettings(name);
    obs_data_set_int(settings, "reconnect_interval_ms", 50);
    const size_t from = LineCount();
    Source source(settings);
    obs_data_release(settings);
    PacketCapture capture(source.get());
    const auto run = [&](const char *start_ms, const char *seconds) {
        return std::make_unique<ToolProcess>(
            kPlay,
            PlayArgs(name, {"--tone", "440", "--duration", seconds, "--start-ms", start_ms}));
    };

    auto first = run("1000", "1"); // late: the source is waiting already
    EXPECT_EQ(first->wait().exit_code, 0u);
    EXPECT_TRUE(WaitForLine(from, "audio shared memory opened on retry [" + name + "]"));
    ASSERT_TRUE(capture.WaitForCount(20));
    // Ended, its channel closed: the source lets go, and the next run creates the name anew.
    ASSERT_TRUE(WaitFor([&] { return !ChannelExists(name); }));
    const size_t before_second = capture.Count();
    auto second = run("20000", "1");
    EXPECT_EQ(second->wait().exit_code, 0u);
    EXPECT_TRUE(WaitForLine(from, "audio shared memory reconnected [" + name + "]"));
    ASSERT_TRUE(capture.WaitForCount(before_second + 20));
    // Killed mid-stream: its next run takes the channel back and is heard.
    const size_t before_third = capture.Count();
    auto third = run("40000", "30");
    ASSERT_TRUE(WaitFor([&] { return capture.Count() > before_third + 20; }));
    third.reset(); // terminated
    const size_t before_fourth = capture.Count();
    auto fourth = run("60000", "1");
    EXPECT_EQ(fourth->wait().exit_code, 0u);
    ASSERT_TRUE(capture.WaitForCount(before_fourth + 20));
    source.Release();
    capture.SourceGone();

    // Each run's stamps, as the source re-anchors on a jump: 1 s, 20 s, 40 s, 60 s.
    std::vector<uint64_t> starts;
    const std::vector<Packet> packets = capture.Packets();
    for (size_t k = 0; k < packets.size(); ++k) {
        if (k == 0 || packets[k].timestamp != packets[k - 1].timestamp + 10000000ull) {
            starts.push_back(packets[k].timestamp / 1000000000ull);
        }
    }
    EXPECT_EQ(starts, (std::vector<uint64_t>{1, 20, 40, 60}));
}

// The DLL as the host loaded it from its folder carries the project's version, in its resource
// and in the line it logs at load.
TEST(ModuleFile, CarriesAndLogsTheProjectVersion) {
    const FileVersion v = file_version(L"" AUDIO_RENDER_MODULE_FILE);
    EXPECT_EQ(v.numbers, AUDIO_RENDER_VERSION ".0");
    EXPECT_EQ(v.product_version, AUDIO_RENDER_VERSION);
    EXPECT_EQ(
        Texts(Lines(), {"audio render module loaded"}),
        std::vector<std::string>{"audio render module loaded [version " AUDIO_RENDER_VERSION "]"});
}

// The host's run ends cleanly: a child run of this suite plays, shuts libobs down and exits 0.
TEST(Shutdown, TheHostShutsDownCleanlyAfterPlaying) {
    if (std::getenv("AUDIO_RENDER_SHUTDOWN_CHILD") != nullptr) {
        GTEST_SUCCEED() << "the child's part is the run itself";
        return;
    }
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string exe(self);
    exe = exe.substr(exe.find_last_of('\\') + 1);
    SetEnvironmentVariableA("AUDIO_RENDER_SHUTDOWN_CHILD", "1");
    SetEnvironmentVariableA("AUDIO_RENDER_TEST_LOG", "1");
    const Outcome o = wintool::run(exe, {"--gtest_filter=*PlayFormats*/float:Shutdown.*"});
    SetEnvironmentVariableA("AUDIO_RENDER_SHUTDOWN_CHILD", nullptr);
    SetEnvironmentVariableA("AUDIO_RENDER_TEST_LOG", nullptr);
    EXPECT_EQ(o.exit_code, 0u) << o.out << o.err;
    EXPECT_NE(o.out.find("[  PASSED  ] 2 tests"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("uninit audio shared memory"), std::string::npos);
    EXPECT_NE(o.err.find("Freeing OBS context data"), std::string::npos) << o.err;
}

} // namespace
