// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play ends on SIGINT and SIGTERM at once in every input mode, closing its channel
// (both names removed), whatever its input is doing: a tone, a file, and a pipe that delivers
// 0.2 s of audio and then stalls, open, with nothing more to read (standard input as raw PCM,
// --file - after a WAV header, a named pipe given as the file).
#include "held_play.h"
#include "tool_runner.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tooltest::HeldPlay;

std::vector<char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A WAV as a program that writes it into a pipe makes it: 0.2 s of 48 kHz stereo, its sizes
// unknown (all ones), so that its reader reads on until the pipe ends.
std::vector<char> streamed_wav(const std::string &dir) {
    const std::string path = dir + "/tone.wav";
    tooltest::write_tone_file(path, 48000, 2, 440, 0.2);
    std::vector<char> bytes = file_bytes(path);
    const char data[] = {'d', 'a', 't', 'a'};
    const auto chunk = std::search(bytes.begin(), bytes.end(), data, data + 4);
    if (bytes.size() < 12 || bytes.end() - chunk < 8) {
        return {};
    }
    std::memset(bytes.data() + 4, 0xff, 4);
    std::memset(&*chunk + 4, 0xff, 4);
    return bytes;
}

// A named pipe with `bytes` in it and its writing end held open here: a stalled input.
class StalledPipe {
  public:
    StalledPipe(const std::string &path, const std::vector<char> &bytes) : path_(path) {
        // Opened for reading and writing, so that the open does not wait for a reader.
        if (mkfifo(path.c_str(), 0600) != 0 || (fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
            return;
        }
        ok_ = write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    ~StalledPipe() {
        if (fd_ >= 0) {
            close(fd_); // the end of the input: a feeder still on it ends too
        }
        unlink(path_.c_str());
    }
    StalledPipe(const StalledPipe &) = delete;
    StalledPipe &operator=(const StalledPipe &) = delete;
    bool ok() const { return ok_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

TEST(PlaySignal, EndsAtOnceInEveryInputModeWhateverTheInputDoes) {
    tooltest::TempDir dir;
    const std::string long_wav = dir.path() + "/long.wav";
    tooltest::write_tone_file(long_wav, 48000, 2, 440, 5.0);
    const std::vector<char> wav = streamed_wav(dir.path());
    ASSERT_FALSE(wav.empty());
    const std::vector<char> raw(38400, 0x11); // 0.2 s of 48 kHz stereo s16
    const std::string fifo = dir.path() + "/stalled";
    struct Case {
        const char *what;
        std::vector<std::string> play;
        const std::vector<char> *stalled; // what the stalled pipe holds; null: no pipe
        bool piped;                       // the pipe is the player's standard input
    } cases[] = {
        {"a tone", {"--duration", "0"}, nullptr, false},
        {"a file", {"--file", long_wav}, nullptr, false},
        {"--stdin, stalled after 0.2 s", {"--stdin"}, &raw, true},
        {"--file -, stalled after a WAV header and 0.2 s", {"--file", "-"}, &wav, true},
        {"--file NAMED-PIPE, stalled after a WAV header and 0.2 s", {"--file", fifo}, &wav, false},
    };
    for (const Case &c : cases) {
        for (const int signo : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signo));
            std::optional<StalledPipe> pipe;
            if (c.stalled != nullptr) {
                pipe.emplace(fifo, *c.stalled);
                ASSERT_TRUE(pipe->ok());
            }
            const std::string name = unique_name("ar_tools_signal");
            HeldPlay p(name, c.play,
                       c.piped ? std::vector<std::string>{"cat", fifo}
                               : std::vector<std::string>{});
            ASSERT_TRUE(p.reader.is_open());
            // All that the pipe holds has been written (20 blocks of 10 ms; the reader takes the
            // 19th once the 20th is there): the player has gone on to wait for more.
            ASSERT_EQ(p.reader.read_all(19, 10).size(), 19u);
            const auto sent = std::chrono::steady_clock::now();
            p.play.signal(signo);
            const auto o = p.play.wait(10); // a hang fails here, not a time
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                    .count();
            std::printf("TABLE\tstop signal\t%s\t%d\t%s after %.0f ms\n", c.what, signo,
                        o.exit_code == 128 + signo ? "ended" : "killed", ms);
            EXPECT_EQ(o.exit_code, 128 + signo) << o.err;
            EXPECT_NE(o.out.find("stopped by a signal, channel closed"), std::string::npos)
                << o.out;
            EXPECT_FALSE(tooltest::object_exists(name));
            EXPECT_FALSE(tooltest::object_exists(name + "_lock"));
        }
    }
}

} // namespace
