// SPDX-License-Identifier: GPL-2.0-or-later
// Timing probes on the reader threads, by symbol interposition: this executable defines
// obs_source_output_audio, flock, memcpy, pread, pwrite and nanosleep/clock_nanosleep, which
// forward to the real functions in libobs and libc and time what happens on the calling thread. The
// module resolves both names through the process's global scope, so its reader threads pass through
// here unchanged.
//
// For every loop iteration that handed blocks to libobs (from the return of one sleep to the
// start of the next), the probe records the iteration's time outside obs_source_output_audio
// (the module's own work: lock, read, packet) and the time inside it (libobs's conversion),
// each per block handed over.
// Iterations without a block, on threads that have handed over blocks, give the cost of an
// empty poll for comparison.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

struct ProbeSamples {
    std::vector<double> own_ns;    // per block: iteration time minus time inside libobs
    std::vector<double> libobs_ns; // per block: time inside obs_source_output_audio
    std::vector<double> lock_ns;   // per block: time inside flock (the channel lock, both calls)
    std::vector<double> copy_ns;   // per block: time in large memcpy calls outside libobs
    std::vector<double> io_ns;     // per block: time in small preads and pwrite outside libobs
    std::vector<double> empty_ns;  // per iteration without a block, on the same threads
    std::vector<double> floor_ns;  // per block of the bare copying reader beside them
    std::vector<double> safe_floor_ns; // per block of the bare safe reader beside them
                                       // (floor_reader.h)
};

void probe_start(); // clears and starts recording
ProbeSamples probe_stop();

} // namespace bench
