// SPDX-License-Identifier: GPL-2.0-or-later
// A record lock's description for fcntl: `type` (F_RDLCK, F_WRLCK) over `length` bytes from byte
// `start` of the object, 0 bytes meaning to its end. POSIX only.
#pragma once

#ifndef _WIN32
#include <fcntl.h>

inline struct flock record_lock(short type, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fl;
}
#endif
