// SPDX-License-Identifier: MIT
/* Shared-memory audio channel: the ring layout and the reader's operations.
 *
 * A channel is a named mapping that starts with `audio_shm_header`: five slots, each describing
 * one block of PCM samples that lies elsewhere in the same mapping, and the name of the
 * cross-process lock that guards the ring. The producer fills slot `write_index` and moves
 * `write_index` on; the reader takes slot `read_index` once `write_index` is at least two ahead,
 * or, on a channel whose producer declares its blocks whole (audio_shm_check_declared), once it
 * is one ahead.
 *
 * C-compatible: usable from C11 and C++17.
 */
#ifndef AUDIO_SHM_H
#define AUDIO_SHM_H

#include <stddef.h>
#include <stdint.h>

#if !defined(_WIN32) && !defined(__cplusplus)
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One UTF-16 code unit of a channel or lock name. */
#if defined(_WIN32)
typedef wchar_t audio_shm_char;
#else
typedef char16_t audio_shm_char;
#endif

#define AUDIO_SHM_SLOTS 5u
#define AUDIO_SHM_STATE_CLOSED 3u
/* Byte offset of `lock_name` (UTF-16LE, zero-terminated) in the mapping. */
#define AUDIO_SHM_LOCK_NAME_OFFSET 280u

typedef struct audio_shm_header {
    uint32_t write_index; /* producer's position; the reader only compares it */
    uint32_t read_index;  /* slot the reader takes next; the only word the reader writes */
    uint32_t state;       /* AUDIO_SHM_STATE_CLOSED means closed, anything else open */
    uint32_t data_offset[AUDIO_SHM_SLOTS]; /* block start, from the start of the mapping */
    uint32_t data_size[AUDIO_SHM_SLOTS];   /* block length in bytes */
    uint32_t sample_rate[AUDIO_SHM_SLOTS];
    uint32_t channels[AUDIO_SHM_SLOTS];
    uint32_t bits_per_sample[AUDIO_SHM_SLOTS];
    uint32_t extra_u32[AUDIO_SHM_SLOTS];
    uint32_t audio_format[AUDIO_SHM_SLOTS]; /* numbered as libobs's enum audio_format */
    uint64_t extra_u64_a[AUDIO_SHM_SLOTS];
    uint64_t reserved;
    uint64_t timestamp_ms[AUDIO_SHM_SLOTS]; /* time of the block's first sample */
    uint64_t extra_u64_b[AUDIO_SHM_SLOTS];
    /* lock_name follows at AUDIO_SHM_LOCK_NAME_OFFSET */
} audio_shm_header;

#ifdef __cplusplus
#define AUDIO_SHM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define AUDIO_SHM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, write_index) == 0, "write_index");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, read_index) == 4, "read_index");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, state) == 8, "state");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, data_offset) == 12, "data_offset");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, data_size) == 32, "data_size");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, sample_rate) == 52, "sample_rate");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, channels) == 72, "channels");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, bits_per_sample) == 92, "bits_per_sample");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, extra_u32) == 112, "extra_u32");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, audio_format) == 132, "audio_format");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, extra_u64_a) == 152, "extra_u64_a");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, reserved) == 192, "reserved");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, timestamp_ms) == 200, "timestamp_ms");
AUDIO_SHM_STATIC_ASSERT(offsetof(audio_shm_header, extra_u64_b) == 240, "extra_u64_b");
AUDIO_SHM_STATIC_ASSERT(sizeof(audio_shm_header) == AUDIO_SHM_LOCK_NAME_OFFSET, "header size");

/* Result codes of audio_shm_read. */
enum audio_shm_result {
    AUDIO_SHM_OK = 0,               /* one block copied; *len is its size; read_index advanced */
    AUDIO_SHM_ERR_HANDLE = 1,       /* handle null or without a view */
    AUDIO_SHM_ERR_ARGS = 2,         /* dst null, len null or *len 0; the lock is not touched */
    AUDIO_SHM_CLOSED = 3,           /* state is AUDIO_SHM_STATE_CLOSED; tested before the lock */
    AUDIO_SHM_EMPTY = 4,            /* no slot ready */
    AUDIO_SHM_BUFFER_TOO_SMALL = 5, /* *len now holds the block's size; the eight values are
                                       delivered, nothing copied, read_index unchanged */
    AUDIO_SHM_ERR_BAD_HEADER = 6,   /* read_index or write_index above 4, the block does not lie
                                       inside the mapping, or the object has shrunk below what
                                       the read needs: nothing delivered or changed */
    AUDIO_SHM_ERR_LOCK = 7          /* the lock was not acquired within AUDIO_SHM_LOCK_WAIT_MS,
                                       a stop was asked for, or waiting failed outright; or the
                                       lock is being left alone after such a failure (see
                                       AUDIO_SHM_LOCK_WAIT_MS): nothing delivered, copied or
                                       changed */
};

