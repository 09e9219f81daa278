// SPDX-License-Identifier: GPL-2.0-or-later
// A resampler with a continuously variable ratio, for planar float audio.
//
// Each output sample is the input interpolated at a fractional position by a windowed sinc
// (Kaiser window, kTaps taps). The kernel is tabulated at kPhases fractional positions and
// interpolated linearly between neighbouring phases, so that any position costs the same. The
// position advances by `step` input frames per output frame. A new step is not taken at once:
// the step glides towards it through two one-pole low-passes, per output sample, so that the
// tone's frequency changes smoothly (its slope too) and the output never clicks.
//
// With step 1 the output is the input itself, kTaps / 2 frames later: the kernel at a whole
// position is a unit impulse.
//
// The buffers are allocated by Prepare, never while processing.
#pragma once

#include <cstdint>
#include <vector>

namespace variable_resampler {

constexpr int kTaps = 32;
constexpr int kPhases = 256;
// The steps Process accepts: beyond 2 % it is no clock drift any more.
constexpr double kMinStep = 0.98;
constexpr double kMaxStep = 1.02;

class Resampler {
  public:
    // Makes room for `channels` planes and blocks of up to `max_frames` input frames and starts
    // afresh (see Reset); the step glides with a time constant of `glide_frames` output frames
    // per low-pass (0: a new step applies at once). False when the memory cannot be had; the
    // resampler is then empty.
    bool Prepare(uint32_t channels, uint32_t max_frames, double glide_frames);
    // Forgets the audio held: silence before the next block, step 1.
    void Reset();
    // Frees the buffers.
    void Release();

    uint32_t channels() const { return channels_; }
    uint32_t max_frames() const { return max_frames_; }

    // Where the next block's samples of channel `channel` go, up to max_frames() of them.
    float *Input(uint32_t channel) { return &input_[channel * stride_ + filled_]; }
    // Resamples the `frames` samples just written to Input(), the step gliding towards `step`
    // (clamped to [kMinStep, kMaxStep]). Returns the number of output frames, written to
    // Output().
    uint32_t Process(uint32_t frames, double step);
    const float *Output(uint32_t channel) const { return &output_[channel * out_capacity_]; }

    // Input frames taken in whose output is still to come: the position of the next output
    // sample, counted back from the newest input frame.
    double Held() const { return static_cast<double>(filled_) - position_; }
    // The step the last output sample was taken with.
    double step() const { return step_; }
    // Input frames the step still owes: how much further the position would run, from here, if
    // the target stayed as it is (positive when the step is below it).
    double Owed() const;

    // Output frames a block of `frames` input frames can give at most.
    static uint32_t MaxOutput(uint32_t frames);

  private:
    uint32_t channels_ = 0;
    uint32_t max_frames_ = 0;
    uint32_t stride_ = 0;       // floats per input plane: history plus a block
    uint32_t out_capacity_ = 0; // floats per output plane
    std::vector<float> input_;
    std::vector<float> output_;
    uint32_t filled_ = 0; // frames held in each input plane
    double position_ = 0; // of the next output sample, in frames from the plane's start
    double glide_ = 0;    // per-sample weight of the low-passes, 1 for none
    double target_ = 1.0;
    double smoothed_ = 1.0; // the first low-pass
    double step_ = 1.0;     // the second: the step in use
};

} // namespace variable_resampler
