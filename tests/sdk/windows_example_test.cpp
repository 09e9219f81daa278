// SPDX-License-Identifier: GPL-2.0-or-later
// The example producer cross-built against the SDK ZIP (its libraries, and its sources), run
// under Wine against the Win32 layer: the channel's reader takes its tone, stamped on the
// performance counter, until the example closes the channel.
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Build {
    const char *label;
    const char *exe; // a path of the build machine, seen by Wine under Z:
};

const Build builds[] = {
    {"libraries", SDK_EXAMPLE},
    {"sources", SDK_EXAMPLE_FROM_SOURCES},
};

void PrintTo(const Build &b, std::ostream *os) {
    *os << b.label;
}

uint64_t qpc_ms() {
    LARGE_INTEGER freq, count;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&count);
    return static_cast<uint64_t>(count.QuadPart / (freq.QuadPart / 1000));
}

std::wstring wine_path(const std::string &unix_path) {
    std::wstring path = L"Z:";
    for (const char c : unix_path) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    return path;
}

// The example in a process of its own, ended by the destructor at the latest.
class Example {
  public:
    Example(const char *exe, const std::string &args) {
        std::wstring cmd = L"tone_producer " + std::wstring(args.begin(), args.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ = CreateProcessW(wine_path(exe).c_str(), &cmd[0], nullptr, nullptr, FALSE, 0,
                                  nullptr, nullptr, &si, &pi_);
    }
    ~Example() {
        if (started_) {
            TerminateProcess(pi_.hProcess, 9);
            WaitForSingleObject(pi_.hProcess, 30000);
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
    }
    Example(const Example &) = delete;
    Example &operator=(const Example &) = delete;

    bool started() const { return started_; }
    bool running() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
    DWORD wait_exit() const {
        DWORD code = 0xDEAD;
        if (WaitForSingleObject(pi_.hProcess, 60000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(pi_.hProcess, &code);
        }
        return code;
    }

  private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

struct Block {
    uint64_t timestamp_ms;
    uint32_t sample_rate, channels, bits, format;
    std::vector<int16_t> samples;
};

// Opens the channel once the example has made it, and takes every block until it is closed.
std::vector<Block> read_until_closed(const Example &example, const std::string &name) {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::seconds(30);
    audio_shm_handle *h = nullptr;
    while (h == nullptr && example.running() && clock::now() < give_up) {
        h = audio_shm_open(to_shm(name).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<Block> blocks;
    while (h != nullptr && clock::now() < give_up) {
        Block b{};
        std::vector<int16_t> buffer(4096);
        uint32_t len = static_cast<uint32_t>(buffer.size() * sizeof buffer[0]);
        const int rc = audio_shm_read(h, buffer.data(), &len, &b.timestamp_ms, &b.sample_rate,
                                      &b.channels, &b.bits, nullptr, &b.format, nullptr, nullptr);
        if (rc == AUDIO_SHM_OK) {
            b.samples.assign(buffer.begin(), buffer.begin() + len / sizeof buffer[0]);
            blocks.push_back(std::move(b));
        } else if (rc == AUDIO_SHM_EMPTY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            EXPECT_EQ(rc, AUDIO_SHM_CLOSED);
            break;
        }
    }
    if (h != nullptr) {
        audio_shm_close(h);
    }
    return blocks;
}

class WindowsExample : public testing::TestWithParam<Build> {};

TEST_P(WindowsExample, TheReaderTakesItsToneStampedOnThePerformanceCounter) {
    const std::string name = unique_name(std::string("ar_test_") + GetParam().label);
    const uint64_t before = qpc_ms();
    Example example(GetParam().exe, "--name " + name + " --tone 1000 --seconds 0.5");
    ASSERT_TRUE(example.started()) << GetParam().exe;
    const auto blocks = read_until_closed(example, name);
    const uint64_t after = qpc_ms();
    EXPECT_EQ(example.wait_exit(), 0u);
    // Under a loaded Wine the reader may fall behind for longer than the ring holds.
    ASSERT_GE(blocks.size(), 40u);

    size_t crossings = 0, frames = 0;
    int16_t last = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto &b = blocks[i];
        ASSERT_EQ(b.samples.size(), 960u) << i; // 10 ms of 48 kHz stereo s16
        EXPECT_EQ(b.sample_rate, 48000u);
        EXPECT_EQ(b.channels, 2u);
        EXPECT_EQ(b.bits, 16u);
        EXPECT_EQ(b.format, 2u);
        EXPECT_GE(b.timestamp_ms + 1, before); // the example rounds its stamps down, not this
        EXPECT_LE(b.timestamp_ms, after + 1);
        if (i > 0) {
            const uint64_t step = b.timestamp_ms - blocks[i - 1].timestamp_ms;
            EXPECT_TRUE(step > 0 && step % 10 == 0) << "block " << i << ": step " << step;
        }
        for (size_t s = 0; s < b.samples.size(); s += 2, ++frames) {
            crossings += (b.samples[s] >= 0) != (last >= 0);
            last = b.samples[s];
        }
    }
    // Two zero crossings per period; a few at the seams of dropped blocks.
    EXPECT_NEAR(crossings / 2.0 / (frames / 48000.0), 1000.0, 1000.0 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Sdk, WindowsExample, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<Build> &p) { return p.param.label; });

} // namespace
