// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 to UTF-16 with MultiByteToWideChar.
#include "name_conversion.h"

#include <windows.h>

namespace name_conversion {

ChannelName Utf8ToChannelName(const std::string &utf8) {
    // Length -1: the whole zero-terminated string, terminator included in the count.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (units <= 1) {
        return ChannelName();
    }
    ChannelName out(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], units) != units) {
        return ChannelName();
    }
    out.resize(static_cast<size_t>(units) - 1);
    return out;
}

} // namespace name_conversion
