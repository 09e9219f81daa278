// SPDX-License-Identifier: GPL-2.0-or-later
// Windows: Ctrl-C and Ctrl-Break (and closing the console) through the console's control
// handler, reported as SIGINT and SIGTERM; the go-ahead of --hold is a line on standard input.
#include "stop_signal.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace tools {
namespace {

std::atomic<int> received{0};
std::atomic<bool> started{false};

BOOL WINAPI on_control(DWORD event) {
    if (received != 0) {
        return FALSE; // asked again (say, stuck on a silent input): Windows ends the process
    }
    received = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    // Handled: the process goes on to close its channel and exit by itself. For a closing
    // console Windows ends the process once the handler returns, so give the tool a moment.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(2000);
    }
    return TRUE;
}

} // namespace

void install_stop_signals() {
    SetConsoleCtrlHandler(on_control, TRUE);
}

int stop_signal() {
    return received;
}

bool wait_readable(int) {
    return received == 0;
}

bool start_requested() {
    // A reader of standard input, from the first question on: a line (or the end of the input)
    // is the go-ahead. It may stay blocked in its read until the process ends, so it reads the
    // handle itself: blocked inside the C runtime it would hold the stream's lock, which exit()
    // waits for when it flushes the streams.
    static std::once_flag reader;
    std::call_once(reader, [] {
        std::thread([] {
            const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            char c = 0;
            DWORD got = 0;
            while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
            }
            started = true;
        }).detach();
    });
    return started;
}

const char *start_request_hint() {
    return "a line on standard input (Enter)";
}

} // namespace tools
