// SPDX-License-Identifier: GPL-2.0-or-later
// Delivery latency: from the producer's commit that makes a block readable (the write of the
// next block, which puts write_index two ahead) to libobs's capture callback for it, inside
// obs_source_output_audio. The floor is the same statistic for a bare loop of 1 ms sleeps that
// polls a word the producer sets.
#include "feeder.h"
#include "figure.h"
#include "sleep_loop.h"
#include "source_bench.h"
#include "stats.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace bench {
namespace {

constexpr uint64_t warm_up = 5; // the first read only learns the block size

std::string ms3(const Summary &s) {
    char text[128];
    std::snprintf(text, sizeof text, "median %.3f ms, p99 %.3f ms, max %.3f ms (n=%zu)", s.median,
                  s.p99, s.max, s.count);
    return text;
}

Summary measure_module(uint64_t blocks, uint64_t *missing) {
    Feeder feeder(10);
    if (!feeder.ok()) {
        return {};
    }
    std::vector<uint64_t> seen(blocks, 0);
    auto source = std::make_unique<BenchSource>(feeder.name(), 0);
    source->observe([&seen](const Packet &p) {
        const uint64_t k = marker_block(p.first_sample);
        if (k < seen.size() && seen[k] == 0) {
            seen[k] = p.seen_ns;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<uint64_t> commit;
    const std::atomic<bool> stop{false};
    play({&feeder}, blocks + 1, stop, &commit);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.reset(); // joins the reader thread: `seen` is complete

    std::vector<double> latency;
    *missing = 0;
    for (uint64_t k = warm_up; k < blocks; ++k) {
        if (seen[k] == 0 || commit[k] == 0) {
            ++*missing;
        } else {
            latency.push_back(static_cast<double>(seen[k] - commit[k]) / 1e6);
        }
    }
    return summarize(latency);
}

Summary measure_floor(uint64_t blocks) {
    std::vector<uint64_t> commit(blocks, 0);
    std::vector<double> latency;
    latency.reserve(blocks);
    std::atomic<uint64_t> committed{0};
    uint64_t noticed = 0;
    {
        SleepLoops loop(1, [&] {
            const uint64_t c = committed.load();
            const uint64_t now = now_ns();
            for (; noticed < c; ++noticed) {
                latency.push_back(static_cast<double>(now - commit[noticed]) / 1e6);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t k = 0; k < blocks; ++k) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k + 1)));
            commit[k] = now_ns();
            committed.store(k + 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (latency.size() > warm_up) {
        latency.erase(latency.begin(), latency.begin() + warm_up);
    }
    return summarize(latency);
}

} // namespace

int run_latency(ObsHost &host, uint64_t blocks) {
    host.reset_problems();
    uint64_t missing = 0;
    const Summary module = measure_module(blocks, &missing);
    const Summary floor = measure_floor(blocks);
    if (module.count == 0 || floor.count == 0) {
        std::fprintf(stderr, "latency: nothing measured\n");
        return 1;
    }
    info("latency floor: bare 1 ms sleep loop", ms3(floor));
    char text[64];
    std::snprintf(text, sizeof text, " (%.2f x floor)", module.median / floor.median);
    figure("delivery latency, 10 ms blocks: median", ms3(module) + text, "<= 1.1 x floor median",
           module.median <= 1.1 * floor.median);
    std::snprintf(text, sizeof text, "%.3f ms", module.p99);
    figure("delivery latency, 10 ms blocks: p99", text, "<= 2 ms", module.p99 <= 2.0);
    if (missing > 0) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(missing));
        figure("delivery latency: blocks never delivered", text, "0", false);
    }
    return 0;
}

} // namespace bench
