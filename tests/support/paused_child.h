// SPDX-License-Identifier: GPL-2.0-or-later
// A child process that sets something up, says how that went in one character over a pipe, and
// then keeps what it set up until it is killed: another process's producer or reader. POSIX only.
#pragma once

#ifndef _WIN32
#include <unistd.h>

struct PausedChild {
    pid_t pid = -1;        // -1: no pipe or no fork
    bool answered = false; // whether it said its character
    char said = 0;
};

// Forks; the child runs `setup` (returning the character to say) and pauses until killed. The
// parent returns once the child has said its character or ended.
template <typename Setup> PausedChild start_paused_child(Setup setup) {
    PausedChild child;
    int ready[2];
    if (pipe(ready) != 0) {
        return child;
    }
    child.pid = fork();
    if (child.pid == 0) {
        close(ready[0]);
        const char said = setup();
        if (write(ready[1], &said, 1) != 1) {
            _exit(2);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    child.answered = child.pid > 0 && read(ready[0], &child.said, 1) == 1;
    close(ready[0]);
    return child;
}
#endif
