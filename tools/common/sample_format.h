// SPDX-License-Identifier: GPL-2.0-or-later
// The eight sample formats of a block, numbered as libobs's enum audio_format (1 to 8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tools {

struct SampleFormat {
    uint32_t id;      // audio_format value, 1 to 8
    const char *name; // command-line name: u8, s16, s32, float, and those with "p"
    uint32_t bytes;   // bytes of one sample
    bool planar;      // plane after plane instead of interleaved
};

// The format named `name`, or nothing.
std::optional<SampleFormat> format_by_name(const std::string &name);

// The format numbered `id`, or nothing when it is outside 1 to 8.
std::optional<SampleFormat> format_by_id(uint32_t id);

// "u8, s16, s32, float, u8p, s16p, s32p, floatp"
std::string format_names();

} // namespace tools
