// Cost per source: CPU time per second of the module's reader threads, measured by the
// scheduler, for sources idle (a name that opens no channel), waiting (an empty channel) and
// playing (10 ms blocks), beside the same number of bare 1 ms sleep loops. While playing, the
// probes split each block's iteration into the module's own work and libobs's conversion.
#include "feeder.h"
#include "figure.h"
#include "probe.h"
#include "sleep_loop.h"
#include "source_bench.h"
#include "stats.h"
#include "thread_cpu.h"
#include "unique_name.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace bench {
namespace {

enum class Mode { idle, waiting, playing };
const char *mode_name(Mode m) {
    return m == Mode::idle ? "idle" : m == Mode::waiting ? "waiting" : "playing";
}

struct Use {
    double us_per_s = 0;   // CPU microseconds per second, per thread
    double us_per_run = 0; // CPU microseconds per time scheduled
};

Use measure(const std::set<int> &threads, double seconds) {
    const auto before = thread_cpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const ThreadCpu used = cpu_between(before, thread_cpu(), threads);
    Use use;
    const double n = static_cast<double>(threads.size());
    use.us_per_s = static_cast<double>(used.ns) / 1e3 / n / seconds;
    use.us_per_run = used.runs == 0 ? 0 : static_cast<double>(used.ns) / 1e3 / used.runs;
    return use;
}

Use measure_bare(int count, double seconds) {
    SleepLoops loops(count);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return measure(loops.thread_ids(), seconds);
}

Use measure_sources(int count, Mode mode, double seconds, ProbeSamples *probe) {
    std::vector<std::unique_ptr<Feeder>> feeders;
    std::vector<std::unique_ptr<BenchSource>> sources;
    const std::set<int> before = thread_ids();
    for (int i = 0; i < count; ++i) {
        std::string name = narrow(unique_name("srcbench_missing"));
        if (mode != Mode::idle) {
            feeders.push_back(std::make_unique<Feeder>(10));
            name = feeders.back()->name();
        }
        sources.push_back(std::make_unique<BenchSource>(name));
    }
    std::set<int> readers;
    for (int tid : thread_ids()) {
        if (before.count(tid) == 0) {
            readers.insert(tid);
        }
    }
    std::atomic<bool> stop{false};
    std::thread producer;
    if (mode == Mode::playing) {
        std::vector<Feeder *> all;
        for (auto &f : feeders) {
            all.push_back(f.get());
        }
        producer = std::thread([all, &stop] { play(all, UINT64_MAX, stop); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (probe != nullptr) {
        probe_start();
    }
    const Use use = measure(readers, seconds);
    if (probe != nullptr) {
        *probe = probe_stop();
    }
    stop.store(true);
    if (producer.joinable()) {
        producer.join();
    }
    if (readers.size() != static_cast<size_t>(count)) {
        std::fprintf(stderr, "cost: %zu reader threads for %d sources\n", readers.size(), count);
    }
    return use;
}

std::string us(double value, const char *unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

} // namespace

int run_cost(ObsHost &host, double seconds) {
    (void)host;
    ProbeSamples probe;
    for (int count : {1, 16, 64}) {
        const Use bare = measure_bare(count, seconds);
        const std::string n = std::to_string(count);
        info("cpu per thread, bare 1 ms sleep loop x" + n,
             us(bare.us_per_s, "us/s") + ", " + us(bare.us_per_run, "us/wake"));
        for (Mode mode : {Mode::idle, Mode::waiting, Mode::playing}) {
            const bool playing = mode == Mode::playing;
            const Use use =
                measure_sources(count, mode, seconds, playing && count == 64 ? &probe : nullptr);
            char text[160];
            std::snprintf(text, sizeof text, "%.1f us/s, %.1f us/wake (%.2f x bare)", use.us_per_s,
                          use.us_per_run, use.us_per_s / bare.us_per_s);
            const std::string name = "cpu per source, " + n + " " + mode_name(mode);
            if (playing) {
                info(name, text);
            } else {
                figure(name, text, "<= 1.3 x bare", use.us_per_s <= 1.3 * bare.us_per_s);
            }
        }
    }
    if (probe.own_ns.empty()) {
        std::fprintf(stderr, "cost: the probes saw no block (module not interposable?)\n");
        return 1;
    }
    const Summary own = summarize(probe.own_ns);
    const Summary libobs = summarize(probe.libobs_ns);
    char text[160];
    std::snprintf(text, sizeof text, "median %.2f us, p99 %.2f us (n=%zu)", own.median / 1e3,
                  own.p99 / 1e3, own.count);
    figure("module's own work per 10 ms block (read + packet)", text, "<= 2 us",
           own.median <= 2000.0);
    std::snprintf(text, sizeof text, "median %.2f us, p99 %.2f us", libobs.median / 1e3,
                  libobs.p99 / 1e3);
    info("libobs conversion per block (inside obs_source_output_audio)", text);
    return 0;
}

} // namespace bench
