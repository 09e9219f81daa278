// SPDX-License-Identifier: GPL-2.0-or-later
// Measuring a producer's sample rate from its block stamps and steering the resampling step.
#include "drift_compensation.h"

#include <util/base.h>

#include <cmath>
#include <cstdint>

namespace drift_compensation {

namespace {

constexpr double kBinS = 0.5;
// A stamp this far off the line is not used; the stamps of a live producer jitter by a few ms.
constexpr double kOutlierS = 0.05;
// Stamps off the line for this much audio in a row: the producer's clock stepped. The
// measurement starts again from there instead of steering the step away.
constexpr double kStepS = 0.5;
// The line locks once it covers this much audio and its slope is known to 400 ppm: with stamps
// that jitter by ±5 ms that takes 2 to 2.5 s. What the slope is still off by, the delay error
// takes up, and the window's later points take away.
constexpr double kLockSpanS = 2.0;
constexpr double kLockSlopeSe = 400e-6;
// Before the lock, a rate this many standard errors off the nominal one is followed already:
// at 5000 ppm the packets would fall another 5 ms behind the producer's stamps (or run ahead)
// in the second between the line's first fit and its lock, and a source that lags eats into the
// host's audio buffering.
// Only the measured rate is followed, no delay error: the reference is taken at the lock.
constexpr double kEarlyRateSigmas = 4.0;
// Beyond 1 % it is no sample clock off its nominal rate but a producer that declares the
// wrong rate: left alone.
constexpr double kMaxPpm = 10000;
// A delay error is taken back with this time constant, by at most kMaxCorrection of the rate.
constexpr double kSteerTimeS = 1.5;
constexpr double kMaxCorrection = 2000e-6;
// A measured rate this far from the one last reported is reported again, at most once per
// window (the line takes a window to settle on a new rate), once its slope is known to 50 ppm.
constexpr double kReportPpm = 200;
constexpr double kReportSlopeSe = 50e-6;
constexpr double kReportEveryS = kWindowBins * kBinS;

void AddPoint(Bin &bin, double s, double o) {
    bin.n += 1;
    const double ds = s - bin.mean_s;
    bin.mean_s += ds / bin.n;
    const double dob = o - bin.mean_o;
    bin.mean_o += dob / bin.n;
    bin.sss += ds * (s - bin.mean_s);
    bin.sso += ds * (o - bin.mean_o);
    bin.soo += dob * (o - bin.mean_o);
}

// The least-squares line through every point of the window, from the bins' centred sums.
Fit FitWindow(const Corrector &c) {
    Fit fit;
    double n = 0;
    double sum_s = 0;
    double sum_o = 0;
    double first_s = 0;
    double last_s = 0;
    // Oldest bin first, so that the first and the last give the window's span: the ring's
    // oldest bin is bin_count places behind bin_next.
    for (int i = 0; i < c.bin_count; ++i) {
        const Bin &bin = c.bins[(c.bin_next - c.bin_count + i + kWindowBins) % kWindowBins];
        n += bin.n;
        sum_s += bin.n * bin.mean_s;
        sum_o += bin.n * bin.mean_o;
        if (i == 0) {
            first_s = bin.mean_s;
        }
        last_s = bin.mean_s;
    }
    if (c.bin_count < 2 || n < 3) {
        return fit;
    }
    fit.mean_s = sum_s / n;
    fit.mean_o = sum_o / n;
    double sss = 0;
    double sso = 0;
    double soo = 0;
    // The sums need every bin but no order: the first bin_count slots are the filled ones
    // (the ring fills from slot 0 and never empties but all at once, in Reset).
    for (int i = 0; i < c.bin_count; ++i) {
        const Bin &bin = c.bins[i];
        const double ds = bin.mean_s - fit.mean_s;
        const double dob = bin.mean_o - fit.mean_o;
        sss += bin.sss + bin.n * ds * ds;
        sso += bin.sso + bin.n * ds * dob;
        soo += bin.soo + bin.n * dob * dob;
    }
    if (!(sss > 0)) {
        return fit;
    }
    fit.valid = true;
    fit.span_s = last_s - first_s + kBinS;
    fit.slope = sso / sss;
    const double residual = std::fmax(0.0, (soo - fit.slope * sso) / (n - 2));
    fit.slope_se = std::sqrt(residual / sss);
    return fit;
}

double LineAt(const Fit &fit, double s) {
    return fit.mean_o + fit.slope * (s - fit.mean_s);
}

double FitRate(const Corrector &c) {
    return c.nominal_rate / (1.0 + c.fit.slope);
}

double PpmOf(const Corrector &c, double rate) {
    return (rate / c.nominal_rate - 1.0) * 1e6;
}

// Starts measuring from the block at `timestamp_ms`; the step stays.
void Restart(Corrector &c, uint64_t timestamp_ms) {
    c.started = true;
    c.origin_ms = timestamp_ms;
    c.audio_s = 0;
    c.delivered_s = 0;
    c.rejected_s = 0;
    c.bin_count = 0;
    c.bin_next = 0;
    c.open = Bin{};
    c.open_start_s = 0;
    c.fit = Fit{};
    c.locked = false;
    c.just_locked = false;
}

// Delay of the output against the producer's time along the line, for the output so far, whose
// next sample is the input at nominal second `position_s` since the origin: positive when the
// packets run ahead of the producer's stamps.
double DelayError(const Corrector &c, double position_s) {
    return c.delivered_s - (position_s + LineAt(c.fit, position_s));
}

// After each new bin: lock, report, steer.
void Control(Corrector &c, LogFn log) {
    if (!c.fit.valid) {
        return;
    }
    const double rate = FitRate(c);
    const double ppm = PpmOf(c, rate);
    const bool in_range = std::fabs(ppm) <= kMaxPpm;
    if (!c.locked) {
        if (c.fit.span_s < kLockSpanS || c.fit.slope_se > kLockSlopeSe) {
            if (in_range && std::fabs(c.fit.slope) >= kEarlyRateSigmas * c.fit.slope_se) {
                c.base_step = rate / c.nominal_rate;
            }
            return;
        }
        if (!in_range) {
            if (!c.out_of_range_reported) {
                c.out_of_range_reported = true;
                log(LOG_WARNING,
                    "drift compensation idle, measured rate out of range [%s] measured rate "
                    "%.1f Hz (%+.0f ppm)",
                    c.label, rate, ppm);
            }
            return;
        }
        c.locked = true;
        c.just_locked = true;
        if (!c.announced) {
            c.announced = true;
            c.reported_ppm = ppm;
            c.reported_at_s = c.stream_s;
            log(LOG_INFO, "drift compensation locked [%s] measured rate %.1f Hz (%+.0f ppm)",
                c.label, rate, ppm);
        }
    }
    if (!in_range) {
        // The producer's rate moved past what a clock drifts: back to its own rate.
        c.locked = false;
        c.base_step = 1.0;
        return;
    }
    if (c.fit.slope_se <= kReportSlopeSe) {
        if (!c.settled) {
            // The rate the lock line gave was known to a few hundred ppm; changes are judged
            // from the first rate known well.
            c.settled = true;
            c.reported_ppm = ppm;
        } else if (std::fabs(ppm - c.reported_ppm) > kReportPpm &&
                   c.stream_s - c.reported_at_s >= kReportEveryS) {
            c.reported_ppm = ppm;
            c.reported_at_s = c.stream_s;
            log(LOG_INFO,
                "drift compensation measured rate changed [%s] measured rate %.1f Hz (%+.0f ppm)",
                c.label, rate, ppm);
        }
    }
    c.base_step = rate / c.nominal_rate;
}

} // namespace

void Reset(Corrector &corrector) {
    const char *label = corrector.label;
    corrector = Corrector(label);
}

double StepFor(Corrector &c, uint64_t timestamp_ms, uint32_t frames, uint32_t sample_rate,
               double held_frames, double owed_frames, LogFn log) {
    if (!c.started || sample_rate != c.nominal_rate) {
        // A new stream, or one at another rate: nothing measured so far applies.
        Reset(c);
        c.nominal_rate = sample_rate;
        Restart(c, timestamp_ms);
    }
    double o =
        static_cast<double>(static_cast<int64_t>(timestamp_ms - c.origin_ms)) / 1000.0 - c.audio_s;
    const double predicted = c.fit.valid ? LineAt(c.fit, c.audio_s) : 0.0;
    const double duration_s = static_cast<double>(frames) / sample_rate;
    c.stream_s += duration_s;
    bool counted = true;
    if (std::fabs(o - predicted) > kOutlierS) {
        c.rejected_s += duration_s;
        if (c.rejected_s < kStepS) {
            // A late or early block on its own: left out of the line.
            counted = false;
        } else {
            // The producer's clock stepped: measured afresh from here, the step kept meanwhile.
            Restart(c, timestamp_ms);
            o = 0;
        }
    }
    // The output so far ends at the input `held_frames` before this block.
    const double position_s = c.audio_s - held_frames / sample_rate;
    if (counted) {
        c.rejected_s = 0;
        AddPoint(c.open, c.audio_s, o);
    }
    c.audio_s += duration_s;
    if (c.open.n > 0 && c.audio_s - c.open_start_s >= kBinS) {
        c.bins[c.bin_next] = c.open;
        c.bin_next = (c.bin_next + 1) % kWindowBins;
        if (c.bin_count < kWindowBins) {
            ++c.bin_count;
        }
        c.open = Bin{};
        c.open_start_s = c.audio_s;
        c.fit = FitWindow(c);
        Control(c, log);
    }
    if (!c.locked) {
        c.step = c.base_step;
        return c.step;
    }
    const double error = DelayError(c, position_s);
    if (c.just_locked) {
        c.just_locked = false;
        c.reference_s = error;
    }
    c.error_s = error - c.reference_s;
    // Positive errors (packets ahead of the producer) need a larger step. The step the
    // resampler still owes will move the output by as much again.
    const double expected = c.error_s + owed_frames / sample_rate;
    const double correction =
        std::fmin(std::fmax(expected / kSteerTimeS, -kMaxCorrection), kMaxCorrection);
    c.step = c.base_step * (1 + correction);
    return c.step;
}

void Delivered(Corrector &c, uint32_t frames) {
    if (c.nominal_rate != 0) {
        c.delivered_s += static_cast<double>(frames) / c.nominal_rate;
    }
}

double MeasuredPpm(const Corrector &c) {
    return c.locked ? PpmOf(c, FitRate(c)) : 0.0;
}

} // namespace drift_compensation
