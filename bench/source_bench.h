// SPDX-License-Identifier: GPL-2.0-or-later
// The libobs benchmarks of source_bench, one function per figure; each prints FIGURE lines and
// returns 0 when it could measure (whether or not the target holds).
#pragma once

#include "obs_host.h"

#include <cstdint>
#include <string>

namespace bench {

// Commit-to-delivery latency over `blocks` 10 ms blocks, beside a bare 1 ms sleep loop.
int run_latency(ObsHost &host, uint64_t blocks);

// CPU per source idle, waiting and playing, for 1, 16 and 64 sources, beside bare sleep loops;
// the module's own work per block beside libobs's conversion.
int run_cost(ObsHost &host, double seconds, int rounds);

// CPU per source for 10 sources whose producer holds the lock with a block ready, beside 10
// sources waiting on empty channels.
int run_held(ObsHost &host, double seconds, int rounds);

// `sources` sources, each with its own producer, fed `block_ms` blocks for `seconds`: blocks
// dropped, backward time stamps, host warnings. `label` names the figures; without targets they
// are printed for information (the ceiling's search, which scripts/bench sums up).
int run_play(ObsHost &host, const char *label, int sources, uint32_t block_ms, double seconds,
             bool with_targets);

// A producer `ppm` off the host's clock for `seconds`, into a source with drift compensation off
// and one with it on: delay, re-anchors, mix gaps and the tone's quality side by side, and the
// time to the lock. `which` is "both", or "off" or "on" for one of them alone. With `csv` set,
// the delay over time goes there too.
int run_drift(ObsHost &host, double ppm, double seconds, const std::string &csv,
              const std::string &which);

} // namespace bench
