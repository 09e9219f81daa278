// SPDX-License-Identifier: MIT
// The producer's declaration that its blocks are whole when write_index moves: it writes a
// block and every field of its slot before it moves write_index, all under the channel's lock.
// A reader that finds the declaration may take slot read_index as soon as write_index is one
// ahead, instead of waiting for the next block. Only our producers make it; a channel without it
// is read by the documented rule. It lasts as long as the producer holds it, and no process that
// cannot write the channel can make it:
//   POSIX:   an open-file-description write lock on exactly byte 2 (length 1) of the mapping
//            object. A write lock needs a descriptor open for writing; a read lock, a classic
//            (per-process) lock or a lock over a wider range never counts. It ends with the
//            producer's last descriptor and mapping of the object.
//   Windows: the named event NAME + "_complete" beside the mapping, created by the producer
//            (it must not have existed before) with its own user as the owner and the token's
//            default DACL, and counted only when its owner is the user the reader runs as, the
//            user whom the channel's default security lets write it: another user can create
//            the name but not as this user. It goes with the producer's last handle. A name
//            with no room for the suffix cannot be declared.
#pragma once

#include "shm_platform.h"

namespace shm_platform {

struct Declaration {
    Handle handle = nullptr; // Windows: the producer's event; unused on POSIX
    bool made = false;
};

// Producer side: declares `mapping` (opened or created by `name`). False when it cannot: the
// channel then reads by the documented rule, which is always safe.
bool declare_whole_blocks(const Mapping &mapping, const audio_shm_char *name,
                          Declaration *declaration);
// Withdraws the declaration (the producer's last handles also end it).
void withdraw_declaration(const Mapping &mapping, Declaration *declaration);

// Reader side: whether the channel `name` mapped by `mapping` is declared now. Never waits,
// never takes anything.
bool declared_whole_blocks(const Mapping &mapping, const audio_shm_char *name);

} // namespace shm_platform
