// SPDX-License-Identifier: GPL-2.0-or-later
// A tool run under Wine as a Windows user runs it: a child process with arguments, its standard
// input from a file or from this test, its output and exit code.
#pragma once

#include "unique_name.h"

#include <windows.h>

#include <string>
#include <vector>

namespace wintool {

struct Outcome {
    DWORD exit_code = 0xDEAD; // 0xDEAD: it did not end in time (then it was terminated)
    std::string out, err;
};

class ToolProcess {
  public:
    // Starts `program` (a file beside this test, such as "audio-shm-play.exe") with `args`.
    // Standard input is the file `stdin_path` when given, else a pipe that send_line writes.
    ToolProcess(const std::string &program, const std::vector<std::string> &args,
                const std::string &stdin_path = "");
    ~ToolProcess(); // terminates a child still running
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    bool started() const { return process_.hProcess != nullptr; }
    // Writes a line to the child's standard input pipe (audio-shm-play --hold's go-ahead).
    bool send_line();
    // Waits until `text` shows in the child's output so far; false after `timeout_s` or when
    // the child ended without it.
    bool wait_for_output(const std::string &text, double timeout_s = 30) const;
    // Waits at most `timeout_s` (a hang detector), then terminates the child.
    Outcome wait(double timeout_s = 60);

  private:
    std::string output() const;

    PROCESS_INFORMATION process_{};
    HANDLE stdin_write_ = nullptr;
    std::wstring out_path_, err_path_;
};

// Runs a tool to its end with standard input from `stdin_path` (or an empty pipe).
Outcome run(const std::string &program, const std::vector<std::string> &args,
            const std::string &stdin_path = "");

} // namespace wintool
