// SPDX-License-Identifier: GPL-2.0-or-later
// Channel names from UTF-8 to UTF-16: the same results from utfcpp (Linux) and from
// MultiByteToWideChar (Windows, run under Wine), invalid input included.
#include "platform/name_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using name_conversion::ChannelName;
using name_conversion::Utf8ToChannelName;

ChannelName Units(std::initializer_list<unsigned> units) {
    ChannelName out;
    for (unsigned u : units) {
        out.push_back(static_cast<audio_shm_char>(u));
    }
    return out;
}

struct Case {
    const char *what;
    std::string utf8;
    ChannelName utf16;
};

TEST(NameConversion, MatchesMultiByteToWideChar) {
    const Case cases[] = {
        {"empty", "", Units({})},
        {"ascii", "audio_1", Units({'a', 'u', 'd', 'i', 'o', '_', '1'})},
        {"two_and_three_bytes", "\xC3\xA9\xE2\x9C\x93", Units({0xE9, 0x2713})},
        {"four_bytes_to_a_surrogate_pair", "\xF0\x9F\x8E\xB5", Units({0xD83C, 0xDFB5})},
        {"stops_at_zero", std::string("ab\0cd", 5), Units({'a', 'b'})},
        // Each maximal subpart of an ill-formed sequence becomes one U+FFFD.
        {"lone_trail", "a\x80z", Units({'a', 0xFFFD, 'z'})},
        {"truncated_three_bytes", "\xE2\x9C", Units({0xFFFD})},
        {"truncated_then_ascii",
         "\xE2\x9C"
         "a",
         Units({0xFFFD, 'a'})},
        {"overlong_two_bytes", "\xC0\x80", Units({0xFFFD, 0xFFFD})},
        {"invalid_lead",
         "\xFF"
         "b",
         Units({0xFFFD, 'b'})},
        {"truncated_four_bytes", "\xF0\x9F\x8E", Units({0xFFFD})},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Utf8ToChannelName(c.utf8), c.utf16) << c.what;
    }
}

#ifndef _WIN32
// Sequences whose second byte is outside the lead byte's narrowed range. Wine's converter
// splits these differently from the Unicode recommended practice, so they are checked on the
// utfcpp side only.
TEST(NameConversion, NarrowedSecondByteRangesSplitPerByte) {
    const Case cases[] = {
        {"overlong_three_bytes", "\xE0\x80\x80", Units({0xFFFD, 0xFFFD, 0xFFFD})},
        {"encoded_surrogate", "\xED\xA0\x80", Units({0xFFFD, 0xFFFD, 0xFFFD})},
        {"above_u10ffff", "\xF4\x90\x80\x80", Units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Utf8ToChannelName(c.utf8), c.utf16) << c.what;
    }
}
#endif

} // namespace
