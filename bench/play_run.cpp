// SPDX-License-Identifier: GPL-2.0-or-later
// Sources played for a while, each by its own producer on its own thread: blocks the producers
// had to drop because the ring was full, packet time stamps that went backwards, and the warning
// and error lines the host logged meanwhile.
#include "feeder.h"
#include "figure.h"
#include "source_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace bench {
namespace {

struct Watch {
    uint64_t packets = 0;
    uint64_t backwards = 0;
    uint64_t last_ts = 0;
};

std::string count_text(uint64_t value) {
    return std::to_string(value);
}

} // namespace

int run_play(ObsHost &host, const char *label, int sources, uint32_t block_ms, double seconds,
             bool with_targets) {
    std::vector<std::unique_ptr<Feeder>> feeders;
    std::vector<std::unique_ptr<BenchSource>> obs_sources;
    std::vector<Watch> watches(static_cast<size_t>(sources));
    for (int i = 0; i < sources; ++i) {
        feeders.push_back(std::make_unique<Feeder>(block_ms));
        if (!feeders.back()->ok()) {
            std::fprintf(stderr, "%s: cannot create channel %d\n", label, i);
            return 1;
        }
        obs_sources.push_back(std::make_unique<BenchSource>(feeders.back()->name(), i));
        Watch *watch = &watches[static_cast<size_t>(i)];
        obs_sources.back()->observe([watch](const Packet &p) {
            if (watch->packets > 0 && p.timestamp < watch->last_ts) {
                ++watch->backwards;
            }
            watch->last_ts = p.timestamp;
            ++watch->packets;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host.reset_problems();

    const auto blocks = static_cast<uint64_t>(std::llround(seconds * 1000.0 / block_ms));
    const std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (auto &feeder : feeders) {
        Feeder *f = feeder.get();
        producers.emplace_back([f, blocks, &stop] { play({f}, blocks, stop); });
    }
    for (std::thread &t : producers) {
        t.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    obs_sources.clear(); // joins the reader threads: the watches are complete
    const int problems = host.problems();

    uint64_t written = 0, dropped = 0, dropped_late = 0, max_late = 0, packets = 0, backwards = 0;
    for (size_t i = 0; i < feeders.size(); ++i) {
        written += feeders[i]->written();
        dropped += feeders[i]->dropped();
        dropped_late += feeders[i]->dropped_while_late();
        max_late = std::max(max_late, feeders[i]->max_late_ns());
        packets += watches[i].packets;
        backwards += watches[i].backwards;
    }
    const std::string prefix = std::string(label) + ", " + std::to_string(sources) + " x " +
                               std::to_string(block_ms) + " ms blocks x " +
                               std::to_string(static_cast<int>(seconds)) + " s: ";
    // A producer that overslept (the whole machine stalls now and then) writes its backlog at
    // once, more than five slots can hold whatever the reader does: those drops are shown apart
    // from the ones a slow reader caused.
    const uint64_t on_time = dropped - dropped_late;
    char text[320];
    std::snprintf(text, sizeof text,
                  "%llu of %llu (all drops %llu, of which %llu while the producer itself was a "
                  "block or more late; its latest wake %.1f ms late; %llu packets delivered)",
                  static_cast<unsigned long long>(on_time),
                  static_cast<unsigned long long>(written + dropped),
                  static_cast<unsigned long long>(dropped),
                  static_cast<unsigned long long>(dropped_late),
                  static_cast<double>(max_late) / 1e6, static_cast<unsigned long long>(packets));
    const std::string warnings = std::to_string(problems);
    if (with_targets) {
        figure(prefix + "blocks dropped, producer on time", text, "0", on_time == 0);
        figure(prefix + "time stamps backwards", count_text(backwards), "0", backwards == 0);
        figure(prefix + "host warnings", warnings, "0", problems == 0);
    } else {
        info(prefix + "blocks dropped, producer on time", text);
        info(prefix + "time stamps backwards", count_text(backwards));
        info(prefix + "host warnings", warnings);
    }
    for (const std::string &line : host.problem_lines()) {
        std::fprintf(stderr, "%s: host: %s\n", label, line.c_str());
    }
    return 0;
}

} // namespace bench
