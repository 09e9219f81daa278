// SPDX-License-Identifier: GPL-2.0-or-later
// Cost per source: CPU time per second of the module's reader threads, measured by the
// scheduler, for sources idle (a name that opens no channel), waiting (an empty channel) and
// playing (10 ms blocks), beside the same number of bare 1 ms sleep loops: channels of our
// producers, whose wake the sources sleep on, and documented channels, which they poll. While
// playing, the probes split each block's iteration into the module's own work and libobs's
// conversion, and two bare readers beside the sources give the floors of that work: the same safe
// read (a lock pair, pread of the header and of the block, pwrite of read_index), and one lock pair
// with a memcpy (floor_reader.h). Sources whose producer holds the channel's lock run beside as
// many waiting ones: a held lock must cost no more than a channel with nothing to read.
#include "feeder.h"
#include "figure.h"
#include "floor_reader.h"
#include "probe.h"
#include "producer_record.h"
#include "sleep_loop.h"
#include "source_bench.h"
#include "stats.h"
#include "thread_cpu.h"
#include "unique_name.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

namespace bench {
namespace {

enum class Mode { idle, waiting, playing, documented_waiting, documented_playing, spurious };
const char *mode_name(Mode m) {
    switch (m) {
    case Mode::idle:
        return "missing channel";
    case Mode::waiting:
        return "waiting";
    case Mode::playing:
        return "playing";
    case Mode::documented_waiting:
        return "waiting, documented channel";
    case Mode::spurious:
        return "waiting, its wake signalled in a loop by another thread";
    case Mode::documented_playing:
        break;
    }
    return "playing, documented channel";
}
bool is_playing(Mode m) {
    return m == Mode::playing || m == Mode::documented_playing;
}
bool is_documented(Mode m) {
    return m == Mode::documented_waiting || m == Mode::documented_playing;
}

struct Use {
    double us_per_s = 0;   // CPU microseconds per second, per thread
    double us_per_run = 0; // CPU microseconds per time scheduled
};

// CPU of `a` and `b` over the same interval, so that both see the same machine.
std::pair<Use, Use> measure_side_by_side(const std::set<int> &a, const std::set<int> &b,
                                         double seconds) {
    const auto before = thread_cpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = thread_cpu();
    auto use_of = [&](const std::set<int> &threads) {
        const ThreadCpu used = cpu_between(before, after, threads);
        Use use;
        const double n = static_cast<double>(threads.size());
        use.us_per_s = static_cast<double>(used.ns) / 1e3 / n / seconds;
        use.us_per_run = used.runs == 0 ? 0 : static_cast<double>(used.ns) / 1e3 / used.runs;
        return use;
    };
    return {use_of(a), use_of(b)};
}

// The threads of the process that were not in `before`.
std::set<int> new_threads(const std::set<int> &before) {
    std::set<int> fresh;
    for (int tid : thread_ids()) {
        if (before.count(tid) == 0) {
            fresh.insert(tid);
        }
    }
    return fresh;
}

// `count` sources in `mode` and, at the same time, `count` bare sleep loops: {sources, bare}.
std::pair<Use, Use> measure_sources(int count, Mode mode, double seconds, ProbeSamples *probe,
                                    bool drift_compensation = false) {
    std::vector<std::unique_ptr<Feeder>> feeders;
    std::vector<std::unique_ptr<BenchSource>> sources;
    const std::set<int> before = thread_ids();
    for (int i = 0; i < count; ++i) {
        std::string name = unique_name("srcbench_missing");
        if (mode != Mode::idle) {
            feeders.push_back(std::make_unique<Feeder>(
                10, is_documented(mode) ? Feeder::Kind::documented : Feeder::Kind::declared));
            name = feeders.back()->name();
        }
        sources.push_back(std::make_unique<BenchSource>(name, -1, drift_compensation));
    }
    const std::set<int> readers = new_threads(before);
    if (readers.size() != static_cast<size_t>(count)) {
        std::fprintf(stderr, "cost: %zu reader threads for %d sources\n", readers.size(), count);
    }
    std::atomic<bool> stop{false};
    std::thread producer;
    std::unique_ptr<Feeder> floor_feeder, safe_floor_feeder;
    std::unique_ptr<FloorReader> floor, safe_floor;
    if (is_playing(mode)) {
        floor_feeder = std::make_unique<Feeder>(10);
        floor = std::make_unique<FloorReader>(*floor_feeder, FloorReader::Way::copy);
        safe_floor_feeder = std::make_unique<Feeder>(10);
        safe_floor = std::make_unique<FloorReader>(*safe_floor_feeder, FloorReader::Way::safe);
        std::vector<Feeder *> all{floor_feeder.get(), safe_floor_feeder.get()};
        for (auto &f : feeders) {
            all.push_back(f.get());
        }
        producer = std::thread([all, &stop] { play(all, UINT64_MAX, stop); });
    }
    // A process of the channel's user that signals every wake as fast as it can, with no block.
    std::thread signaller;
    if (mode == Mode::spurious) {
        std::vector<Feeder *> all;
        for (auto &f : feeders) {
            all.push_back(f.get());
        }
        signaller = std::thread([all, &stop] {
            while (!stop.load()) {
                for (Feeder *f : all) {
                    shm_platform::signal_wake_object(&f->producer()->wake);
                }
            }
        });
    }
    SleepLoops bare(count);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (probe != nullptr) {
        floor->take_samples();
        safe_floor->take_samples();
        probe_start();
    }
    const auto uses = measure_side_by_side(readers, bare.thread_ids(), seconds);
    if (probe != nullptr) {
        *probe = probe_stop();
        probe->floor_ns = floor->take_samples();
        probe->safe_floor_ns = safe_floor->take_samples();
    }
    stop.store(true);
    if (producer.joinable()) {
        producer.join();
    }
    if (signaller.joinable()) {
        signaller.join();
    }
    return uses;
}

// `count` sources whose channel has a block ready while its producer holds the lock, and `count`
// sources on empty channels, at the same time: {held, waiting}.
std::pair<Use, Use> measure_held(int count, double seconds) {
    std::vector<std::unique_ptr<Feeder>> held, empty;
    std::vector<std::unique_ptr<BenchSource>> held_sources, waiting_sources;
    const std::set<int> before = thread_ids();
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<Feeder>(10));
        // Two blocks make the first ready; the lock is taken before the source can read it.
        held.back()->write(0, now_ns() / 1000000);
        held.back()->write(1, now_ns() / 1000000);
        audio_shm_producer_lock(held.back()->producer());
        held_sources.push_back(std::make_unique<BenchSource>(held.back()->name()));
    }
    const std::set<int> held_threads = new_threads(before);
    const std::set<int> middle = thread_ids();
    for (int i = 0; i < count; ++i) {
        // Polled as the held ones are (a held lock turns the reader back to the poll): what is
        // compared is the wait for the lock against the plain poll, not against the wake.
        empty.push_back(std::make_unique<Feeder>(10, Feeder::Kind::documented));
        waiting_sources.push_back(std::make_unique<BenchSource>(empty.back()->name()));
    }
    const std::set<int> waiting_threads = new_threads(middle);
    if (held_threads.size() != static_cast<size_t>(count) ||
        waiting_threads.size() != static_cast<size_t>(count)) {
        std::fprintf(stderr, "cost: %zu and %zu reader threads for %d held and waiting sources\n",
                     held_threads.size(), waiting_threads.size(), count);
    }
    // Past the first wait for the lock, into the steady state.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto uses = measure_side_by_side(held_threads, waiting_threads, seconds);
    for (auto &f : held) {
        audio_shm_producer_unlock(f->producer());
    }
    waiting_sources.clear();
    held_sources.clear();
    return uses;
}

