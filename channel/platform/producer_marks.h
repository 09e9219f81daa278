// SPDX-License-Identifier: MIT
// The kernel marks that tell who is on a channel, from the producer's side: its own proof of
// life, held for as long as any of its processes holds the channel, and the test for a reader's
// mark. Neither is ever required of a producer: a channel without marks reads as before.
//
// POSIX: open-file-description locks (F_OFD_SETLK) on the mapping object, byte 0 for the
// producer, byte 1 for the reader. They go with the open file description: shared across fork,
// released when its last descriptor or mapping goes (the process's death included), and the same
// in every PID namespace, unlike a process id.
// Windows: no producer mark (the creator record's process id and start time serve: ids are
// global there and a process has no fork); the reader's mark is the named mutex NAME + "_reader",
// owned by the reading thread.
#pragma once

#include "shm_platform.h"

namespace shm_platform {

enum class MarkResult {
    won,         // this descriptor now holds the producer's mark
    held,        // another open of the mapping holds it: its producer is alive
    unsupported, // the platform keeps no such mark (Windows)
    failed,
};

// Tries once, without waiting, to take the producer's mark on `mapping`'s own descriptor.
MarkResult take_producer_mark(const Mapping &mapping);

// Like create_mapping, with the producer's mark taken on the new mapping before its name
// appears: no other producer can find it unmarked and judge it ended.
CreateResult create_marked_mapping(const audio_shm_char *name, size_t size, const void *head,
                                   size_t head_size, Mapping *out);

// Whether a reader holds its mark on the channel `name` whose mapping is `mapping`. Only tests:
// never takes the mark.
enum class ReaderMark { none, held, unknown };
ReaderMark reader_mark(const Mapping &mapping, const audio_shm_char *name);

// Whether another open of the object behind `handle` holds a write lock on `byte` (POSIX; 0 is
// the producer's byte, 1 the reader's). Only tests, with a read lock: a read lock, which anyone
// who may read the object can take, is never taken for a mark. `unknown` where the system cannot
// tell, and always on Windows.
ReaderMark write_mark_on(Handle handle, unsigned byte);

// Which object a lock handle leads to (false where the platform cannot tell).
bool lock_identity(Handle lock, ObjectId *out);

} // namespace shm_platform
