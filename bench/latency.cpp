// SPDX-License-Identifier: GPL-2.0-or-later
// Delivery latency, to libobs's capture callback for a block (inside obs_source_output_audio):
// - documented channels (a producer without the declaration): from the commit that makes a block
//   readable, the write of the next block, which puts write_index two ahead; and the hand-over
//   latency, from the block's own write. The floor is the same statistic for a bare loop of 1 ms
//   sleeps that polls a word the producer sets.
// - declared channels (the library's producer): the hand-over latency from the block's own write,
//   which makes it readable and signals the producer's wake, for 10 ms and 1 ms blocks. Beside
//   it, a bare loop of 1 ms sleeps that notices write_index one ahead of read_index and takes the
//   block's slot: what the poll could do at best.
#include "feeder.h"
#include "figure.h"
#include "sleep_loop.h"
#include "source_bench.h"
#include "stats.h"

#include <chrono>
#include <cstdio>
#include <cstring>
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

std::string times(const Summary &s, const Summary &floor) {
    char text[64];
    std::snprintf(text, sizeof text, " (%.2f x floor)", s.median / floor.median);
    return text;
}

// What a source's run gives: each block's delivery, from the write that makes it readable
// (`readable`) and from its own write (`handover`), the blocks never delivered, and of those the
// ones the producer dropped on a full ring (the reader was held up longer than the ring holds).
struct ModuleRun {
    Summary readable, handover;
    uint64_t missing = 0;
    uint64_t dropped = 0;
};

ModuleRun measure_module(uint64_t blocks, uint32_t block_ms, Feeder::Kind kind) {
    Feeder feeder(block_ms, kind);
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
    std::vector<uint64_t> written;
    const std::atomic<bool> stop{false};
    play({&feeder}, blocks + 1, stop, &written);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.reset(); // joins the reader thread: `seen` is complete

    const uint64_t ahead = kind == Feeder::Kind::declared ? 0 : 1;
    std::vector<double> readable, handover;
    ModuleRun run;
    for (uint64_t k = warm_up; k < blocks; ++k) {
        if (seen[k] == 0 || written[k + ahead] == 0) {
            ++run.missing;
        } else {
            readable.push_back(static_cast<double>(seen[k] - written[k + ahead]) / 1e6);
            handover.push_back(static_cast<double>(seen[k] - written[k]) / 1e6);
        }
    }
    run.readable = summarize(readable);
    run.handover = summarize(handover);
    run.dropped = feeder.dropped();
    return run;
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

// The declared floor: the library's producer writes at its pace; a bare loop of 1 ms sleeps
// notices write_index one ahead of read_index and takes the slots written by moving read_index
// on, with no lock and no copy.
Summary measure_declared_floor(uint64_t blocks, uint32_t block_ms) {
    Feeder feeder(block_ms);
    if (!feeder.ok()) {
        return {};
    }
    audio_shm_header *header = audio_shm_producer_header(feeder.producer());
    const auto *view = reinterpret_cast<const unsigned char *>(header);
    std::vector<uint64_t> noticed(blocks + 1, 0);
    std::vector<uint64_t> written;
    {
        SleepLoops loop(1, [&] {
            const uint32_t w = __atomic_load_n(&header->write_index, __ATOMIC_ACQUIRE);
            const uint32_t r = __atomic_load_n(&header->read_index, __ATOMIC_ACQUIRE);
            const uint64_t now = now_ns();
            // Each slot written since the last look, known by its block's marker.
            for (uint32_t slot = r; slot != w; slot = (slot + 1) % AUDIO_SHM_SLOTS) {
                float marker = 0;
                std::memcpy(&marker, view + header->data_offset[slot], sizeof marker);
                const uint64_t k = marker_block(marker);
                if (k < noticed.size() && noticed[k] == 0) {
                    noticed[k] = now;
                }
            }
            __atomic_store_n(&header->read_index, w, __ATOMIC_RELEASE);
        });
        const std::atomic<bool> stop{false};
        play({&feeder}, blocks + 1, stop, &written);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<double> latency;
    for (uint64_t k = warm_up; k < blocks; ++k) {
        if (noticed[k] != 0 && written[k] != 0) {
            latency.push_back(static_cast<double>(noticed[k] - written[k]) / 1e6);
        }
    }
    return summarize(latency);
}

// Today's figures, for a producer without the declaration.
bool report_documented(uint64_t blocks) {
    const ModuleRun module = measure_module(blocks, 10, Feeder::Kind::documented);
    const Summary floor = measure_floor(blocks);
    if (module.readable.count == 0 || floor.count == 0) {
        return false;
    }
    info("latency floor: bare 1 ms sleep loop", ms3(floor));
    figure("delivery latency, 10 ms blocks: median",
           ms3(module.readable) + times(module.readable, floor), "<= 1.1 x floor median",
           module.readable.median <= 1.1 * floor.median);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ms", module.readable.p99);
    figure("delivery latency, 10 ms blocks: p99", text, "<= 2 ms", module.readable.p99 <= 2.0);
    info("hand-over latency from the block's write, documented channel, 10 ms blocks",
         ms3(module.handover));
    if (module.missing > 0) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(module.missing));
        figure("delivery latency: blocks never delivered", text, "0", false);
    }
    return true;
}

// The declared channel's hand-over, for blocks of `block_ms`; the 10 ms figures have targets.
bool report_declared(uint64_t blocks, uint32_t block_ms) {
    const uint64_t n = blocks * 10 / block_ms; // the same stretch of time
    const ModuleRun module = measure_module(n, block_ms, Feeder::Kind::declared);
    const Summary floor = measure_declared_floor(n, block_ms);
    if (module.handover.count == 0 || floor.count == 0) {
        return false;
    }
    const std::string blocks_of = std::to_string(block_ms) + " ms blocks";
    info("latency floor, declared channel: bare 1 ms loop noticing write_index one ahead, " +
             blocks_of,
         ms3(floor));
    const Summary &s = module.handover;
    const std::string name = "hand-over latency, declared channel, " + blocks_of;
    // The source sleeps on the producer's wake: the hand-over is the wake's, not the poll's.
    figure(name + ": median", ms3(s) + times(s, floor), "<= 0.1 ms", s.median <= 0.1);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ms", s.p99);
    figure(name + ": p99", text, "<= 0.5 ms", s.p99 <= 0.5);
    if (module.dropped > 0) {
        info("hand-over, declared, " + blocks_of + ": blocks dropped on a full ring",
             std::to_string(module.dropped));
    }
    const uint64_t lost = module.missing > module.dropped ? module.missing - module.dropped : 0;
    if (lost > 0) {
        figure("hand-over, declared, " + blocks_of + ": blocks written and never delivered",
               std::to_string(lost), "0", false);
    }
    return true;
}

} // namespace

int run_latency(ObsHost &host, uint64_t blocks) {
    host.reset_problems();
    if (!report_documented(blocks) || !report_declared(blocks, 10) || !report_declared(blocks, 1)) {
        std::fprintf(stderr, "latency: nothing measured\n");
        return 1;
    }
    return 0;
}

} // namespace bench
