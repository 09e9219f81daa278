// SPDX-License-Identifier: GPL-2.0-or-later
// Starts the reliability_producer program (producer_main.cpp) on a channel of its own, waits until
// it is ready, and kills it on request or at the end. Removes the channel's names afterwards,
// since a killed producer leaves them behind.
#pragma once

#include "platform/shm_platform.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class ProducerProcess {
  public:
    ProducerProcess(const char *mode, const std::string &map, const std::string &lock)
        : map_(map), lock_(lock) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = RELIABILITY_PRODUCER;
        char *argv[] = {program.data(), const_cast<char *>(mode), map_.data(), lock_.data(),
                        nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char line[16] = {};
        ssize_t got = 0;
        // "ready\n" may arrive in pieces; the pipe closes if the program fails, and a program
        // that says nothing for 30 s is not ready.
        pollfd said = {out[0], POLLIN, 0};
        while (pid_ > 0 && got < 6 && poll(&said, 1, 30000) == 1) {
            const ssize_t n = read(out[0], line + got, 6 - static_cast<size_t>(got));
            if (n <= 0) {
                break;
            }
            got += n;
        }
        close(out[0]);
        ready_ = got == 6 && std::string(line, 6) == "ready\n";
    }
    ~ProducerProcess() {
        Kill();
        const std::u16string map(map_.begin(), map_.end()), lock(lock_.begin(), lock_.end());
        shm_platform::remove_mapping_name(map.c_str());
        shm_platform::remove_lock_name(lock.c_str());
        shm_platform::remove_mapping_name((map + u".wake").c_str()); // the producer's wake
    }
    ProducerProcess(const ProducerProcess &) = delete;
    ProducerProcess &operator=(const ProducerProcess &) = delete;

    bool ready() const { return ready_; }
    // Still running (not ended or killed).
    bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // SIGKILL: the process ends wherever it is, holding whatever it holds.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    std::string map_, lock_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
