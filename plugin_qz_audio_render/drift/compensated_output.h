// SPDX-License-Identifier: GPL-2.0-or-later
// The output of a block with drift compensation on: the block's audio converted to 32-bit float
// planar (any of the eight formats), resampled onto the host's clock by the step the corrector
// asks for, and handed over as one packet that declares the block's own rate, so that the rate
// libobs sees never changes.
//
// The resampler's buffers belong to the source: they are allocated when compensation engages
// (and again only when a block needs more room or another channel count), never per block.
#pragma once

#include "block_output.h"
#include "drift_compensation.h"
#include "variable_resampler.h"

#include <cstdint>

namespace compensated_output {

// What drift compensation keeps for one source.
struct Compensation {
    explicit Compensation(const char *channel_label = "") : corrector(channel_label) {}

    drift_compensation::Corrector corrector;
    variable_resampler::Resampler resampler;
    uint32_t rate = 0;     // of the stream the resampler was prepared for
    uint32_t channels = 0; // planes resampled: the block's channels, at most MAX_AV_PLANES
    uint64_t carry = 0;    // what the packet durations lost to whole 100 ns, times the rate
    bool out_of_memory_reported = false;
};

// Whether compensation is on from here: `enabled`. Switched on (`on` false before), it starts
// afresh; switched off, its buffers are freed.
bool Engage(Compensation &compensation, bool on, bool enabled);

// The hand-over of one block with compensation on: admitted as block_output admits it, then
// resampled onto the host's clock. A block the resampler has no room for (out of memory) is
// handed over as it is. True when the block was handed over (false: refused, its trouble logged).
bool OutputBlock(Compensation &compensation, block_output::Run &run, obs_source_t *source,
                 const uint8_t *block, const block_output::BlockValues &values,
                 const block_output::Sink &sink);

// The block's samples of channel `channel` as float in [-1, 1), `frames` of them, into `out`.
void ConvertChannel(const obs_source_audio &packet, uint32_t block_channels, uint32_t channel,
                    uint32_t frames, float *out);

} // namespace compensated_output
