// SPDX-License-Identifier: GPL-2.0-or-later
#include "utf8_repair.h"

namespace utf8_repair {

namespace {

using Byte = unsigned char;

bool InRange(Byte b, Byte low, Byte high) {
    return b >= low && b <= high;
}

struct Sequence {
    size_t length = 1; // well formed: the whole sequence; else its maximal subpart (at least 1)
    bool well_formed = false;
};

// The sequence that starts at `at`, which is before `end`.
Sequence SequenceAt(const Byte *at, const Byte *end) {
    const Byte lead = at[0];
    if (lead < 0x80) {
        return {1, true};
    }
    Byte second_low = 0x80, second_high = 0xBF;
    size_t length = 0;
    if (InRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (InRange(lead, 0xE0, 0xEF)) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        second_high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (InRange(lead, 0xF0, 0xF4)) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    size_t taken = 1;
    while (
        taken < length && at + taken < end &&
        (taken == 1 ? InRange(at[1], second_low, second_high) : InRange(at[taken], 0x80, 0xBF))) {
        ++taken;
    }
    return {taken, taken == length};
}

} // namespace

std::string Repaired(const unsigned char *begin, const unsigned char *end, Replace how) {
    std::string out;
    out.reserve(static_cast<size_t>(end - begin));
    for (const Byte *at = begin; at != end;) {
        const Sequence s = SequenceAt(at, end);
        if (s.well_formed) {
            out.append(reinterpret_cast<const char *>(at), s.length);
            at += s.length;
        } else {
            out += "\xEF\xBF\xBD"; // U+FFFD
            at += how == Replace::kEachByte ? 1 : s.length;
        }
    }
    return out;
}

} // namespace utf8_repair
