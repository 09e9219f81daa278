// SPDX-License-Identifier: MIT
// The declaration on POSIX: an OFD write lock on exactly byte 2 of the mapping object.
#include "handover_mark.h"

#include "byte_locks.h"

namespace shm_platform {

namespace {

constexpr off_t declaration_byte = 2;

} // namespace

bool declare_whole_blocks(const Mapping &mapping, const audio_shm_char *,
                          Declaration *declaration) {
    if (declaration == nullptr || mapping.handle == nullptr) {
        return false;
    }
    declaration->made =
        take_byte_mark(mapping.handle.native(), declaration_byte, nullptr) == ByteLock::taken;
    return declaration->made;
}

void withdraw_declaration(const Mapping &mapping, Declaration *declaration) {
    if (declaration != nullptr && declaration->made && mapping.handle != nullptr) {
        release_byte_mark(mapping.handle.native(), declaration_byte);
        declaration->made = false;
    }
}

bool declared_whole_blocks(const Mapping &mapping, const audio_shm_char *) {
    // Only another description's OFD write lock on exactly the byte: read locks, a documented
    // producer's lockf over the whole object or a classic lock say nothing of its writes.
    return mapping.handle != nullptr &&
           find_byte_mark(mapping.handle.native(), declaration_byte, nullptr) == ByteLock::mark;
}

} // namespace shm_platform
