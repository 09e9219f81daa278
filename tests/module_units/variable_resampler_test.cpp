// SPDX-License-Identifier: GPL-2.0-or-later
// The variable resampler on its own: the quality of a resampled tone at the ratios of drifting
// clocks, the step's glide and what it owes, and the exact pass-through at step 1.
#include "tone_residual.h"
#include "variable_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using variable_resampler::Resampler;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 480;

// A 1 kHz tone at half scale on channel 0 and its cosine at a quarter on channel 1, from input
// frame `first` on.
void WriteTone(Resampler &r, uint64_t first, uint32_t frames, double hz = 1000) {
    for (uint32_t i = 0; i < frames; ++i) {
        const double phase = 2 * kPi * hz * static_cast<double>(first + i) / kRate;
        r.Input(0)[i] = static_cast<float>(0.5 * std::sin(phase));
        r.Input(1)[i] = static_cast<float>(0.25 * std::cos(phase));
    }
}

// Runs `seconds` of the tone through at a constant `step`, blocks of kBlock; both channels'
// output.
std::vector<float> Resample(double step, double seconds, uint32_t channel = 0, double hz = 1000) {
    Resampler r;
    EXPECT_TRUE(r.Prepare(2, kBlock, 0));
    std::vector<float> out;
    const auto blocks = static_cast<uint64_t>(seconds * kRate / kBlock);
    for (uint64_t b = 0; b < blocks; ++b) {
        WriteTone(r, b * kBlock, kBlock, hz);
        const uint32_t n = r.Process(kBlock, step);
        out.insert(out.end(), r.Output(channel), r.Output(channel) + n);
    }
    return out;
}

TEST(VariableResampler, ToneStaysCleanAtDriftRatios) {
    // A producer `ppm` fast needs `1 + ppm` input frames per output frame. 20 ms windows, after
    // the first (the silence before the first sample).
    for (double ppm : {-5000.0, -1000.0, -100.0, 100.0, 1000.0, 5000.0}) {
        const double step = 1 + ppm * 1e-6;
        for (uint32_t channel : {0u, 1u}) {
            SCOPED_TRACE("ppm " + std::to_string(ppm) + " channel " + std::to_string(channel));
            const std::vector<float> out = Resample(step, 3, channel);
            ASSERT_GT(out.size(), 960u * 10);
            const std::vector<double> windows = analysis::tone_residual_windows(
                out.data() + 960, out.size() - 960, kRate, 1000 * step, 960);
            const double worst = *std::max_element(windows.begin(), windows.end());
            EXPECT_LT(worst, -80.0);
            RecordProperty("worst_thd_n_db_" + std::to_string(static_cast<int>(ppm)),
                           std::to_string(worst));
            std::printf("ppm %+6.0f channel %u: worst 20 ms window THD+N %.1f dB\n", ppm, channel,
                        worst);
        }
    }
}

TEST(VariableResampler, HighToneStaysCleanToo) {
    // 10 kHz, well inside the passband: the interpolated phases keep it clean as well.
    const std::vector<float> out = Resample(1.005, 1, 0, 10000);
    const std::vector<double> windows = analysis::tone_residual_windows(
        out.data() + 960, out.size() - 960, kRate, 10000 * 1.005, 960);
    EXPECT_LT(*std::max_element(windows.begin(), windows.end()), -80.0);
}

TEST(VariableResampler, OutputCountFollowsTheStep) {
    for (double step : {0.995, 1.0, 1.001, 1.005}) {
        const std::vector<float> out = Resample(step, 10);
        const double expected = 10.0 * kRate / step;
        // The kernel's look-ahead (16 frames) is held back.
        EXPECT_NEAR(static_cast<double>(out.size()), expected - variable_resampler::kTaps / 2, 1.5)
            << step;
    }
}

TEST(VariableResampler, StepOneIsTheInputItselfLater) {
    Resampler r;
    ASSERT_TRUE(r.Prepare(2, kBlock, 0));
    std::vector<float> in;
    std::vector<float> out;
    for (uint64_t b = 0; b < 20; ++b) {
        for (uint32_t i = 0; i < kBlock; ++i) {
            // Anything, not just a tone: small values too, which a leaky kernel would bend.
            const auto v = static_cast<float>(std::sin(0.37 * static_cast<double>(b * kBlock + i)) *
                                              std::pow(10.0, -static_cast<double>(i % 9)));
            r.Input(0)[i] = v;
            r.Input(1)[i] = -v;
            in.push_back(v);
        }
        const uint32_t n = r.Process(kBlock, 1.0);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(r.Output(1)[i], -r.Output(0)[i]);
        }
        out.insert(out.end(), r.Output(0), r.Output(0) + n);
    }
    const size_t delay = variable_resampler::kTaps / 2;
    ASSERT_EQ(out.size(), in.size() - delay);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], in[i]) << i; // bit for bit
    }
    EXPECT_DOUBLE_EQ(r.Held(), static_cast<double>(delay));
}

TEST(VariableResampler, StepGlidesAndOwesWhatItHasNotYetRun) {
    // Glide 4800 frames per low-pass (0.1 s): a new target is reached smoothly, and the input
    // the position still falls behind the target by is what Owed() said when it was set.
    Resampler r;
    ASSERT_TRUE(r.Prepare(1, kBlock, 4800));
    r.Process(0, 1.005); // the target changes; nothing to resample yet
    const double owed = r.Owed();
    EXPECT_NEAR(owed, 2 * 0.005 * 4800, 1e-6);
    double consumed = 0; // input frames run by the position
    double outputs = 0;
    double last_step = 1.0;
    for (int b = 0; b < 500; ++b) { // 5 s: the glide is long over
        std::fill(r.Input(0), r.Input(0) + kBlock, 0.0f);
        const double held_before = r.Held();
        const uint32_t n = r.Process(kBlock, 1.005);
        consumed += kBlock + held_before - r.Held();
        outputs += n;
        // No jump: the step moves by a small part of the difference per block.
        EXPECT_LE(std::fabs(r.step() - last_step), 0.005 * 0.2) << b;
        EXPECT_GE(r.step(), last_step - 1e-12) << b;
        last_step = r.step();
    }
    EXPECT_NEAR(r.step(), 1.005, 1e-9);
    // Had the step been the target from the start, the position would have run 1.005 per
    // output; it ran less by the owed amount.
    EXPECT_NEAR(outputs * 1.005 - consumed, owed, 0.5);
}

TEST(VariableResampler, StepIsClampedToTwoPercent) {
    Resampler r;
    ASSERT_TRUE(r.Prepare(1, kBlock, 0));
    std::fill(r.Input(0), r.Input(0) + kBlock, 0.0f);
    r.Process(kBlock, 5.0);
    EXPECT_DOUBLE_EQ(r.step(), variable_resampler::kMaxStep);
    std::fill(r.Input(0), r.Input(0) + kBlock, 0.0f);
    const uint32_t n = r.Process(kBlock, 0.0);
    EXPECT_DOUBLE_EQ(r.step(), variable_resampler::kMinStep);
    EXPECT_LE(n, Resampler::MaxOutput(kBlock));
}

TEST(VariableResampler, WithoutBuffersItGivesNothing) {
    Resampler r;
    EXPECT_EQ(r.Process(100, 1.0), 0u);
    ASSERT_TRUE(r.Prepare(2, kBlock, 0));
    r.Release();
    EXPECT_EQ(r.channels(), 0u);
    EXPECT_EQ(r.Process(100, 1.0), 0u);
}

} // namespace
