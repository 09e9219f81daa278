// SPDX-License-Identifier: GPL-2.0-or-later
// Windowed-sinc resampling with interpolated phases.
#include "variable_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace variable_resampler {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kHalf = kTaps / 2;
// Kaiser's beta for about 90 dB of stopband: the images of the input lie far below what a
// listener (and a THD+N of -80 dB on a tone) can notice. With 32 taps the passband reaches
// about 19.5 kHz at 48 kHz; what lies above aliases above it.
constexpr double kBeta = 9.0;

double BesselI0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) {
            break;
        }
    }
    return sum;
}

// The kernel at kPhases + 1 fractional positions, and the step to the next phase. Row `ph`
// weighs input frames base - (kHalf - 1) ... base + kHalf for an output at base + ph / kPhases.
struct Kernel {
    float coef[kPhases + 1][kTaps];
    float delta[kPhases][kTaps];
};

Kernel MakeKernel() {
    Kernel k{};
    const double i0_beta = BesselI0(kBeta);
    for (int ph = 0; ph <= kPhases; ++ph) {
        const double f = static_cast<double>(ph) / kPhases;
        double row[kTaps] = {};
        double sum = 0;
        if (ph == 0 || ph == kPhases) {
            // A whole position: the input sample itself, exactly.
            k.coef[ph][ph == 0 ? kHalf - 1 : kHalf] = 1.0f;
            continue;
        }
        for (int j = 0; j < kTaps; ++j) {
            const double x = j - (kHalf - 1) - f; // distance from the output position
            const double r = x / kHalf;
            const double window = r * r < 1 ? BesselI0(kBeta * std::sqrt(1 - r * r)) / i0_beta : 0;
            const double sinc = x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
            row[j] = sinc * window;
            sum += row[j];
        }
        // Unit gain at DC in every phase: a phase's gain would otherwise modulate the output.
        for (int j = 0; j < kTaps; ++j) {
            k.coef[ph][j] = static_cast<float>(row[j] / sum);
        }
    }
    for (int ph = 0; ph < kPhases; ++ph) {
        for (int j = 0; j < kTaps; ++j) {
            k.delta[ph][j] = k.coef[ph + 1][j] - k.coef[ph][j];
        }
    }
    return k;
}

const Kernel &TheKernel() {
    static const Kernel kernel = MakeKernel();
    return kernel;
}

} // namespace

uint32_t Resampler::MaxOutput(uint32_t frames) {
    return static_cast<uint32_t>(std::ceil(frames / kMinStep)) + 2;
}

bool Resampler::Prepare(uint32_t channels, uint32_t max_frames, double glide_frames) {
    (void)TheKernel(); // built once per process, on the first use
    try {
        stride_ = kTaps + max_frames;
        out_capacity_ = MaxOutput(max_frames);
        input_.assign(static_cast<size_t>(stride_) * channels, 0.0f);
        output_.assign(static_cast<size_t>(out_capacity_) * channels, 0.0f);
    } catch (const std::bad_alloc &) {
        Release();
        return false;
    }
    channels_ = channels;
    max_frames_ = max_frames;
    glide_ = glide_frames > 1 ? 1 / glide_frames : 1;
    Reset();
    return true;
}

void Resampler::Reset() {
    std::fill(input_.begin(), input_.end(), 0.0f);
    // Silence before the first sample, as much as the kernel reaches back.
    filled_ = kHalf - 1;
    position_ = kHalf - 1;
    target_ = 1.0;
    smoothed_ = 1.0;
    step_ = 1.0;
}

double Resampler::Owed() const {
    // Left to settle on a constant target, the first low-pass falls behind it by
    // (target - its output) / weight input frames in all, and the second behind the first by
    // (target - step) / weight.
    return ((target_ - smoothed_) + (target_ - step_)) / glide_;
}

void Resampler::Release() {
    input_ = std::vector<float>();
    output_ = std::vector<float>();
    channels_ = 0;
    max_frames_ = 0;
    stride_ = 0;
    out_capacity_ = 0;
    filled_ = 0;
    position_ = 0;
    step_ = 1.0;
}

uint32_t Resampler::Process(uint32_t frames, double step) {
    if (channels_ == 0) {
        return 0;
    }
    frames = std::min(frames, max_frames_);
    const Kernel &kernel = TheKernel();
    target_ = std::clamp(step, kMinStep, kMaxStep);
    filled_ += frames;
    // An output sample at p needs the input up to floor(p) + kHalf.
    const double end = static_cast<double>(filled_) - kHalf;
    uint32_t out = 0;
    while (position_ < end && out < out_capacity_) {
        const auto base = static_cast<uint32_t>(position_);
        const double u = (position_ - base) * kPhases;
        const auto ph = std::min(static_cast<int>(u), kPhases - 1);
        const auto a = static_cast<float>(u - ph);
        float c[kTaps];
        for (int j = 0; j < kTaps; ++j) {
            c[j] = kernel.coef[ph][j] + a * kernel.delta[ph][j];
        }
        const uint32_t first = base - (kHalf - 1);
        for (uint32_t ch = 0; ch < channels_; ++ch) {
            const float *x = &input_[ch * stride_ + first];
            // Eight partial sums, so that the compiler can keep them in vector registers.
            float acc[8] = {};
            for (int j = 0; j < kTaps; j += 8) {
                for (int k = 0; k < 8; ++k) {
                    acc[k] += c[j + k] * x[j + k];
                }
            }
            output_[ch * out_capacity_ + out] =
                ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
        }
        ++out;
        smoothed_ += (target_ - smoothed_) * glide_;
        step_ += (smoothed_ - step_) * glide_;
        position_ += step_;
    }
    // Keep what the next output samples reach back to.
    const auto drop = static_cast<uint32_t>(position_) - (kHalf - 1);
    const uint32_t keep = filled_ - drop;
    for (uint32_t ch = 0; ch < channels_; ++ch) {
        float *plane = &input_[ch * stride_];
        std::memmove(plane, plane + drop, keep * sizeof(float));
    }
    filled_ = keep;
    position_ -= drop;
    return out;
}

} // namespace variable_resampler
