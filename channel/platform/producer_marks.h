// SPDX-License-Identifier: MIT
// The kernel marks that tell who is on a channel, from the producer's side: its own proof of
// life, held for as long as any of its processes holds the channel, and the test for a reader's
// mark. Neither is ever required of a producer: a channel without marks is read all the same.
//
// POSIX: open-file-description write locks (F_OFD_SETLK) on exactly one byte of the mapping
// object, byte 0 for the producer, byte 1 for the reader (byte_locks.h). They go with the open
// file description: shared across fork, released when its last descriptor or mapping goes (the
// process's death included), and the same in every PID namespace, unlike a process id. Another
// lock over such a byte (a read lock, which needs no write access, a classic or a wider lock) is
// no mark. A producer that takes its channel back while such a lock keeps byte 0 holds the same
// mark on byte 0 of the channel's lock object instead, which only its own user can open.
// Windows: no producer mark (the creator record's process id and start time serve: ids are
// global there and a process has no fork); a reader's presence is the claim's event
// (claim_objects.h), which the reader keeps open while it owns the claim's mutex.
#pragma once

#include "shm_platform.h"

namespace shm_platform {

enum class MarkResult {
    won,         // this descriptor now holds the producer's mark
    held,        // another open holds it: its producer is alive
    foreign,     // another kind of lock keeps the byte: no producer of ours holds the mark
    unsupported, // the platform keeps no such mark (Windows)
    failed,
};

// Tries once, without waiting, to take the producer's mark on `mapping`'s own descriptor.
MarkResult take_producer_mark(const Mapping &mapping);

// The same mark on byte 0 of the channel's lock object `lock`, through a descriptor of its own
// opened for writing, kept in `*out` on success (won) and closed otherwise.
MarkResult take_lock_object_mark(Handle lock, Handle *out);

// Like create_mapping, with the producer's mark taken on the new mapping before its name
// appears: no other producer can find it unmarked and judge it ended.
CreateResult create_marked_mapping(const audio_shm_char *name, size_t size, const void *head,
                                   size_t head_size, Mapping *out);

// Whether a reader holds its mark on the channel `name` whose mapping is `mapping` and lock
// `lock` (POSIX: byte 1 of the mapping, or the channel's byte of the lock object,
// reader_marker.h). Only looks: never takes the mark nor
// anything a reader's claim needs.
enum class ReaderMark { none, held, unknown };
ReaderMark reader_mark(const Mapping &mapping, Handle lock, const audio_shm_char *name);
// The same from the name alone, for a channel this process cannot open (Windows: the presence
// event; POSIX: unknown, its marks are on descriptors).
ReaderMark named_reader_mark(const audio_shm_char *name);

// Whether another open of the object behind `handle` holds the mark on `byte` (POSIX; 0 is the
// producer's byte, 1 the reader's): only an OFD write lock on exactly that byte, which a
// read-only descriptor cannot take, counts. Only looks. `unknown` where a foreign lock covers the
// byte or the system cannot tell, and always on Windows.
ReaderMark write_mark_on(Handle handle, unsigned byte);

// Which object a lock handle leads to (false where the platform cannot tell).
bool lock_identity(Handle lock, ObjectId *out);

} // namespace shm_platform
