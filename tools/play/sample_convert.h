// SPDX-License-Identifier: GPL-2.0-or-later
// Turns interleaved float frames into a block's bytes in one of the eight sample formats.
#pragma once

#include "sample_format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace play {

// Writes `frames` frames of `channels` channels into `out` (resized to the block's size):
// interleaved, or plane after plane for the planar formats. Integer formats are clipped to their
// range; u8 is offset binary (128 is silence).
void convert_block(const float *in, size_t frames, uint32_t channels,
                   const tools::SampleFormat &format, std::vector<uint8_t> *out);

} // namespace play
