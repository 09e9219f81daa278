// SPDX-License-Identifier: GPL-2.0-or-later
#include "sample_format.h"

namespace tools {
namespace {

// The order matters: format_by_id takes entry id - 1, so ids must run from 1 without gaps. A new
// format also needs the upper bound there raised.
constexpr SampleFormat formats[] = {
    {1, "u8", 1, false}, {2, "s16", 2, false}, {3, "s32", 4, false}, {4, "float", 4, false},
    {5, "u8p", 1, true}, {6, "s16p", 2, true}, {7, "s32p", 4, true}, {8, "floatp", 4, true},
};

} // namespace

std::optional<SampleFormat> format_by_name(const std::string &name) {
    for (const auto &f : formats) {
        if (name == f.name) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<SampleFormat> format_by_id(uint32_t id) {
    // Rejecting 0 also keeps the unsigned `id - 1` from wrapping.
    if (id < 1 || id > 8) {
        return std::nullopt;
    }
    return formats[id - 1];
}

std::string format_names() {
    std::string out;
    for (const auto &f : formats) {
        out += out.empty() ? "" : ", ";
        out += f.name;
    }
    return out;
}

} // namespace tools
