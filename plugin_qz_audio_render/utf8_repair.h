// SPDX-License-Identifier: GPL-2.0-or-later
// Well-formed UTF-8 (Unicode's table 3-7: no overlong forms, no surrogates, nothing above
// U+10FFFF) and text made so by replacing what is not with U+FFFD. Free of libobs.
#pragma once

#include <cstddef>
#include <string>

namespace utf8_repair {

// How much of ill-formed input one U+FFFD stands for.
enum class Replace {
    kEachByte,           // every byte that does not start a well-formed sequence
    kEachMaximalSubpart, // the lead byte and the trail bytes that could still continue it, as
                         // MultiByteToWideChar and Unicode's recommended practice do
};

// The bytes from `begin` to `end` with every ill-formed part replaced by U+FFFD.
std::string Repaired(const unsigned char *begin, const unsigned char *end, Replace how);

} // namespace utf8_repair
