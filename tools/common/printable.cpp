// SPDX-License-Identifier: GPL-2.0-or-later
#include "printable.h"

#include <utf8cpp/utf8.h>

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace tools {
namespace {

bool is_control(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool reorders(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string printable(const std::string &utf8) {
    std::string out;
    for (auto it = utf8.begin(); it != utf8.end();) {
        const auto start = it;
        // Decodes one code point and moves `it` past it; invalid UTF-8 throws here, so callers
        // must pass valid text.
        const uint32_t cp = utf8::next(it, utf8.end());
        char escape[16];
        // Doubled so that a name spelling out \x1B literally cannot be mistaken for an escaped
        // control character.
        if (cp == '\\') {
            out += "\\\\";
        } else if (is_control(cp)) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(cp));
            out += escape;
        } else if (reorders(cp)) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(cp));
            out += escape;
        } else {
            // Copies the original bytes from `start` up to the advanced `it`, without encoding
            // again.
            out.append(start, it);
        }
    }
    return out;
}

} // namespace tools
