// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-inspect: prints a channel's header and flags what a reader or the output would
// reject; with --watch, then a line for each change. It maps the channel read-only: it never takes
// a block nor moves read_index. With --list it lists the channels live on this machine instead.
#include "audio_shm.h"
#include "channel_checks.h"
#include "channel_name_option.h"
#include "channel_snapshot.h"
#include "exit_codes.h"
#include "inspect_report.h"
#include "mono_clock.h"
#include "sleep_until.h"
#include "stop_signal.h"
#include "watch_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The channels live on this machine, one a line.
int ListChannels() {
    std::vector<audio_shm_channel_info> channels(256);
    uint32_t found = 0;
    if (audio_shm_list(channels.data(), static_cast<uint32_t>(channels.size()), &found) != 0) {
        std::fprintf(stderr, "audio-shm-inspect: cannot list the channels\n");
        return tools::exit_failure;
    }
    const uint32_t shown = found < channels.size() ? found : static_cast<uint32_t>(channels.size());
    inspect::print_listing(stdout, channels.data(), shown, found);
    return tools::exit_ok;
}

// Prints the channel's report, then, for up to `looks` looks (0: no limit) every `interval_ms`,
// a line for each change, until the channel closes or a stop signal comes. The exit code is that
// of the last look.
int watch(const inspect::ChannelView &view, const std::string &name, unsigned looks,
          unsigned interval_ms) {
    const uint64_t start_ns = tools::mono_now_ns();
    inspect::Look last{view.take(), {}};
    last.report = inspect::check_snapshot(last.snap);
    inspect::print_report(stdout, name, last.snap, last.report);
    for (unsigned looked = 1; looks == 0 || looked < looks; ++looked) {
        if (last.report.has_header && last.report.state == AUDIO_SHM_STATE_CLOSED) {
            break;
        }
        if (!tools::sleep_until(tools::mono_now_ns() + interval_ms * 1000000ull)) {
            break; // a stop signal ended the sleep
        }
        inspect::Look now{view.take(), {}};
        now.report = inspect::check_snapshot(now.snap);
        const std::string line =
            inspect::change_line(last, now, (tools::mono_now_ns() - start_ns) / 1e9);
        if (!line.empty()) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        last = std::move(now);
    }
    return last.report.problems.empty() ? tools::exit_ok : tools::exit_flagged;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Shows a shared-memory audio channel's ring header without consuming anything."};
    app.name("audio-shm-inspect");
    std::string name;
    bool watch_on = false;
    unsigned interval_ms = 500;
    unsigned count = 0;
    const tools::ChannelNameOption name_option(app);
    app.add_flag("-w,--watch", watch_on,
                 "Look again every interval until the channel closes: the full header once, then "
                 "a line for each look that finds something changed");
    bool list = false;
    app.add_flag("-l,--list", list, "List the channels live on this machine");
    app.add_option("--interval-ms", interval_ms, "Interval of --watch (default 500)")
        ->check(CLI::Range(10u, 60000u));
    app.add_option("--count", count,
                   "With --watch: stop after this many looks, the first included (0: no limit)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? tools::exit_ok : tools::exit_usage;
    }
    if (list) {
        if (name_option.given()) {
            std::fprintf(stderr, "audio-shm-inspect: --list excludes a channel name\n");
            return tools::exit_usage;
        }
        return ListChannels();
    }
    if (!name_option.resolve("audio-shm-inspect", &name)) {
        return tools::exit_usage;
    }

    inspect::ChannelView view;
    std::string error;
    if (!view.open(name, &error)) {
        std::fprintf(stderr, "audio-shm-inspect: cannot open the channel '%s': %s\n", name.c_str(),
                     error.c_str());
        return tools::exit_failure;
    }
    tools::install_stop_signals();
    return watch(view, name, watch_on ? count : 1, interval_ms);
}
