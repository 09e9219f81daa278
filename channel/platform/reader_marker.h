// SPDX-License-Identifier: MIT
// The reader's marker on a channel: "a source reads this channel". Only our reader sets it and
// only our producers look at it; a channel without it is read all the same. Only another reader's
// marker keeps a reader out: anything else found in its place (a lock or object that someone
// who cannot write the channel, or its producer, may hold) is reported as foreign, and the
// channel is read unclaimed until the marker can be taken.
//   POSIX:   an open-file-description write lock (F_OFD_SETLK) on exactly byte 1 of the
//            reader's own descriptor of the mapping object. It conflicts with every other open
//            of the object (in this process or another), and ends when the descriptor is closed
//            or the process dies. Byte 0 belongs to the producer's liveness lock. While a foreign
//            lock keeps byte 1 of the mapping (anyone who may read it can take a read lock), the
//            same lock on the channel's own byte of its lock object serves instead
//            (lock_object_claim_byte: channels may share a lock object, and a claim for one must
//            not keep another's reader out): the lock object is private to its user, so no
//            stranger can lock it. Each claim looks at both: a reader that holds either keeps the
//            others out.
//   Windows: the named mutex of claim_names (the mapping's namespace prefix, then a fixed text
//            and a hash of the whole mapping name), owned by the thread that claimed it:
//            released on that thread, abandoned when the thread or its process ends; while it
//            is held, the reader also keeps the named event of claim_names open, which tells a
//            producer that a reader is there without ever contending for the mutex.
#pragma once

#include "shm_platform.h"

#include <string>

namespace shm_platform {

enum class ClaimResult {
    held,     // this handle holds the marker
    taken,    // another reader holds it
    foreign,  // something that is not a reader's marker is in its place (see `blocker`)
    unmarked, // the platform cannot mark this channel (the system refused the marker): the
              // reader reads as it did before markers
};

struct ReaderMarker {
    Handle handle = nullptr;   // Windows: the opened mutex; POSIX: the lock object, opened for
                               // writing, while the claim is held there
    Handle presence = nullptr; // Windows: the event kept open while the mutex is held
    bool held = false;
    bool unmarked = false; // the channel cannot carry the marker: not asked again
    std::string blocker;   // the foreign lock the last claim found, for the log: with a
                           // foreign result, or a claim held on the lock object past it
};

// Claims the marker for `mapping` (opened by `name`, its lock `lock`). Never waits. Held stays held
// and unmarked stays unmarked: a second call only reports it, without a system call; taken and
// foreign are asked again on every call. On Windows call it, and release_reader, on the one thread
// that reads.
ClaimResult claim_reader(const Mapping &mapping, Handle lock, const audio_shm_char *name,
                         ReaderMarker *marker);
// Lets go of a held marker (it stays claimable by others at once).
void release_reader(const Mapping &mapping, ReaderMarker *marker);
// Lets go and frees what the marker holds; before the mapping is closed.
void close_reader(const Mapping &mapping, ReaderMarker *marker);

} // namespace shm_platform