/* Why audio_shm_open_checked returned null. */
enum audio_shm_open_error {
    AUDIO_SHM_OPEN_OK = 0,
    AUDIO_SHM_OPEN_NOT_FOUND = 1,   /* no mapping or lock of that name, or no usable name */
    AUDIO_SHM_OPEN_NOT_REGULAR = 2, /* a name leads to another kind of object (a FIFO, ...) */
    AUDIO_SHM_OPEN_FOREIGN = 3,     /* an object belongs to another user, or others may write it */
    AUDIO_SHM_OPEN_BAD_HEADER = 4,  /* smaller than the header, or the lock name does not end
                                       within its longest legal length inside the mapping */
    AUDIO_SHM_OPEN_FAILED = 5,      /* the system refused, or memory ran out */
    AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE = 6 /* POSIX: the lock object may be opened by its group or
                                           by others (any of mode bits 077); opening it is all
                                           that taking it needs */
};

/* The longest a read waits for the producer's lock before it gives up with AUDIO_SHM_ERR_LOCK.
 * After such a failure the handle leaves the lock alone for a pause that doubles from 2 ms up to
 * 1 s while the lock stays held: reads and skips in that pause return AUDIO_SHM_ERR_LOCK at once
 * (after the checks that need no lock), and the next attempt waits 2 ms. The first attempt that
 * gets the lock ends the back-off. */
#define AUDIO_SHM_LOCK_WAIT_MS 50u

typedef struct audio_shm_handle audio_shm_handle;

/* Opens the existing channel `name` (zero-terminated UTF-16) and its lock. Returns null when the
 * name is null or cannot name a channel, the mapping or lock cannot be opened, the mapping is
 * smaller than the header plus a terminated lock name, or memory runs out. Never blocks. */
audio_shm_handle *audio_shm_open(const audio_shm_char *name);

/* audio_shm_open that also tells why it failed: `*error` (may be null) is an
 * `audio_shm_open_error`. */
audio_shm_handle *audio_shm_open_checked(const audio_shm_char *name, int *error);

/* What an `audio_shm_open_error` means, in a few words for a log line or a status ("not a
 * shared-memory object"); "" for AUDIO_SHM_OPEN_OK and for a value that is none of them. */
const char *audio_shm_open_error_text(int error);

/* Asked while a read waits for the lock: non-zero makes the read give up at once with
 * AUDIO_SHM_ERR_LOCK. `context` is passed through. Null (the default) waits the whole
 * AUDIO_SHM_LOCK_WAIT_MS. */
typedef int (*audio_shm_stop_fn)(void *context);
void audio_shm_set_stop_check(audio_shm_handle *handle, audio_shm_stop_fn stop, void *context);

/* Reads at most one block into `dst` (capacity *len). Each of the eight value pointers may be
 * null. Returns an `audio_shm_result`. */
int audio_shm_read(audio_shm_handle *handle, void *dst, uint32_t *len, uint64_t *timestamp_ms,
                   uint32_t *sample_rate, uint32_t *channels, uint32_t *bits_per_sample,
                   uint32_t *extra_u32, uint32_t *audio_format, uint64_t *extra_u64_a,
                   uint64_t *extra_u64_b);

/* audio_shm_read that also stores in `*ready_after` (may be null) how many blocks are still
 * ready, as the ring stood under the lock when the read left it (0 unless the result is
 * AUDIO_SHM_OK or AUDIO_SHM_BUFFER_TOO_SMALL; with the latter the slot that did not fit counts).
 * A caller that takes every ready block reads again only while this is non-zero; such a next
 * read goes straight to the lock. */
