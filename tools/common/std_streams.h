// SPDX-License-Identifier: GPL-2.0-or-later
// The standard streams as the tools need them on each platform.
#pragma once

#include <cstddef>
#include <cstdio>

namespace tools {

// Standard input as bytes: on Windows it is opened in text mode, which would turn CR LF into LF
// and stop at a Ctrl-Z byte. Nothing to do on POSIX.
void set_binary_stdin();

// Asks for standard input's pipe to hold at least `bytes`, so that a writer that runs in real
// time is not held up while the reader keeps its buffer full. Linux grows a pipe up to the
// system's limit for unprivileged users (/proc/sys/fs/pipe-max-size, 1 MiB by default); other
// systems and inputs that are not pipes are left as they are.
void grow_stdin_pipe(size_t bytes);

// True when `stream` is a terminal (for live status lines).
bool is_terminal(std::FILE *stream);

} // namespace tools
