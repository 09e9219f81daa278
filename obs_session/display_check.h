// SPDX-License-Identifier: GPL-2.0-or-later
// Why libobs may not have started on Linux: its start-up opens the X display that DISPLAY names
// (for its hotkeys) and fails when that display refuses the connection.
#pragma once

#include <string>

namespace display_check {

// Opens the display once more and says what it found, in words for a failure message.
std::string Describe();

} // namespace display_check