std::string us(double value, const char *unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

double median_of(std::vector<double> values) {
    return summarize(std::move(values)).median;
}

void append(std::vector<double> &to, const std::vector<double> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The probes' view of the blocks handed over by `count` playing sources.
void report_work(int count, const ProbeSamples &probe) {
    const std::string of = " (" + std::to_string(count) + (count == 1 ? " source)" : " sources)");
    const Summary own = summarize(probe.own_ns);
    const Summary safe = summarize(probe.safe_floor_ns);
    const Summary floor = summarize(probe.floor_ns);
    const double ratio = safe.median > 0 ? own.median / safe.median : 0;
    char text[320];
    std::snprintf(text, sizeof text,
                  "%.2f x safe floor (median %.2f us, p99 %.2f us, n=%zu; safe floor: a lock pair, "
                  "pread of the header and of the block, pwrite of read_index, median %.2f us, "
                  "p99 %.2f us)",
                  ratio, own.median / 1e3, own.p99 / 1e3, own.count, safe.median / 1e3,
                  safe.p99 / 1e3);
    figure("module's own work per 10 ms block, read + packet" + of, text, "<= 1.3 x safe floor",
           safe.median > 0 && ratio <= 1.3);
    std::snprintf(text, sizeof text,
                  "%.2f x copy floor (copy floor: one lock pair and a memcpy, median %.2f us, "
                  "p99 %.2f us)",
                  floor.median > 0 ? own.median / floor.median : 0, floor.median / 1e3,
                  floor.p99 / 1e3);
    info("  the same beside a plain copy" + of, text);
    auto line = [&](const std::string &name, const std::vector<double> &values) {
        const Summary s = summarize(values);
        std::snprintf(text, sizeof text, "median %.2f us, p99 %.2f us", s.median / 1e3,
                      s.p99 / 1e3);
        info(name + of, text);
    };
    line("  of which the channel lock (flock, take and release)", probe.lock_ns);
    line("  of which the block copy (3,840 bytes the producer just wrote, pread)", probe.copy_ns);
    line("  of which the header (the look before the lock, the read under it) and the index "
         "(pread, pwrite)",
         probe.io_ns);
    line("module's work per empty poll (the read finds no block, without the lock)",
         probe.empty_ns);
    line("libobs conversion per block (inside obs_source_output_audio)", probe.libobs_ns);
}

// The module's own work per block with "drift_compensation" on (conversion to float and the
// resampler on top of the read and the packet) against the same with it off.
void report_compensation(double seconds, int rounds, const ProbeSamples &off) {
    ProbeSamples on;
    for (int r = 0; r < rounds; ++r) {
        ProbeSamples round_probe;
        measure_sources(1, Mode::documented_playing, seconds, &round_probe, true);
        append(on.own_ns, round_probe.own_ns);
        append(on.libobs_ns, round_probe.libobs_ns);
    }
    const Summary with = summarize(on.own_ns);
    const Summary without = summarize(off.own_ns);
    const double ratio = without.median > 0 ? with.median / without.median : 0;
    char text[240];
    std::snprintf(text, sizeof text,
                  "%.2f x off (on: median %.2f us, p99 %.2f us, n=%zu; off: median %.2f us, p99 "
                  "%.2f us; libobs's conversion per block on: median %.2f us)",
                  ratio, with.median / 1e3, with.p99 / 1e3, with.count, without.median / 1e3,
                  without.p99 / 1e3, summarize(on.libobs_ns).median / 1e3);
    figure("module's own work per 10 ms block (float stereo) with drift compensation on (1 source)",
           text, "<= 3 x off", without.median > 0 && ratio <= 3);
}

} // namespace

// The targets of a case: our producers' channels are slept on, documented ones polled as ever.
struct Target {
    const char *text;
    double most;
};
Target target_of(Mode mode, int count) {
    switch (mode) {
    case Mode::idle:
        return {"<= 0.01 x bare", 0.01};
    case Mode::waiting:
        return {"<= 0.05 x bare", 0.05};
    case Mode::playing:
        return count >= 256 ? Target{"<= 0.5 x bare", 0.5} : Target{"<= 0.3 x bare", 0.3};
    case Mode::documented_waiting:
        return {"<= 1.1 x bare", 1.1};
    case Mode::spurious: // no more than the poll costs
        return {"<= 1.2 x bare", 1.2};
    case Mode::documented_playing:
        break;
    }
    return {"", 0};
}

int run_cost(ObsHost &host, double seconds, int rounds) {
    (void)host;
    std::map<int, ProbeSamples> probes; // per number of sources, while playing
    for (int count : {1, 16, 64, 256}) {
        const std::string n = std::to_string(count);
        for (Mode mode : {Mode::idle, Mode::waiting, Mode::playing, Mode::documented_waiting,
                          Mode::documented_playing, Mode::spurious}) {
            const bool playing = is_playing(mode);
            // The probes' per-block figures come from the documented channels' poll, as before.
            const bool probed = mode == Mode::documented_playing && count <= 64;
            // Fresh threads every round: where the scheduler puts them moves the figures more
            // than anything measured here, so the table gives medians over rounds.
            std::vector<double> src_us, src_wake, bare_us, bare_wake, ratio;
            for (int r = 0; r < rounds; ++r) {
                ProbeSamples round_probe;
                const auto [use, bare] =
                    measure_sources(count, mode, seconds, playing ? &round_probe : nullptr);
                src_us.push_back(use.us_per_s);
                src_wake.push_back(use.us_per_run);
                bare_us.push_back(bare.us_per_s);
                bare_wake.push_back(bare.us_per_run);
                ratio.push_back(use.us_per_s / bare.us_per_s);
                if (!probed) {
                    continue;
                }
                ProbeSamples &probe = probes[count];
                append(probe.own_ns, round_probe.own_ns);
                append(probe.libobs_ns, round_probe.libobs_ns);
                append(probe.empty_ns, round_probe.empty_ns);
                append(probe.lock_ns, round_probe.lock_ns);
                append(probe.copy_ns, round_probe.copy_ns);
                append(probe.io_ns, round_probe.io_ns);
                append(probe.floor_ns, round_probe.floor_ns);
                append(probe.safe_floor_ns, round_probe.safe_floor_ns);
            }
            const double r = median_of(ratio);
            char text[200];
            std::snprintf(text, sizeof text,
                          "%.3f x bare (%.1f us/s, %.1f us/wake; bare loops beside it %.1f us/s, "
                          "%.1f us/wake; medians of %d rounds)",
                          r, median_of(src_us), median_of(src_wake), median_of(bare_us),
                          median_of(bare_wake), rounds);
            const std::string name = "cpu per source, " + n + " " + mode_name(mode);
            const Target target = target_of(mode, count);
            if (target.most == 0) {
                info(name, text);
            } else {
                figure(name, text, target.text, r <= target.most);
            }
        }
    }
    if (probes[1].own_ns.empty() || probes[64].own_ns.empty()) {
        std::fprintf(stderr, "cost: the probes saw no block (module not interposable?)\n");
        return 1;
    }
    report_work(1, probes[1]);
    report_work(64, probes[64]);
    report_compensation(seconds, rounds, probes[1]);
    return 0;
}

int run_held(ObsHost &host, double seconds, int rounds) {
    (void)host;
    constexpr int kHeld = 10;
    std::vector<double> held_us, waiting_us, ratio;
    for (int r = 0; r < rounds; ++r) {
        const auto [held, waiting] = measure_held(kHeld, seconds);
        held_us.push_back(held.us_per_s);
        waiting_us.push_back(waiting.us_per_s);
        ratio.push_back(held.us_per_s / waiting.us_per_s);
    }
    const double r = median_of(ratio);
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.2f x waiting (held %.1f us/s, waiting sources of documented channels beside "
                  "them %.1f us/s; "
                  "medians of %d rounds)",
                  r, median_of(held_us), median_of(waiting_us), rounds);
    figure("cpu per source, " + std::to_string(kHeld) + " lock held / waiting", text,
           "<= 1.2 x waiting", r <= 1.2);
    return 0;
}

} // namespace bench
