// SPDX-License-Identifier: MIT
// The declaration on POSIX: an OFD write lock on exactly byte 2 of the mapping object.
#include "handover_mark.h"

#include <fcntl.h>

namespace shm_platform {

namespace {

constexpr off_t declaration_byte = 2;

struct flock byte_range(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = declaration_byte;
    range.l_len = 1;
    range.l_pid = 0; // required by the OFD commands
    return range;
}

} // namespace

bool declare_whole_blocks(const Mapping &mapping, const audio_shm_char *,
                          Declaration *declaration) {
    if (declaration == nullptr || mapping.handle == nullptr) {
        return false;
    }
    struct flock range = byte_range(F_WRLCK);
    declaration->made = fcntl(mapping.handle.native(), F_OFD_SETLK, &range) == 0;
    return declaration->made;
}

void withdraw_declaration(const Mapping &mapping, Declaration *declaration) {
    if (declaration != nullptr && declaration->made && mapping.handle != nullptr) {
        struct flock range = byte_range(F_UNLCK);
        fcntl(mapping.handle.native(), F_OFD_SETLK, &range);
        declaration->made = false;
    }
}

bool declared_whole_blocks(const Mapping &mapping, const audio_shm_char *) {
    if (mapping.handle == nullptr) {
        return false;
    }
    // The lock that would stop a write lock on the byte. Only another description's OFD write
    // lock on exactly that byte is a declaration (l_pid -1 marks an OFD lock): read locks, a
    // documented producer's lockf over the whole object or a classic lock say nothing of the
    // producer's writes.
    struct flock range = byte_range(F_WRLCK);
    if (fcntl(mapping.handle.native(), F_OFD_GETLK, &range) != 0) {
        return false;
    }
    return range.l_type == F_WRLCK && range.l_pid == -1 && range.l_whence == SEEK_SET &&
           range.l_start == declaration_byte && range.l_len == 1;
}

} // namespace shm_platform
