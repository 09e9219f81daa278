// SPDX-License-Identifier: GPL-2.0-or-later
#include "channel_name.h"

#include <utf8cpp/utf8.h>

#include <iterator>

namespace tools {

std::string channel_name_problem(const std::string &utf8) {
    if (utf8.empty()) {
        return "the name is empty";
    }
    // Counts bytes, not characters, so names outside ASCII reach the limit with fewer characters.
    if (utf8.size() > 255) {
        return "the name is longer than 255 bytes";
    }
    if (!utf8::is_valid(utf8.begin(), utf8.end())) {
        return "the name is not valid UTF-8";
    }
    if (utf8.find('/') != std::string::npos) {
        return "the name holds '/'";
    }
    if (utf8 == "." || utf8 == "..") {
        return "the name is '.' or '..'";
    }
    return {};
}

std::optional<ChannelName> to_channel_name(const std::string &utf8) {
    // Must come first: utf8to16 throws on invalid UTF-8.
    if (!channel_name_problem(utf8).empty()) {
        return std::nullopt;
    }
    std::u16string units;
    utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(units));
    return ChannelName(units.begin(), units.end());
}

std::string to_utf8(const char16_t *units, size_t count) {
    // utfcpp's replace_invalid works on UTF-8 octets only; lone surrogates are replaced here.
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = units[i];
        const bool high = cp >= 0xD800 && cp <= 0xDBFF;
        // The bounds test precedes the look at the next unit, so a high surrogate at the very end
        // counts as lone.
        if (high && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // The increment consumes the low half as well. D83D DE00 becomes 0x10000 + (0x3D <<
            // 10) + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00u);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Replaced before the append, which throws on a surrogate code point.
            cp = 0xFFFD;
        }
        utf8::append(cp, std::back_inserter(out));
    }
    return out;
}

} // namespace tools
