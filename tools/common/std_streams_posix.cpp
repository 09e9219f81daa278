// SPDX-License-Identifier: GPL-2.0-or-later
#include "std_streams.h"

#include <unistd.h>

namespace tools {

void set_binary_stdin() {}

bool is_terminal(std::FILE *stream) {
    return isatty(fileno(stream)) != 0;
}

} // namespace tools