int audio_shm_read_counted(audio_shm_handle *handle, void *dst, uint32_t *len,
                           uint64_t *timestamp_ms, uint32_t *sample_rate, uint32_t *channels,
                           uint32_t *bits_per_sample, uint32_t *extra_u32, uint32_t *audio_format,
                           uint64_t *extra_u64_a, uint64_t *extra_u64_b, uint32_t *ready_after);

/* Passes over the ready block in slot `read_index` without copying it (a block the caller
 * refuses), advancing `read_index` as a read does. Returns AUDIO_SHM_OK, or the code a read
 * would return instead (1, 3, 4, 6, 7). */
int audio_shm_skip(audio_shm_handle *handle);

/* The next read or skip goes straight to the lock, without the look at the indices that spares
 * an empty ring the lock: for a caller that expects a block to be ready by now (its producer's
 * pace says so). It still finds a closed channel or an empty ring, under the lock; a read that
 * finds no block has then cost the lock pair. Null is ignored. */
void audio_shm_expect_ready(audio_shm_handle *handle);

/* Blocks written and not yet taken, 0 to 4 (the newest of them is not ready until the next is
 * written, unless the handle reads a declared channel), as the indices stand now: a look without
 * the lock, which changes nothing. Returns AUDIO_SHM_OK, AUDIO_SHM_CLOSED (with the count all the
 * same), AUDIO_SHM_ERR_HANDLE, or AUDIO_SHM_ERR_BAD_HEADER (an index outside the ring, or an object
 * shrunk below the header), which leaves *count (may be null) 0. */
int audio_shm_unread(const audio_shm_handle *handle, uint32_t *count);

/* A producer may declare that it writes each block and every field of its slot before it moves
 * write_index, all under the channel's lock: slot read_index is then whole as soon as
 * write_index is one ahead. The project's producers declare so; nothing is asked of any other
 * producer, and a channel without the declaration is read by the rule above whatever its header
 * holds. The declaration is a kernel object that only a process able to write the channel can
 * make, and it ends with its producer:
 *   Linux:   an open-file-description write lock on exactly byte 2 (length 1) of the mapping
 *            object (a read lock, a classic lock or a lock over a wider range does not count);
 *   Windows: the named event NAME + "_complete" (NAME the mapping's name), owned by the user
 *            this reader runs as; a name with no room for the suffix cannot be declared.
 * Looks for the declaration now and sets the handle's rule: while declared, reads, skips and
 * the ready counts (ready_after) take a slot once it is written. Every read or skip that takes
 * the newest written slot finds the declaration again under the lock, and a declaration that
 * has gone returns the handle to the two-ahead rule until the next call. Call it at the start
 * of each run of reads (after an open, a switch to a new channel, a take-over of the channel)
 * and now and then to notice a declaration that appeared. Returns 1 when the channel is
 * declared, 0 when not or for a null handle. */
int audio_shm_check_declared(audio_shm_handle *handle);

/* 1 while the handle reads by the declared rule (audio_shm_check_declared found the declaration
 * and no read has found it gone since), else 0. Only looks at the handle. */
int audio_shm_declared(const audio_shm_handle *handle);

/* Our producers' wake. A producer of this project gives its declared channel a wake object
 * beside the mapping and signals it after each block it publishes (and when it closes the
 * channel), so that its reader may sleep until a block is there instead of polling. It is no
 * part of the ring's layout and never required: a channel without it is polled.
 *   Linux:   the shared-memory object NAME + ".wake" (mode 0600, only this user's), holding a
 *            32-bit futex word and the identity of the mapping it belongs to.
 *   Windows: the auto-reset event NAME + "_wake" that the producer sets, beside the section
 *            NAME + "_wake_count" holding the 32-bit count it raises first, both owned by the
 *            producer's user.
 * A wake is trusted only for a declared channel, only when it is private to the reader's user
 * and names the very mapping the handle maps (never one left by another channel of that name).
 * A signal says "look now"; it never says what is in the ring, so a spurious one is harmless. */
typedef struct audio_shm_wake audio_shm_wake;
/* The wake of the declared channel `handle`, or null (none, not trusted, not declared). */
audio_shm_wake *audio_shm_wake_open(const audio_shm_handle *handle);
/* The wake's count now, for a later audio_shm_wake_wait: read it before looking at the ring, so
 * that a block published after the look ends the wait at once. Returns 0, or 1 on failure. */
