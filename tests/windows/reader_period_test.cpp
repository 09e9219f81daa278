// SPDX-License-Identifier: GPL-2.0-or-later
// The reader thread's loop period under Wine, as a figure (median and p99), beside the bare
// waits it is made of. The producer keeps one block ready at all times, so the reader takes one
// block per iteration and the gaps between packets are its loop periods. Wine runs the timers on
// Linux's own: these figures say what the module's loop costs on top of them, not how Windows's
// timer resolution behaves.
//
// Then the figure that period leads to: the blocks a producer of 1 ms blocks, writing at the pace
// of real time, has to drop because the ring is full.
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
            if (audio_shm_producer_unread(producer) >= 2) {
                SwitchToThread(); // one block ready (and its successor): wait for the reader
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
    print_periods("reader loop period, one block ready", arrivals);

    reader_wait::Waiter waiter;
    std::printf("bare waiter: %s\n", waiter.method());
    print_periods("bare waiter loop", bare_loop(1000, [&] { waiter.wait_1ms(); }));
    print_periods("bare Sleep(1) loop", bare_loop(1000, [] { Sleep(1); }));
}

// 1 ms blocks (48 frames of stereo float) written at the pace of real time for 10 s, block k
// when it is due on the performance counter; a full ring drops the block. Drops while the
// producer was itself a block or more late (it wrote a backlog at once) are counted apart, as in
// the Linux bench.
TEST_F(ModuleDll, DropsAtOneMsBlocksFigure) {
    ASSERT_TRUE(loaded);
    const std::string name = unique_name("ar_drops");
    const std::wstring wide(name.begin(), name.end());
    const std::wstring lock = wide + L"_lock";
    constexpr uint32_t kBytes = 48 * 2 * 4;
    audio_shm_producer *producer = nullptr;
    ASSERT_EQ(audio_shm_producer_create(
                  wide.c_str(), lock.c_str(),
                  audio_shm_producer_mapping_size(kBytes, static_cast<uint32_t>(lock.size())),
                  &producer),
              AUDIO_SHM_PRODUCER_OK);
    const int first = stub_packet_count();
    obs_data_t *settings = stub_data_create();
    stub_data_set_string(settings, "shared_memory_name", name.c_str());
    int fake_source = 0;
    const obs_source_info &info = source_type();
    void *data = info.create(settings, reinterpret_cast<obs_source_t *>(&fake_source));
    ASSERT_NE(data, nullptr);

    const std::vector<float> samples(48 * 2, 0.25f);
    audio_shm_block_info block{};
    block.sample_rate = 48000;
    block.channels = 2;
    block.bits_per_sample = 32;
    block.audio_format = 4; // float
    constexpr uint64_t kBlocks = 10000;
    constexpr uint64_t kBlockNs = 1000000;
    reader_wait::Waiter waiter;
    uint64_t written = 0, dropped = 0, dropped_late = 0, max_late_ns = 0;
    const uint64_t start = performance_clock_ns();
    for (uint64_t k = 0; k < kBlocks; ++k) {
        const uint64_t due = start + k * kBlockNs;
        for (uint64_t now = performance_clock_ns(); now < due; now = performance_clock_ns()) {
            if (due - now > 1200000) {
                waiter.wait_1ms();
            } else {
                SwitchToThread();
            }
        }
        const uint64_t late = performance_clock_ns() - due;
        max_late_ns = std::max(max_late_ns, late);
        block.timestamp_ms = due / 1000000;
        if (audio_shm_producer_write(producer, samples.data(), kBytes, &block) ==
            AUDIO_SHM_PRODUCER_OK) {
            ++written;
        } else {
            ++dropped;
            dropped_late += late >= kBlockNs ? 1 : 0;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stub_packet_count() - first < static_cast<int>(written) - 1 &&
           std::chrono::steady_clock::now() < deadline) {
        Sleep(10);
    }
    const int delivered = stub_packet_count() - first;
    info.destroy(data);
    stub_data_destroy(settings);
    audio_shm_producer_close(producer);

    const uint64_t on_time = dropped - dropped_late;
    std::printf("1 ms blocks x 10 s: %llu of %llu dropped with the producer on time (%.3f %%); all "
                "drops %llu, of which %llu while the producer itself was a block or more late "
                "(its latest write %.1f ms late); %d packets delivered\n",
                static_cast<unsigned long long>(on_time), static_cast<unsigned long long>(kBlocks),
                100.0 * on_time / kBlocks, static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(dropped_late), max_late_ns / 1e6, delivered);
    testing::Test::RecordProperty("drops at 1 ms blocks, producer on time",
                                  std::to_string(on_time));
    EXPECT_EQ(delivered, static_cast<int>(written) - 1); // every block written reached the host
}

} // namespace
