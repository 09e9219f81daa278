// SPDX-License-Identifier: GPL-2.0-or-later
#include "repeat_limit.h"

#include <cstdio>

namespace repeat_limit {

bool Due(Line &line, uint64_t now_ns, uint64_t *left_out) {
    if (line.logged && now_ns - line.last_ns < kIntervalNs) {
        ++line.left_out;
        return false;
    }
    *left_out = line.left_out;
    line.logged = true;
    line.last_ns = now_ns;
    line.left_out = 0;
    return true;
}

Suffix SuffixFor(uint64_t left_out) {
    Suffix suffix{};
    if (left_out != 0) {
        std::snprintf(suffix.text, sizeof suffix.text, "[repeats since last logged:%llu]",
                      static_cast<unsigned long long>(left_out));
    }
    return suffix;
}

} // namespace repeat_limit