int audio_shm_wake_count(const audio_shm_wake *wake, uint32_t *count);
enum audio_shm_wake_result {
    AUDIO_SHM_WAKE_SIGNALLED = 0, /* the count moved, a signal came, or the wait was interrupted */
    AUDIO_SHM_WAKE_TIMED_OUT = 1,
    AUDIO_SHM_WAKE_FAILED = 2 /* the wake cannot be waited on (it shrank, the system refused):
                                 close it and poll */
};
/* Sleeps until the count differs from `seen`, a signal comes, audio_shm_wake_interrupt is called
 * or `timeout_us` passes. Returns an audio_shm_wake_result. */
int audio_shm_wake_wait(const audio_shm_wake *wake, uint32_t seen, uint32_t timeout_us);
/* Ends a wait on `wake` now under way, from another thread of the reader's process. A wait that
 * has not yet begun is not affected: the caller keeps its own flag and calls this until the
 * waiter has seen it. */
void audio_shm_wake_interrupt(const audio_shm_wake *wake);
void audio_shm_wake_close(audio_shm_wake *wake); /* null is ignored */

/* Releases the channel. Returns 0, or 1 when the handle or its view is null. */
int audio_shm_close(audio_shm_handle *handle);

/* The mapped ring header of an open channel, or null. The reader's own operations never touch
 * it on POSIX, where the producer can shrink the object under the view (a touch of a page that
 * has gone raises SIGBUS). */
audio_shm_header *audio_shm_view(const audio_shm_handle *handle);

/* The size of the mapped view in bytes, or 0. */
size_t audio_shm_view_size(const audio_shm_handle *handle);

/* 1 when `name` now leads to another object than the one `handle` maps: its producer created the
 * name anew, and a reader that wants the new stream must open it. 0 when it is the same object,
 * when no object has the name, or when the platform cannot tell (on Windows a name stays with
 * its object while any handle to it is open, so it never leads elsewhere). */
int audio_shm_replaced(const audio_shm_handle *handle, const audio_shm_char *name);

/* One reader per channel. The reader that claims a channel first holds it until it lets go,
 * closes it or ends; another reader's claim reports AUDIO_SHM_CLAIM_TAKEN until then, and that
 * reader should read nothing (every read moves the one read_index). The claim is a kernel object
 * that our reader holds and our producers may look at; a producer never needs to know of it.
 *   Linux:   an F_OFD_SETLK write lock on exactly byte 1 (length 1) of the handle's descriptor
 *            of the mapping object. Only such a lock of another open file description counts as
 *            another reader's claim: a write lock needs a descriptor open for writing. Any other
 *            lock over byte 1 (a read lock, which a read-only descriptor can take; a classic
 *            process-associated lock; a lock over more bytes, such as a producer's lockf over
 *            its whole mapping) is foreign: the claim is then the same lock on the channel's
 *            own byte of its lock object (private to its user, so no stranger can lock it),
 *            byte 16 + the mapping object's inode number (st_ino, mod 2^62), so that channels
 *            that share one lock object claim apart; audio_shm_claim_blocker says what kept the
 *            mapping's byte. Every claim looks at both bytes: a reader that holds either keeps
 *            the others out. Only when the lock object's byte is kept too (by its own user) or
 *            cannot be locked, the claim reports AUDIO_SHM_CLAIM_FOREIGN.
 *   Windows: the named mutex "PREFIX" "audio_shm_reader_" HASH, owned by the claiming thread:
 *            claim, read and let go on one thread. PREFIX is the mapping name up to its last
 *            '\' ("Global\", "Local\" or none), HASH the 64-bit FNV-1a hash of the whole mapping
 *            name (its UTF-16 units, low byte first) in 16 lower-case hex digits, so that the
 *            claim fits a kernel object name (MAX_PATH units) whatever the mapping name's length.
 *            While it owns the mutex the reader keeps the event of the same name followed by
 *            "_present" open: a producer asks whether a reader is there by opening that event,
 *            never the mutex, so asking cannot make a reader's claim fail. A mutex that another
 *            user made first, or one this user may not open, or another kind of object under
 *            the name, reports AUDIO_SHM_CLAIM_FOREIGN. A thread's second claim of the same
 *            channel through another handle succeeds (the mutex is its own).
 * Never waits. */
