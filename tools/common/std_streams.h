// SPDX-License-Identifier: GPL-2.0-or-later
// The standard streams as the tools need them on each platform.
#pragma once

#include <cstdio>

namespace tools {

// Standard input as bytes: on Windows it is opened in text mode, which would turn CR LF into LF
// and stop at a Ctrl-Z byte. Nothing to do on POSIX.
void set_binary_stdin();

// True when `stream` is a terminal (for live status lines).
bool is_terminal(std::FILE *stream);

} // namespace tools
