// SPDX-License-Identifier: GPL-2.0-or-later
// The libobs benchmarks: the real libobs in this process with the built module loaded.
// Run under an X display (xvfb-run -a): libobs opens one at start-up.
#include "source_bench.h"

#include <CLI/CLI.hpp>

#include <cstdio>

// Parses the command line into local variables, starts one libobs host with the module loaded, and
// hands that host to the benchmark the chosen subcommand names. Options are bound to the locals by
// reference, so the defaults set here are what a run uses when an option is left out. The
// benchmark's return value becomes the exit status, which tells whether it could measure, not
// whether a target was met.
int main(int argc, char **argv) {
    CLI::App app{"audio_render benchmarks in the real libobs"};
    std::string module = AUDIO_RENDER_MODULE_PATH;
    std::string data = AUDIO_RENDER_DATA_PATH;
    app.add_option("--module", module, "the built module")->capture_default_str();
    app.add_option("--data", data, "the module's data folder")->capture_default_str();
    // Exactly one subcommand must be given; the last return of main relies on this.
    app.require_subcommand(1);

    uint64_t blocks = 2000;
    auto *latency = app.add_subcommand("latency", "commit-to-delivery latency");
    latency->add_option("--blocks", blocks, "10 ms blocks to measure")->capture_default_str();

    double cost_seconds = 3;
    auto *cost = app.add_subcommand("cost", "CPU per source and work per block");
    int rounds = 3;
    cost->add_option("--seconds", cost_seconds, "measuring time per round")->capture_default_str();
    cost->add_option("--rounds", rounds, "rounds per case")->capture_default_str();

    double held_seconds = 3;
    int held_rounds = 3;
    auto *held = app.add_subcommand("held", "CPU per source while the producer holds the lock");
    held->add_option("--seconds", held_seconds, "measuring time per round")->capture_default_str();
    held->add_option("--rounds", held_rounds, "rounds")->capture_default_str();

    // Shared by scale and ceiling, which is harmless because only one of them can be parsed per
    // run; a changed default changes both.
    int sources = 64;
    uint32_t block_ms = 10;
    double seconds = 30;
    auto *scale = app.add_subcommand("scale", "many sources played at once");
    scale->add_option("--sources", sources)->capture_default_str();
    scale->add_option("--seconds", seconds)->capture_default_str();
    scale->add_option("--block-ms", block_ms)->capture_default_str();
    auto *ceiling = app.add_subcommand("ceiling", "one source with short blocks");
    ceiling->add_option("--block-ms", block_ms)->capture_default_str();
    ceiling->add_option("--seconds", seconds)->capture_default_str();
    double ppm = 1000;
    double drift_seconds = 120;
    auto *drift =
        app.add_subcommand("drift", "a producer off the host's clock, compensation off and on");
    drift->add_option("--ppm", ppm, "how fast the producer's clock runs")->capture_default_str();
    // Zero means not given: --seconds then sets the length. A positive value wins over --seconds,
    // so --minutes 2 runs for 120 s.
    double drift_minutes = 0;
    std::string drift_csv;
    drift->add_option("--seconds", drift_seconds)->capture_default_str();
    drift->add_option("--minutes", drift_minutes,
                      "the run's length in minutes (instead of --seconds)");
    drift->add_option("--csv", drift_csv, "where to write the delay over time, off and on");
    std::string drift_which = "both";
    // Takes a word here, unlike scale's --sources, which is a number. Other words are rejected
    // while parsing.
    drift->add_option("--sources", drift_which, "both, or off or on alone in the host")
        ->check(CLI::IsMember({"both", "off", "on"}))
        ->capture_default_str();
    // Returns from main on --help or a bad option, so neither waits for libobs to start.
    CLI11_PARSE(app, argc, argv);

    bench::ObsHost host(module, data);
    if (!host.ok()) {
        return 1;
    }
    if (latency->parsed()) {
        return bench::run_latency(host, blocks);
    }
    if (cost->parsed()) {
        return bench::run_cost(host, cost_seconds, rounds);
    }
    if (held->parsed()) {
        return bench::run_held(host, held_seconds, held_rounds);
    }
    if (drift->parsed()) {
        return bench::run_drift(host, ppm, drift_minutes > 0 ? drift_minutes * 60 : drift_seconds,
                                drift_csv, drift_which);
    }
    if (scale->parsed()) {
        // True prints the results against their targets of 0; ceiling passes false and they are
        // printed as information.
        return bench::run_play(host, "scale", sources, block_ms, seconds, true);
    }
    // Only ceiling is left here, so a new subcommand needs its own branch above.
    return bench::run_play(host, "ceiling", 1, block_ms, seconds, false);
}
