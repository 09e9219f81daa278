// SPDX-License-Identifier: MIT
// The reader's marker on a channel: "a source reads this channel". Only our reader sets it and
// only our producers look at it; a channel without it is read as before.
//   POSIX:   an open-file-description write lock (F_OFD_SETLK) on byte 1 of the reader's own
//            descriptor of the mapping object. It conflicts with every other open of the object
//            (in this process or another), and ends when the descriptor is closed or the process
//            dies. Byte 0 belongs to the producer's liveness lock.
//   Windows: the named mutex NAME + "_reader" (NAME being the mapping's name, namespace prefix
//            included), owned by the thread that claimed it: released on that thread, abandoned
//            when the thread or its process ends.
#pragma once

#include "shm_platform.h"

namespace shm_platform {

enum class ClaimResult {
    held,     // this handle holds the marker
    taken,    // another reader holds it
    unmarked, // the platform cannot mark this channel (a name too long for the suffix, or the
              // system refused the marker): the reader reads as it did before markers
};

struct ReaderMarker {
    Handle handle = nullptr; // Windows: the opened mutex; unused on POSIX
    bool held = false;
    bool unmarked = false; // the channel cannot carry the marker: not asked again
};

// Claims the marker for `mapping` (opened by `name`). Never waits. Held stays held and unmarked
// stays unmarked: a second call only reports it, without a system call. On Windows call it, and
// release_reader, on the one thread that reads.
ClaimResult claim_reader(const Mapping &mapping, const audio_shm_char *name, ReaderMarker *marker);
// Lets go of a held marker (it stays claimable by others at once).
void release_reader(const Mapping &mapping, ReaderMarker *marker);
// Lets go and frees what the marker holds; before the mapping is closed.
void close_reader(const Mapping &mapping, ReaderMarker *marker);

} // namespace shm_platform
