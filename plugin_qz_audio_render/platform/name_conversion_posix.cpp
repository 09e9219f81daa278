// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 to UTF-16 with utfcpp, invalid input first replaced the way MultiByteToWideChar does it.
#include "name_conversion.h"

#include "utf8_repair.h"

#include <utf8.h>

#include <cstring>
#include <iterator>

namespace name_conversion {

ChannelName Utf8ToChannelName(const std::string &utf8) {
    // Like a C string given to MultiByteToWideChar with length -1: up to the first zero byte.
    const auto *begin = reinterpret_cast<const unsigned char *>(utf8.c_str());
    const std::string valid = utf8_repair::Repaired(begin, begin + std::strlen(utf8.c_str()),
                                                    utf8_repair::Replace::kEachMaximalSubpart);
    ChannelName out;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

} // namespace name_conversion