enum audio_shm_claim_result {
    AUDIO_SHM_CLAIM_HELD = 0,       /* this handle holds the channel (again: a held claim stays) */
    AUDIO_SHM_CLAIM_TAKEN = 1,      /* another reader holds it */
    AUDIO_SHM_CLAIM_UNMARKED = 2,   /* the channel cannot carry the claim (the system refused
                                       the lock; Windows: a namespace prefix too long for the
                                       claim's names): read unclaimed, not asked again */
    AUDIO_SHM_CLAIM_ERR_HANDLE = 3, /* the handle is null or has no view */
    AUDIO_SHM_CLAIM_FOREIGN = 4     /* something that no reader's claim is holds the claim's
                                       place (audio_shm_claim_blocker says what): read
                                       unclaimed, and claim again later, since it may go */
};
int audio_shm_claim_reader(audio_shm_handle *handle);

/* The foreign lock that the last audio_shm_claim_reader found in the claim's place, when it
 * returned AUDIO_SHM_CLAIM_FOREIGN or held the claim on the lock object past it (Linux), as a
 * line of text such as "read lock of an open file description on bytes 1..1" or "write lock of
 * process 4242 on bytes 0..end" (Windows: "the claim's mutex was made by another user"); ""
 * when it found none, or for a null handle. Valid until the next claim or the close. */
const char *audio_shm_claim_blocker(const audio_shm_handle *handle);

/* Whether a reader holds its claim on the channel `name`, by looking only: the claim is never
 * taken nor contended, so asking cannot make a reader's claim fail. Linux: opens the channel as
 * audio_shm_open does and looks for the lock on byte 1 of the mapping and on the channel's byte of
 * the lock object; Windows: opens the claim's event. */
enum audio_shm_reader_presence {
    AUDIO_SHM_READER_ABSENT = 0,
    AUDIO_SHM_READER_PRESENT = 1,
    AUDIO_SHM_READER_UNKNOWN = 2 /* the channel cannot be opened, or something that is no
                                    reader's claim is in its place */
};
int audio_shm_reader_present(const audio_shm_char *name);

/* Lets go of a held claim; audio_shm_close does so too. */
void audio_shm_release_reader(audio_shm_handle *handle);

/* One live channel, as audio_shm_list finds it. */
typedef struct audio_shm_channel_info {
    char name[256];       /* the channel's name, UTF-8, zero-terminated */
    uint32_t sample_rate; /* of the newest written slot; 0 when none was written */
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t audio_format;
    uint32_t block_bytes; /* data_size of the newest written slot */
    int producer;         /* 1: a live producer holds it; 0: none; -1: cannot tell */
    int reader;           /* 1: a reader holds its claim; 0: none; -1: cannot tell */
} audio_shm_channel_info;
/* Lists the channels live on this machine into out[0..capacity), at most capacity of them, and
 * stores in *count how many it found (may exceed capacity). Never blocks. Returns 0, or 1 on a bad
 * argument (out null with capacity > 0, or count null).
 *
 * Live: a producer holds the channel (its kernel mark, see audio_shm_claim_reader's note on the
 * marks), or it is not closed (state != 3) and was made by a producer that keeps no mark, whose
 * life cannot be told (producer -1). A channel of the producer library whose producer has ended
 * is not live.
 *   Linux:   the entries of /dev/shm (at most 1,048,576 read), at most 4096 of them examined:
 *            regular files of this user that no other user may write, at least a header and a
 *            terminated lock name long, whose lock object exists; other users' objects never
 *            count toward the 4096. Each is opened read-only and its header read with pread
 *            (never mapped: an object that shrinks cannot hurt the caller). A scan that reaches
 *            either bound stops there, and *count is then at least the number of live channels.
 *   Windows: the system offers no public way to enumerate named file mappings; nothing is
 *            listed (*count 0) and the call returns 0. */
int audio_shm_list(audio_shm_channel_info *out, uint32_t capacity, uint32_t *count);

#ifdef __cplusplus
}
#endif

#endif /* AUDIO_SHM_H */
