// SPDX-License-Identifier: GPL-2.0-or-later
#include "std_streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace tools {

void set_binary_stdin() {}

void grow_stdin_pipe(size_t bytes) {
#ifdef F_SETPIPE_SZ
    const int now = fcntl(0, F_GETPIPE_SZ);
    if (now < 0 || static_cast<size_t>(now) >= bytes) {
        return; // not a pipe, or large enough
    }
    // Refused above the limit: then the largest size allowed.
    if (fcntl(0, F_SETPIPE_SZ, static_cast<int>(bytes)) < 0) {
        fcntl(0, F_SETPIPE_SZ, 1 << 20);
    }
#else
    (void)bytes;
#endif
}

bool is_terminal(std::FILE *stream) {
    return isatty(fileno(stream)) != 0;
}

} // namespace tools
