// SPDX-License-Identifier: MIT
// Our producers' wake: a small named object beside the mapping that the producer signals after
// each block it publishes, so that the reader of a declared channel can sleep until a block is
// there instead of looking every millisecond. It is no part of the ring's layout; a channel
// without it is read by the poll, and a reader never needs it.
//   POSIX:   the shared-memory object NAME + ".wake", mode 0600, of wake_object_bytes bytes: a
//            32-bit wake count (a futex word the producer raises and wakes after each block)
//            and the identity (device, inode) of the mapping it belongs to, so that a wake object
//            left over from another channel of the same name is never trusted.
//   Windows: the named auto-reset event NAME + "_wake", which the producer sets after each block,
//            and the named section NAME + "_wake_count" of wake_object_bytes bytes holding the
//            32-bit wake count, both owned by the producer's user (object_owner_win32.h). A
//            name stays with its object while any handle is open, so the pair cannot belong to
//            another mapping than the one the name leads to.
// Only the channel's own user can signal it: a reader takes it only when it is private to that
// user and the channel is declared (handover_mark.h).
#pragma once

#include "shm_platform.h"

#include <cstdint>

namespace shm_platform {

struct WakeObject {
    Mapping mapping;    // the object holding the count, mapped whole
    uint32_t count = 0; // producer side: the count last written
    Handle event;       // Windows: the auto-reset event the producer sets
    Handle interrupt;   // Windows, reader side: this process's own event that ends a wait
    bool made = false;
};

// Producer side: makes the wake object of the channel `name` whose mapping is `mapping`. A wake
// object of ours left under the name (a producer that died) is replaced; anything else under
// the name is left alone and the channel goes without a wake. False when none was made.
bool create_wake_object(const audio_shm_char *name, const Mapping &mapping, WakeObject *out);
// Raises the wake count and wakes the reader that waits on it.
void signal_wake_object(WakeObject *wake);
// Closes the producer's handles; with `remove_name`, first takes the name out of the namespace
// where it still leads to this object.
void close_wake_object(const audio_shm_char *name, WakeObject *wake, bool remove_name);

// Reader side: opens the wake object of the channel `name` mapped by `mapping`, when there is
// one that belongs to that very mapping and to this user alone. False otherwise.
bool open_wake_object(const audio_shm_char *name, const Mapping &mapping, WakeObject *out);
// The wake count now, read without touching the view (the object may shrink).
bool wake_count(const WakeObject &wake, uint32_t *count);
enum class WakeWait { signalled, timed_out, failed };
// Waits until the count differs from `seen`, a signal comes, or `timeout_us` passes.
// `failed`: the object cannot be waited on any more (it shrank, or the system refused).
WakeWait wait_wake_object(const WakeObject &wake, uint32_t seen, uint32_t timeout_us);
// Ends a wait on the object now under way (on this process's side): a reader being stopped.
void interrupt_wake_wait(const WakeObject &wake);
void close_reader_wake(WakeObject *wake);

} // namespace shm_platform
