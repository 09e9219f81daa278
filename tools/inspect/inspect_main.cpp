// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-inspect: prints a channel's header and flags what a reader or the output would
// reject. It maps the channel read-only: it never takes a block nor moves read_index. With
// --list it lists the channels live on this machine instead.
#include "audio_shm.h"
#include "channel_checks.h"
#include "channel_snapshot.h"
#include "exit_codes.h"
#include "inspect_report.h"
#include "mono_clock.h"
#include "sleep_until.h"
#include "stop_signal.h"

#include <CLI/CLI.hpp>

#include <cstdio>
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

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Shows a shared-memory audio channel's ring header without consuming anything."};
    app.name("audio-shm-inspect");
    std::string name;
    bool watch = false;
    unsigned interval_ms = 500;
    unsigned count = 0;
    bool list = false;
    auto *list_flag = app.add_flag("-l,--list", list, "List the channels live on this machine");
    app.add_option("-n,--name,name", name, "Channel (mapping) name")->excludes(list_flag);
    app.add_flag("-w,--watch", watch, "Print again every interval until the channel closes");
    app.add_option("--interval-ms", interval_ms, "Interval of --watch (default 500)")
        ->check(CLI::Range(10u, 60000u));
    app.add_option("--count", count, "With --watch: stop after this many prints (0: no limit)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? tools::exit_ok : tools::exit_usage;
    }
    if (list) {
        return ListChannels();
    }
    if (name.empty()) {
        std::fprintf(stderr, "audio-shm-inspect: give a channel's --name, or --list\n");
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
    bool flagged = false;
    for (unsigned printed = 1;; ++printed) {
        const auto snap = view.take();
        const auto report = inspect::check_snapshot(snap);
        inspect::print_report(stdout, name, snap, report);
        flagged = !report.problems.empty();
        const bool closed = report.has_header && report.state == AUDIO_SHM_STATE_CLOSED;
        if (!watch || closed || (count != 0 && printed >= count)) {
            break;
        }
        if (!tools::sleep_until(tools::mono_now_ns() + interval_ms * 1000000ull)) {
            break; // a stop signal ended the sleep
        }
        std::printf("\n");
    }
    return flagged ? tools::exit_flagged : tools::exit_ok;
}
