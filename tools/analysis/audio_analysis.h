// SPDX-License-Identifier: GPL-2.0-or-later
// Measures of received audio for the demo's summary and the tests: level, dominant frequency
// and the spread of the steps between time stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace analysis {

// RMS level in dBFS (a full-scale sine is -3.01); -200 for silence or no samples.
double rms_dbfs(const float *samples, size_t count);

// The strongest frequency in Hz (Hann window, FFT, peak refined between bins); 0 when there are
// fewer than 64 samples. At most the first `max_samples` samples are used.
double dominant_hz(const float *samples, size_t count, uint32_t rate,
                   size_t max_samples = 1u << 18);

// The frequency of a steady tone in Hz from its rising zero crossings, interpolated between
// samples; 0 with fewer than two.
double crossing_hz(const float *samples, size_t count, uint32_t rate);

// THD+N of a tone near `hz` in dB: the power outside 10 Hz around it (DC left out) against the
// power inside, over a Blackman-Harris window. 0 for fewer than 1024 samples.
double thd_n_db(const float *samples, size_t count, uint32_t rate, double hz);

// Median, smallest and largest of a set of values, in the values' unit.
struct Spread {
    double median = 0, min = 0, max = 0;
    size_t count = 0;
};
Spread spread_of(std::vector<double> values);

// The successive differences of `stamps`.
std::vector<double> steps_of(const std::vector<double> &stamps);

// The mean of the channels of interleaved frames.
std::vector<float> mono_mix(const float *interleaved, size_t frames, uint32_t channels);

} // namespace analysis
