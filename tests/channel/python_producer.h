// SPDX-License-Identifier: GPL-2.0-or-later
// Our Python producer run as its users run it, in a child process: a script that makes the
// producer `p` on a channel's names, goes on with the test's own lines, and closes the producer
// once its input ends. The test drives it through the script's standard input and output.
// POSIX; the suite's target defines PYTHON_PRODUCER_DIR, the folder of the producer's module.
#pragma once

#include "channel_names.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class PythonProducer {
  public:
    // A script's line that writes one block of 64 bytes stamped 1 ms.
    static constexpr const char *write_block = "p.write(bytes(64), timestamp_ms=1, "
                                               "sample_rate=48000, channels=2)\n";
    // A script's line that tells the test `word`.
    static std::string say(const std::string &word) {
        return "print('" + word + "', flush=True)\n";
    }

    // Starts the script that makes `p` with slots of `max_block` bytes on `n`, then runs `lines`.
    PythonProducer(const ChannelNames &n, uint32_t max_block, const std::string &lines) {
        const std::string script = "import sys\n"
                                   "sys.path.insert(0, '" PYTHON_PRODUCER_DIR "')\n"
                                   "from audio_shm_producer import Producer\n"
                                   "p = Producer('" +
                                   ascii(n.map) + "', lock_name='" + ascii(n.lock) +
                                   "', max_block_bytes=" + std::to_string(max_block) + ")\n" +
                                   lines + "sys.stdin.read()\np.close()\n";
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(from_child, O_CLOEXEC) != 0) {
            close(to_child[0]);
            close(to_child[1]);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            execlp("python3", "python3", "-c", script.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        to_ = to_child[1];
        from_ = from_child[0];
    }
    // A script still running (the test stopped early) is killed.
    ~PythonProducer() {
        if (child_ > 0 && !ended_) {
            kill(child_, SIGKILL);
            finish();
        }
        close_fd(&to_);
        close_fd(&from_);
    }
    PythonProducer(const PythonProducer &) = delete;
    PythonProducer &operator=(const PythonProducer &) = delete;

    // The script's next line, without its newline (a pipe may hand it over in pieces); what came
    // of it when the script's output ends (or it never started) or 30 s pass first.
    std::string read_line() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string line;
        char c = 0;
        while (from_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            pollfd ready{from_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1 ||
                read(from_, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }

    // Hands the script one line of input.
    bool send_line() { return to_ >= 0 && write(to_, "\n", 1) == 1; }

    // Ends the script's input, so that it closes its producer, and waits for it to end: true when
    // it exited with 0.
    bool finish() {
        close_fd(&to_);
        int status = 0;
        const bool waited = child_ > 0 && !ended_ && waitpid(child_, &status, 0) == child_;
        ended_ = true;
        close_fd(&from_);
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    static std::string ascii(const shm_string &name) {
        return std::string(name.begin(), name.end());
    }
    static void close_fd(int *fd) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }

    pid_t child_ = -1;
    int to_ = -1, from_ = -1;
    bool ended_ = false;
};
