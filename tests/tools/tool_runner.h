// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the tools as a user would: a child process with arguments, its output and exit code.
#pragma once

#include "unique_name.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tooltest {

struct Outcome {
    int exit_code = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A child running in the background; its output goes to temporary files.
class Child {
  public:
    explicit Child(const std::vector<std::string> &argv);
    // With `feeder`'s standard output piped into the child's standard input, as a shell's
    // `feeder | argv` does (the feeder is found on PATH).
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &feeder);
    ~Child(); // ends a child still running (SIGKILL) and reaps it
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    void signal(int signo) const;
    pid_t pid() const { return pid_; }
    // Waits until `text` shows in the child's output so far (stdout or stderr); false after
    // `timeout_s` or when the child ended without it.
    bool wait_for_output(const std::string &text, double timeout_s = 30) const;
    // Waits at most `timeout_s` (a hang detector, not a timing check), then kills the child.
    Outcome wait(double timeout_s = 60);

  private:
    pid_t pid_ = -1;
    std::string out_path_, err_path_;
};

// Runs `argv` to its end.
Outcome run(const std::vector<std::string> &argv, double timeout_s = 60);

// True once the shared-memory object `name` exists, polling up to `timeout_s`.
bool wait_for_object(const std::string &name, double timeout_s = 10);
bool object_exists(const std::string &name);

// A fresh temporary folder, removed with everything in it when this goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

} // namespace tooltest
