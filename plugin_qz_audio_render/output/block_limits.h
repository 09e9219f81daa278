// SPDX-License-Identifier: GPL-2.0-or-later
// The limits of a block the output hands to the host, for the output and for the tools that
// check a channel the way the output will (audio-shm-inspect). Header only, free of libobs.
#pragma once

#include <cstdint>

namespace block_output {

// The sample rates a block may declare. libobs converts a block from its declared rate in one
// piece; these are the rates audio hardware and files use.
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 768000;
// The largest block handed to the host, in bytes and in duration (one second of audio): libobs's
// resampler overflows on a block whose audio at the host's rate runs to billions of samples (a
// block of 48,000 frames declared at 1 Hz), and every byte of a block is held by the source's
// buffer and by the host's.
constexpr uint32_t kMaxBlockBytes = 16u * 1024 * 1024;

} // namespace block_output
