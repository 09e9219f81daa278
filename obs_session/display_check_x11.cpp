// SPDX-License-Identifier: GPL-2.0-or-later
#include "display_check.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace display_check {

std::string Describe() {
    const char *name = std::getenv("DISPLAY");
    const char *authority = std::getenv("XAUTHORITY");
    const std::string display =
        std::string("the X display '") + (name != nullptr ? name : "") + "'";
    Display *opened = XOpenDisplay(nullptr);
    if (opened == nullptr) {
        return display + " cannot be opened (no server there, or one that refuses this client; " +
               "its authority file: " + (authority != nullptr ? authority : "none set") + ")";
    }
    XCloseDisplay(opened);
    // It opens now: it refused libobs for a while. An Xvfb that resets when its last client
    // leaves refuses every connection during the reset.
    return display + " opens now but refused libobs a moment ago (an X server resetting as " +
           "its last client left? run Xvfb with -noreset)";
}

} // namespace display_check
