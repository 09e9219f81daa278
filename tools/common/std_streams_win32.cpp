// SPDX-License-Identifier: GPL-2.0-or-later
#include "std_streams.h"

#include <fcntl.h>
#include <io.h>

namespace tools {

void set_binary_stdin() {
    _setmode(_fileno(stdin), _O_BINARY);
}

void grow_stdin_pipe(size_t) {} // a pipe's buffer is set by whoever creates it

bool is_terminal(std::FILE *stream) {
    return _isatty(_fileno(stream)) != 0;
}

} // namespace tools
