// SPDX-License-Identifier: GPL-2.0-or-later
// Drift compensation: makes a source follow its producer's sample clock.
//
// A producer's samples come from its own clock, never exactly the host's. The block stamps (the
// time of each block's first sample, on the host's clock) against the frames delivered show the
// producer's real rate. The corrector fits a line through them over a window of seconds and
// declares the measured rate in the packets, so that libobs resamples the audio onto its own
// clock and the time stamps, counted from the declared rate, keep a constant delay against the
// producer's stamps.
//
// libobs rebuilds its resampler whenever a source's declared rate changes, and each rebuild
// drops the few samples the old one held: the declared rate is a whole number of hertz that
// changes rarely. It is one of the two neighbours of the measured rate, and moves to the other
// one when the delay error leaves ±2 ms, so that it swings slowly between the edges. A larger
// error (the one collected before the lock, or after the producer's rate changed) is taken back
// by a push: a rate some hundred ppm beyond the measured one for a few seconds.
//
// Pure: no threads, no I/O, no allocation; the log comes in as a function.
#pragma once

#include <cstdint>

namespace drift_compensation {

using LogFn = void (*)(int level, const char *format, ...);

// One half-second of fitted points, reduced to their count, means and centred sums.
struct Bin {
    double n = 0;
    double mean_s = 0; // nominal seconds of audio since the origin
    double mean_o = 0; // stamp minus nominal audio time, seconds
    double sss = 0;
    double sso = 0;
    double soo = 0;
};

// The fitted line o(s) = mean_o + slope * (s - mean_s) through the window.
struct Fit {
    bool valid = false;
    double span_s = 0; // audio covered by the window
    double mean_s = 0;
    double mean_o = 0;
    double slope = 0;    // d(stamp)/d(nominal audio time) - 1
    double slope_se = 0; // standard error of the slope
};

constexpr int kWindowBins = 60; // 30 s of audio

struct Corrector {
    explicit Corrector(const char *channel_label = "") : label(channel_label) {}

    const char *label; // the channel's name, for the log lines

    // The stream followed since the origin (the first block, or the first after a step).
    uint32_t nominal_rate = 0;
    bool started = false;
    uint64_t origin_ms = 0;
    double audio_s = 0;     // nominal duration of the blocks before this one
    double delivered_s = 0; // their duration at the rates declared
    double rejected_s = 0;  // audio in a row whose stamps lay far off the line

    Bin bins[kWindowBins];
    int bin_count = 0;
    int bin_next = 0;
    Bin open;
    double open_start_s = 0;
    Fit fit;

    // Control.
    bool locked = false;
    double origin_offset_s = 0; // the line's value at the origin when it locked
    uint32_t declared = 0;      // rate declared now; 0 before the first block
    int push = 0;               // +1 or -1 while a push takes back the delay, else 0
    double push_from_s = 0;     // delay error when the push started
    uint64_t rate_changes = 0;  // how often the declared rate changed

    // Reporting.
    bool announced = false;
    bool out_of_range_reported = false;
    double reported_ppm = 0;
    double reported_at_s = 0;
    double stream_s = 0; // nominal audio since the stream began, across restarts
};

// Forgets the stream; the next block starts a new measurement.
void Reset(Corrector &corrector);

// The rate to declare for a block of `frames` at the producer's `sample_rate` stamped
// `timestamp_ms`, counting the block as delivered at that rate. Until the corrector has locked
// this is `sample_rate` itself.
uint32_t DeclaredRate(Corrector &corrector, uint64_t timestamp_ms, uint32_t frames,
                      uint32_t sample_rate, LogFn log);

// `&corrector` while `enabled`, else null; a corrector switched on again starts afresh.
Corrector *Engage(Corrector &corrector, Corrector *current, bool enabled);

// The measured rate in ppm against the nominal one (0 until locked).
double MeasuredPpm(const Corrector &corrector);

} // namespace drift_compensation
