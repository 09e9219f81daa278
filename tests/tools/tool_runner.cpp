// SPDX-License-Identifier: GPL-2.0-or-later
#include "tool_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tooltest {
namespace {

// Starts a program with fork and exec, sends its output to two temporary files, and polls those
// files and the process state from the test. A positive pid_ means the child is not yet reaped;
// wait() reaps it, sets pid_ to -1 and only then reads the files, so signal() and
// wait_for_output() belong before it. The destructor kills a child still unreaped and deletes the
// files.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child ended by SIGKILL (9) gives 137, as in a shell.
int status_code(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The argument vector of `argv` for exec.
std::vector<char *> exec_args(const std::vector<std::string> &argv) {
    // The pointers borrow the strings of `argv`, which must stay alive until exec; the null entry
    // ends the list.
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

} // namespace

Child::Child(const std::vector<std::string> &argv) : Child(argv, {}) {}

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &feeder) {
    const std::string base = std::filesystem::temp_directory_path() / unique_name("ar_tools_out");
    out_path_ = base + ".out";
    err_path_ = base + ".err";
    pid_ = fork();
    if (pid_ == 0) {
        const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        // The feeder too writes its messages to the child's file and reads nothing of the
        // test's: it may outlive the child, and must not hold the test's own streams open.
        dup2(err, 2);
        dup2(in, 0);
        int pipe_ends[2];
        if (!feeder.empty() && pipe(pipe_ends) == 0) {
            // The feeder is the child's own child, so pid_ never names it and wait() does not wait
            // for it.
            if (fork() == 0) {
                dup2(pipe_ends[1], 1);
                close(pipe_ends[0]);
                close(pipe_ends[1]);
                execvp(feeder[0].c_str(), exec_args(feeder).data());
                _exit(127);
            }
            // While the child kept this write end, its standard input would never reach end of
            // file after the feeder exits.
            close(pipe_ends[1]);
            dup2(pipe_ends[0], 0);
        }
        dup2(out, 1);
        execv(argv[0].c_str(), exec_args(argv).data());
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::remove(out_path_.c_str());
    std::remove(err_path_.c_str());
}

void Child::signal(int signo) const {
    // After wait() or a failed fork pid_ is -1, which kill() takes as every process it may signal.
    if (pid_ > 0) {
        kill(pid_, signo);
    }
}

bool Child::wait_for_output(const std::string &text, double timeout_s) const {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < give_up) {
        if ((slurp(out_path_) + slurp(err_path_)).find(text) != std::string::npos) {
            return true;
        }
        // With WNOHANG waitid also returns 0 for a child still running, so the zeroed si_pid tells
        // the two apart.
        siginfo_t info{};
        if (pid_ <= 0 ||
            (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid_)) {
            return false; // ended (and left for wait() to reap)
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

Outcome Child::wait(double timeout_s) {
    Outcome o;
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int status = 0;
    while (pid_ > 0) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            o.exit_code = status_code(status);
            // A reaped pid can be reused by the system, so it is forgotten at once.
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            // exit_code stays -1 here, which sets a timeout apart from a child ended by a signal.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            o.err = "(killed: still running after the timeout)\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    o.out = slurp(out_path_);
    o.err += slurp(err_path_);
    return o;
}

Outcome run(const std::vector<std::string> &argv, double timeout_s) {
    Child child(argv);
    return child.wait(timeout_s);
}

bool object_exists(const std::string &name) {
    // Without O_CREAT the probe cannot create the object it looks for.
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool wait_for_object(const std::string &name, double timeout_s) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    // The object is looked up before the clock, so even a zero timeout checks once.
    while (!object_exists(name)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "ar_tools_XXXXXX";
    // mkdtemp fills in the X's in place; on failure the path stays empty and the destructor
    // removes nothing.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string{};
}

TempDir::~TempDir() {
    // With an error_code remove_all reports a failed removal there instead of throwing from the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) {
        std::filesystem::remove_all(path_, ignored);
    }
}

} // namespace tooltest
