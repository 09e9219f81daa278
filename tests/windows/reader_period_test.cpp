// SPDX-License-Identifier: GPL-2.0-or-later
// The reader thread's loop period under Wine, as a figure (median and p99), beside the bare
// waits it is made of. The producer keeps the ring full, so the reader takes one block per
// iteration and the gaps between packets are its loop periods. Wine runs the timers on Linux's
// own: these figures say what the module's loop costs on top of them, not how Windows's timer
// resolution behaves.
#include "module_dll.h"
#include "performance_clock.h"

#include "audio_shm_producer.h"
#include "platform/reader_wait.h"
#include "unique_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Prints "what: median M ms, p99 P ms, max X ms (n=N)" for the gaps between `stamps_ns`.
void print_periods(const char *what, const std::vector<uint64_t> &stamps_ns) {
    std::vector<double> gaps;
    for (size_t i = 1; i < stamps_ns.size(); ++i) {
        gaps.push_back(static_cast<double>(stamps_ns[i] - stamps_ns[i - 1]) / 1e6);
    }
    ASSERT_FALSE(gaps.empty());
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    const double p99 = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    std::printf("%s: median %.3f ms, p99 %.3f ms, max %.3f ms (n=%zu)\n", what, median, p99,
                gaps.back(), gaps.size());
    testing::Test::RecordProperty(std::string(what) + " median ms", std::to_string(median));
    testing::Test::RecordProperty(std::string(what) + " p99 ms", std::to_string(p99));
}

template <typename Wait> std::vector<uint64_t> bare_loop(int n, Wait wait) {
    std::vector<uint64_t> stamps;
    for (int i = 0; i < n; ++i) {
        stamps.push_back(performance_clock_ns());
        wait();
    }
    return stamps;
}

TEST_F(ModuleDll, ReaderPeriodFigures) {
    ASSERT_TRUE(loaded);
    const std::string name = unique_name("ar_period");
    const std::wstring wide(name.begin(), name.end());
    const std::wstring lock = wide + L"_lock";
    audio_shm_producer *producer = nullptr;
    ASSERT_EQ(audio_shm_producer_create(
                  wide.c_str(), lock.c_str(),
                  audio_shm_producer_mapping_size(64, static_cast<uint32_t>(lock.size())),
                  &producer),
              AUDIO_SHM_PRODUCER_OK);

    // 16 frames of stereo s16 per block: the reader's work stays small, its waits dominate.
    const std::vector<uint8_t> block(64, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        audio_shm_block_info info{};
        info.sample_rate = 48000;
        info.channels = 2;
        info.bits_per_sample = 16;
        info.audio_format = 2; // s16
        for (uint64_t k = 0; !stop.load();) {
            if (audio_shm_producer_unread(producer) >= 4) {
                SwitchToThread(); // full: the reader takes one per iteration
                continue;
            }
            info.timestamp_ms = 1000 + k / 3; // 16 frames at 48 kHz: a third of a ms
            if (audio_shm_producer_write(producer, block.data(), 64, &info) ==
                AUDIO_SHM_PRODUCER_OK) {
                ++k;
            }
        }
    });

    const int first = stub_packet_count();
    obs_data_t *settings = stub_data_create();
    stub_data_set_string(settings, "shared_memory_name", name.c_str());
    int fake_source = 0;
    const obs_source_info &info = source_type();
    void *data = info.create(settings, reinterpret_cast<obs_source_t *>(&fake_source));
    ASSERT_NE(data, nullptr);
    constexpr int wanted = 3000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stub_packet_count() < first + wanted && std::chrono::steady_clock::now() < deadline) {
        Sleep(10);
    }
    info.destroy(data);
    stop = true;
    writer.join();
    stub_data_destroy(settings);
    audio_shm_producer_close(producer);

    std::vector<uint64_t> arrivals;
    for (int i = first; i < stub_packet_count() && arrivals.size() < wanted; ++i) {
        arrivals.push_back(stub_packet_time_ns(i));
    }
    ASSERT_EQ(arrivals.size(), static_cast<size_t>(wanted)); // only a hang fails this
    print_periods("reader loop period, full ring", arrivals);

    reader_wait::Waiter waiter;
    std::printf("bare waiter: %s\n", waiter.method());
    print_periods("bare waiter loop", bare_loop(1000, [&] { waiter.wait_1ms(); }));
    print_periods("bare Sleep(1) loop", bare_loop(1000, [] { Sleep(1); }));
}

} // namespace
