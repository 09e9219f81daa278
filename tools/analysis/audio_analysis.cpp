// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio_analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace analysis {

double rms_dbfs(const float *samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        // Widened to double before squaring, so long recordings add up without float rounding.
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    // Also catches a count of 0 before the division below, and a zero sum before the logarithm.
    if (count == 0 || sum <= 0) {
        return -200.0;
    }
    // The factor is 10, not 20, because the mean square is already a power: a constant 0.5 gives
    // 0.25, or -6.02 dB.
    return 10.0 * std::log10(sum / static_cast<double>(count));
}

namespace {

// The power spectrum (n / 2 + 1 bins) of `n` samples times `window(i, n)`.
template <typename Window>
std::vector<double> power_spectrum(const float *samples, size_t n, Window window) {
    // The spectrum of real input is symmetric, so the bins from 0 to n / 2 hold all of it.
    const size_t bins = n / 2 + 1;
    // FFTW's own allocator aligns the buffers for its SIMD code, and its memory must go back
    // through fftw_free, hence the deleter.
    std::unique_ptr<double, decltype(&fftw_free)> in(fftw_alloc_real(n), fftw_free);
    std::unique_ptr<fftw_complex, decltype(&fftw_free)> out(fftw_alloc_complex(bins), fftw_free);
    for (size_t i = 0; i < n; ++i) {
        in.get()[i] = samples[i] * window(static_cast<double>(i), static_cast<double>(n));
    }
    // FFTW_ESTIMATE leaves the arrays untouched while planning. FFTW_MEASURE would overwrite them,
    // so the input would then have to be filled after this call.
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> power(bins);
    for (size_t k = 0; k < bins; ++k) {
        // Squared magnitudes without normalisation: the callers use only the peak's position or a
        // ratio of sums, where the scale cancels out.
        power[k] = out.get()[k][0] * out.get()[k][0] + out.get()[k][1] * out.get()[k][1];
    }
    return power;
}

} // namespace

double dominant_hz(const float *samples, size_t count, uint32_t rate, size_t max_samples) {
    const size_t n = std::min(count, max_samples);
    // The lower bound also keeps `size - 1` in the window below from being zero.
    if (n < 64 || rate == 0) {
        return 0;
    }
    const size_t bins = n / 2 + 1;
    const std::vector<double> power = power_spectrum(samples, n, [](double i, double size) {
        return 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (size - 1));
    });
    // Skip the DC bin: an offset is no tone.
    const size_t peak =
        static_cast<size_t>(std::max_element(power.begin() + 1, power.end()) - power.begin());
    double where = static_cast<double>(peak);
    // The search began at bin 1, so `peak - 1` is a valid index; a peak in the last bin has no
    // right neighbour and stays unrefined.
    if (peak + 1 < bins) {
        // Parabola through the log magnitudes around the peak: a fraction of a bin.
        const double a = std::log(power[peak - 1] + 1e-300);
        // The tiny addend keeps the logarithm finite for a bin without power.
        const double b = std::log(power[peak] + 1e-300);
        const double c = std::log(power[peak + 1] + 1e-300);
        const double d = a - 2 * b + c;
        // Only a downward-opening parabola has a maximum, and equal bins would divide by zero.
        // With a = 1, b = 3, c = 2, d is -3 and the shift is +0.17 bins, towards the stronger
        // neighbour.
        if (d < 0) {
            where += 0.5 * (a - c) / d;
        }
    }
    // Bins lie rate / n apart: at 48000 Hz and 4800 samples, bin 100.5 is 1005 Hz.
    return where * rate / static_cast<double>(n);
}

double crossing_hz(const float *samples, size_t count, uint32_t rate) {
    double first = -1;
    double last = -1;
    size_t crossings = 0;
    for (size_t i = 1; i < count; ++i) {
        // Strict on one side only, so a sample of exactly zero counts once: the pair that starts
        // with it does not match. It also keeps the divisor below from being zero.
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Position in samples where the line between the two crosses zero: from -1 to 3 it
            // lies 0.25 after the first.
            const double at =
                static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (crossings == 0) {
                first = at;
            }
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2 || rate == 0) {
        return 0;
    }
    // Crossings enclose one period fewer than their number: 5 of them across 400 samples at 48000
    // Hz make 4 * 48000 / 400 = 480 Hz.
    return static_cast<double>(crossings - 1) * rate / (last - first);
}

double thd_n_db(const float *samples, size_t count, uint32_t rate, double hz) {
    if (count < 1024 || rate == 0) {
        return 0;
    }
    // 4-term Blackman-Harris: side lobes below -92 dB, main lobe 4 bins either side.
    const std::vector<double> power = power_spectrum(samples, count, [](double i, double size) {
        const double x = 2.0 * M_PI * i / size;
        return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
               0.01168 * std::cos(3 * x);
    });
    const double bin_hz = static_cast<double>(rate) / static_cast<double>(count);
    // Six bins clear the window's main lobe, so the tone's own leakage is not counted as noise. At
    // 48000 Hz, 4800 samples give 60 Hz; from 28800 samples on, the 10 Hz floor applies.
    const double band_hz = std::max(10.0, 6 * bin_hz);
    double tone = 0;
    double rest = 0;
    for (size_t k = 0; k < power.size(); ++k) {
        const double f = static_cast<double>(k) * bin_hz;
        // Tested before the tone's band, so these low bins enter neither sum, even when `hz` lies
        // close to them.
        if (f < band_hz) {
            continue; // DC and its window lobe
        }
        (std::fabs(f - hz) <= band_hz ? tone : rest) += power[k];
    }
    // Without power near `hz` there is nothing to divide by.
    if (tone <= 0) {
        return 0;
    }
    // The floor keeps the logarithm finite when nothing lies outside the band. A rest of one
    // millionth of the tone gives -60 dB.
    return 10.0 * std::log10(std::max(rest, 1e-300) / tone);
}

// Takes its own copy, because finding the median sorts it.
Spread spread_of(std::vector<double> values) {
    Spread s;
    s.count = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    const size_t mid = values.size() / 2;
    // An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    s.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    return s;
}

std::vector<double> steps_of(const std::vector<double> &stamps) {
    std::vector<double> steps;
    // Starting at 1 instead of looping to `size() - 1` keeps an empty list from wrapping around;
    // none or one stamp gives no steps.
    for (size_t i = 1; i < stamps.size(); ++i) {
        steps.push_back(stamps[i] - stamps[i - 1]);
    }
    return steps;
}

std::vector<float> mono_mix(const float *interleaved, size_t frames, uint32_t channels) {
    std::vector<float> mono(frames);
    // Zero channels skip the loop and its division, leaving `frames` zeros.
    for (size_t f = 0; f < frames && channels > 0; ++f) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; ++c) {
            sum += interleaved[f * channels + c];
        }
        mono[f] = sum / static_cast<float>(channels);
    }
    return mono;
}

} // namespace analysis
