// SPDX-License-Identifier: GPL-2.0-or-later
// Text that came out of a channel, made safe to print on a terminal.
#pragma once

#include <string>

namespace tools {

// `utf8` (valid UTF-8) with every control character, and every character that reorders the
// text around it, written as an escape: \x1B for C0 and C1 controls and DEL, \u{202E} for the
// bidirectional controls, and the backslash itself as \\. A producer's lock name can then
// neither drive the terminal (set its title, clear it) nor disguise itself.
std::string printable(const std::string &utf8);

} // namespace tools
