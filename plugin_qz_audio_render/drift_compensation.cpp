// SPDX-License-Identifier: GPL-2.0-or-later
// Measuring a producer's sample rate from its block stamps and steering the declared rate.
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
// The line locks once it covers this much audio and its slope is known to 100 ppm.
constexpr double kLockSpanS = 2.0;
constexpr double kLockSlopeSe = 100e-6;
// Beyond 1 % it is no sample clock off its nominal rate but a producer that declares the
// wrong rate: left alone.
constexpr double kMaxPpm = 10000;
// The delay error kept: the declared rate moves to the neighbour on the other side of the
// measured rate when the error leaves this band.
constexpr double kBandS = 0.002;
// An error beyond this (the one collected before the lock, or after the rate changed) is taken
// back by a push, in about kPushTimeS.
constexpr double kPushS = 0.004;
constexpr double kPushTimeS = 5.0;
constexpr double kMinPush = 200e-6;
constexpr double kMaxPush = 2000e-6;
// A declared rate this far from the measured one is no neighbour any more. Closer, the side it
// lies on is left to the delay: the measurement wanders by a fraction of a hertz, and following
// it would swap the neighbours back and forth.
constexpr double kRetuneHz = 3.0;
// A measured rate this far from the one last reported is reported again, at most once per
// window: the line takes a window to settle on a new rate.
constexpr double kReportPpm = 200;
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

uint32_t ToRate(double rate) {
    if (!(rate >= 1.0)) {
        return 1;
    }
    if (rate >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(rate);
}

void Declare(Corrector &c, uint32_t rate) {
    if (rate != c.declared) {
        c.declared = rate;
        ++c.rate_changes;
    }
}

// Starts measuring from the block at `timestamp_ms`; the declared rate stays.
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
    c.push = 0;
}

// Delay of the delivered audio against the producer's time along the line since the origin:
// positive when the packets run ahead of the producer's stamps.
double DelayError(const Corrector &c) {
    const double producer_s = c.audio_s + LineAt(c.fit, c.audio_s) - c.origin_offset_s;
    return c.delivered_s - producer_s;
}

// The whole numbers of hertz just above and just below the measured rate: declared, they make
// the delay error fall or grow by at most 1 Hz worth.
uint32_t Above(double rate) {
    return ToRate(std::floor(rate) + 1);
}
uint32_t Below(double rate) {
    return ToRate(std::ceil(rate) - 1);
}

void StartPush(Corrector &c, double error_s, double rate) {
    c.push = error_s > 0 ? 1 : -1;
    c.push_from_s = error_s;
    const double amount = std::fmin(std::fmax(std::fabs(error_s) / kPushTimeS, kMinPush), kMaxPush);
    // Rounded away from the measured rate, so that the push always moves the delay.
    Declare(c,
            ToRate(c.push > 0 ? std::ceil(rate * (1 + amount)) : std::floor(rate * (1 - amount))));
}

// Positive errors (packets ahead of the producer) need a higher declared rate.
void Steer(Corrector &c, double rate) {
    const double error_s = DelayError(c);
    if (c.push != 0) {
        if (error_s * c.push <= 0) {
            // Taken back: go on the same way slowly, towards the other edge of the band.
            Declare(c, c.push > 0 ? Above(rate) : Below(rate));
            c.push = 0;
        } else if (std::fabs(error_s) > std::fabs(c.push_from_s) + kBandS) {
            // Still moving away: the rate was measured less well than the push assumed.
            StartPush(c, error_s, rate);
        }
        return;
    }
    if (std::fabs(error_s) > kPushS) {
        StartPush(c, error_s, rate);
    } else if (error_s > kBandS && c.declared <= rate) {
        Declare(c, Above(rate));
    } else if (error_s < -kBandS && c.declared >= rate) {
        Declare(c, Below(rate));
    } else if (std::fabs(c.declared - rate) > kRetuneHz) {
        // The measurement moved well away: back to a neighbour, the one that takes the error back.
        Declare(c, error_s >= 0 ? Above(rate) : Below(rate));
    }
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
        c.origin_offset_s = LineAt(c.fit, 0);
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
        c.push = 0;
        Declare(c, c.nominal_rate);
        return;
    }
    if (std::fabs(ppm - c.reported_ppm) > kReportPpm &&
        c.stream_s - c.reported_at_s >= kReportEveryS) {
        c.reported_ppm = ppm;
        c.reported_at_s = c.stream_s;
        log(LOG_INFO,
            "drift compensation measured rate changed [%s] measured rate %.1f Hz (%+.0f ppm)",
            c.label, rate, ppm);
    }
    Steer(c, rate);
}

} // namespace

void Reset(Corrector &corrector) {
    const char *label = corrector.label;
    corrector = Corrector(label);
}

uint32_t DeclaredRate(Corrector &c, uint64_t timestamp_ms, uint32_t frames, uint32_t sample_rate,
                      LogFn log) {
    if (!c.started || sample_rate != c.nominal_rate) {
        // A new stream, or one at another rate: nothing measured so far applies.
        Reset(c);
        c.nominal_rate = sample_rate;
        c.declared = sample_rate;
        Restart(c, timestamp_ms);
    }
    const double s = c.audio_s;
    double o = static_cast<double>(static_cast<int64_t>(timestamp_ms - c.origin_ms)) / 1000.0 - s;
    const double predicted = c.fit.valid ? LineAt(c.fit, s) : 0.0;
    const double duration_s = static_cast<double>(frames) / sample_rate;
    c.stream_s += duration_s;
    if (std::fabs(o - predicted) > kOutlierS) {
        c.rejected_s += duration_s;
        if (c.rejected_s < kStepS) {
            // A late or early block on its own: left out of the line.
            c.audio_s += duration_s;
            c.delivered_s += static_cast<double>(frames) / c.declared;
            return c.declared;
        }
        Restart(c, timestamp_ms);
        o = 0;
    }
    c.rejected_s = 0;
    AddPoint(c.open, c.audio_s, o);
    const uint32_t rate = c.declared;
    c.audio_s += duration_s;
    c.delivered_s += static_cast<double>(frames) / rate;
    if (c.audio_s - c.open_start_s >= kBinS) {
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
    return rate;
}

Corrector *Engage(Corrector &corrector, Corrector *current, bool enabled) {
    if (!enabled) {
        return nullptr;
    }
    if (current == nullptr) {
        Reset(corrector);
    }
    return &corrector;
}

double MeasuredPpm(const Corrector &c) {
    return c.locked ? PpmOf(c, FitRate(c)) : 0.0;
}

} // namespace drift_compensation
