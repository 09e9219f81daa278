// SPDX-License-Identifier: GPL-2.0-or-later
// Drift compensation: makes a source follow its producer's sample clock.
//
// A producer's samples come from its own clock, never exactly the host's. The block stamps (the
// time of each block's first sample, on the host's clock) against the frames delivered show the
// producer's real rate. The corrector fits a line through them over a window of seconds; once
// the line is good enough it locks, and from then on it keeps the delay of the packets against
// the producer's stamps where it was at the lock.
//
// It does so by the resampling step it asks for: input frames per output frame, the measured
// rate against the nominal one, corrected by the delay error (the packets' audio time against
// the producer's time along the line). The resampler glides to each new step, and the step it
// still owes is counted into the error, so that the correction does not overshoot. The packets
// declare the nominal rate throughout: libobs never rebuilds its resampler for drift.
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
    double delivered_s = 0; // duration of the output frames so far, at the nominal rate
    double rejected_s = 0;  // audio in a row whose stamps lay far off the line

    Bin bins[kWindowBins];
    int bin_count = 0;
    int bin_next = 0;
    Bin open;
    double open_start_s = 0;
    Fit fit;

    // Control.
    bool locked = false;
    bool just_locked = false; // the reference is taken with the block that locked
    double reference_s = 0;   // the delay error at the lock: held from then on
    double base_step = 1.0;   // the measured rate against the nominal one, kept over a restart
    double step = 1.0;        // the step asked for the latest block
    double error_s = 0;       // the latest delay error against the reference, for the tests

    // Reporting.
    bool announced = false;
    bool out_of_range_reported = false;
    bool settled = false; // a rate has been measured to 50 ppm since the lock line
    double reported_ppm = 0;
    double reported_at_s = 0;
    double stream_s = 0; // nominal audio since the stream began, across restarts
};

// Forgets the stream; the next block starts a new measurement.
void Reset(Corrector &corrector);

// The resampling step (input frames per output frame) for a block of `frames` at the producer's
// `sample_rate` stamped `timestamp_ms`. `held_frames` is the input the resampler has taken in
// but not yet passed on, `owed_frames` the input its gliding step still owes (see
// variable_resampler). Until the corrector has locked this is 1, the step of an earlier lock of
// the same stream, or the line's rate once that is plainly off the nominal one.
double StepFor(Corrector &corrector, uint64_t timestamp_ms, uint32_t frames, uint32_t sample_rate,
               double held_frames, double owed_frames, LogFn log);

// Counts `frames` output frames as delivered.
void Delivered(Corrector &corrector, uint32_t frames);

// The measured rate in ppm against the nominal one (0 until locked).
double MeasuredPpm(const Corrector &corrector);

} // namespace drift_compensation
