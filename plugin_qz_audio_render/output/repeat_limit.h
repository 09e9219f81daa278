// SPDX-License-Identifier: GPL-2.0-or-later
// A limit on log lines that a careless producer can make repeat with every block: each kind is
// logged the first time, then at most once per 10 s, and a line logged after others were left
// out says how many.
//
// Free of clocks: the caller passes the time.
#pragma once

#include <cstdint>

namespace repeat_limit {

constexpr uint64_t kIntervalNs = 10ull * 1000 * 1000 * 1000;

// One kind of line.
struct Line {
    bool logged = false;
    uint64_t last_ns = 0;  // when it was last logged
    uint64_t left_out = 0; // repeats not logged since then
};

// True when the line is to be logged at `now_ns` (the first time, or kIntervalNs after it was
// last logged); `*left_out` then gets the repeats left out since, and the count starts again.
// False counts one more repeat left out.
bool Due(Line &line, uint64_t now_ns, uint64_t *left_out);

// What a logged line gets appended: "" when nothing was left out, else
// "[repeats since last logged:N]".
struct Suffix {
    char text[64];
};
Suffix SuffixFor(uint64_t left_out);

} // namespace repeat_limit
