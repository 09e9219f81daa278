// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 to UTF-16 with utfcpp, invalid input replaced the way MultiByteToWideChar does it.
#include "name_conversion.h"

#include <utf8.h>

#include <cstring>
#include <iterator>

namespace name_conversion {

namespace {

using Byte = unsigned char;

bool InRange(Byte b, Byte low, Byte high) {
    return b >= low && b <= high;
}

// The length of the maximal subpart at `at`: the lead byte and those trail bytes that could
// still begin a valid sequence. Windows (and Unicode's recommended practice) replaces each
// maximal subpart of an ill-formed sequence with one U+FFFD.
size_t MaximalSubpart(const Byte *at, const Byte *end) {
    const Byte lead = at[0];
    Byte second_low = 0x80, second_high = 0xBF;
    size_t length = 0;
    if (InRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (InRange(lead, 0xE0, 0xEF)) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (InRange(lead, 0xF0, 0xF4)) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    size_t taken = 1;
    while (
        taken < length && at + taken < end &&
        (taken == 1 ? InRange(at[1], second_low, second_high) : InRange(at[taken], 0x80, 0xBF))) {
        ++taken;
    }
    return taken;
}

} // namespace

ChannelName Utf8ToChannelName(const std::string &utf8) {
    // Like a C string given to MultiByteToWideChar with length -1: up to the first zero byte.
    const Byte *it = reinterpret_cast<const Byte *>(utf8.c_str());
    const Byte *const end = it + std::strlen(utf8.c_str());
    std::string valid;
    valid.reserve(static_cast<size_t>(end - it));
    while (it != end) {
        const Byte *const start = it;
        if (utf8::internal::validate_next(it, end) == utf8::internal::UTF8_OK) {
            valid.append(start, it);
        } else {
            valid.append("\xEF\xBF\xBD"); // U+FFFD
            it = start + MaximalSubpart(start, end);
        }
    }
    ChannelName out;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

} // namespace name_conversion
