// SPDX-License-Identifier: MIT
/* The writer side of a shared-memory audio channel.
 *
 * A producer creates the mapping and the lock, writes blocks into the ring and finally marks the
 * channel closed. The mapping holds the ring header, the lock name, then five equal block areas,
 * one per slot. Blocks are written in ring order: block k goes to slot k mod 5.
 *
 * The library writes each block and every value of its slot before it moves write_index, all
 * under the lock, and declares so to readers with a kernel object that ends with the producer
 * (see audio_shm_check_declared in audio_shm.h). A reader that honours the declaration, as the
 * "audio_render" source does, takes a block as soon as it is written. Any other reader, and any
 * channel the declaration could not be made for, takes a slot only once the next one has been
 * written too: there the newest block waits for its successor.
 *
 * A program that moves write_index itself (audio_shm_producer_lock and
 * audio_shm_producer_header) must keep that order too: the block and its slot's values first,
 * then write_index, under the lock.
 *
 * C-compatible: usable from C11 and C++17. A producer is not safe for use from two threads at
 * once.
 */
#ifndef AUDIO_SHM_PRODUCER_H
#define AUDIO_SHM_PRODUCER_H

#include "audio_shm.h"

#ifdef __cplusplus
extern "C" {
#endif

enum audio_shm_producer_result {
    AUDIO_SHM_PRODUCER_OK = 0,
    AUDIO_SHM_PRODUCER_ERR_ARGS = 1,    /* null argument, a name that cannot be a channel, or a
                                           size too small for the header and the lock name */
    AUDIO_SHM_PRODUCER_NAME_IN_USE = 2, /* the mapping or lock name already exists */
    AUDIO_SHM_PRODUCER_ERR_SYSTEM = 3,  /* the system refused to create or map an object */
    AUDIO_SHM_PRODUCER_RING_FULL = 4,   /* the reader has not taken enough slots: nothing written */
    AUDIO_SHM_PRODUCER_BLOCK_TOO_LARGE = 5,   /* larger than one block area: nothing written */
    AUDIO_SHM_PRODUCER_ERR_LOCK = 6,          /* the lock could not be taken within the wait's
                                                 bound, or a stop was asked: nothing written */
    AUDIO_SHM_PRODUCER_TOO_SMALL_TO_REUSE = 7 /* the channel could be taken back, but its mapping
                                                 is smaller than the size asked for: untouched */
};

/* How audio_shm_producer_create_or_reuse came by its channel. */
enum audio_shm_producer_origin {
    AUDIO_SHM_PRODUCER_CREATED = 0,        /* new objects */
    AUDIO_SHM_PRODUCER_REUSED_CLOSED = 1,  /* an existing channel marked closed (state 3) */
    AUDIO_SHM_PRODUCER_REUSED_ORPHANED = 2 /* an existing channel whose creator has ended */
};

/* What audio_shm_producer_reader tells of the channel's reader. */
enum audio_shm_producer_reader_state {
    AUDIO_SHM_PRODUCER_NO_READER = 0,       /* no reader holds the channel (or none says so) */
    AUDIO_SHM_PRODUCER_READER_IDLE = 1,     /* a reader holds it, read_index has not moved
                                               for AUDIO_SHM_PRODUCER_CONSUMING_MS */
    AUDIO_SHM_PRODUCER_READER_CONSUMING = 2 /* a reader holds it and takes blocks */
};

/* The longest any lock wait of the library lasts before it reports AUDIO_SHM_PRODUCER_ERR_LOCK:
 * the reader holds the lock for microseconds; a process that holds it longer must not hang the
 * producer. */
#define AUDIO_SHM_PRODUCER_LOCK_WAIT_MS 1000u

/* The longest audio_shm_producer_close waits for a present reader to take the blocks left. */
#define AUDIO_SHM_PRODUCER_CLOSE_WAIT_MS 50u

/* How recently read_index must have moved for a reader to count as consuming. */
#define AUDIO_SHM_PRODUCER_CONSUMING_MS 1000u

/* The eight values that travel with a block in its slot. */
typedef struct audio_shm_block_info {
    uint64_t timestamp_ms; /* time of the block's first sample, on the host's clock */
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t extra_u32;
    uint32_t audio_format; /* libobs's enum audio_format: 1 u8, 2 s16, 3 s32, 4 float, 5-8 planar */
    uint64_t extra_u64_a;
    uint64_t extra_u64_b;
} audio_shm_block_info;

typedef struct audio_shm_producer audio_shm_producer;

/* The mapping size that gives every slot room for a block of `max_block_bytes`, with a lock name
 * of `lock_name_units` UTF-16 code units (terminator not counted). 0 if that does not fit in
 * 32 bits. */
uint32_t audio_shm_producer_mapping_size(uint32_t max_block_bytes, uint32_t lock_name_units);

/* Creates the channel `mapping_name` of `mapping_size` bytes and the lock `lock_name`, both
 * exclusively: a name in use is reported, never taken over. The mapping can be opened by its name
 * only once it is complete. The header's reserved word records the creating process. On success
 * *out is the producer. */
int audio_shm_producer_create(const audio_shm_char *mapping_name, const audio_shm_char *lock_name,
                              uint32_t mapping_size, audio_shm_producer **out);

/* Like audio_shm_producer_create, but when the names are in use by a channel that is closed or
 * whose producer has ended (one that was killed), takes that channel back: a producer of this
 * library is alive for as long as any of its processes holds the channel (on POSIX it holds a
 * kernel lock on the mapping, which forked children share and every PID namespace sees; on
 * Windows its creator record, process id and start time, tells). A channel still being closed
 * is waited for, within the lock wait's bound, and taken only once its names are free or still
 * its own: its objects are
 * kept and its ring starts afresh under its lock, so a reader that still maps it reads the new
 * stream. The lock name must be the one the channel names. A live channel of another producer is
 * still refused with AUDIO_SHM_PRODUCER_NAME_IN_USE; a mapping smaller than `mapping_size` with
 * AUDIO_SHM_PRODUCER_TOO_SMALL_TO_REUSE (a mapping is never shrunk or replaced). `how` (may be
 * null) receives an `audio_shm_producer_origin`. */
int audio_shm_producer_create_or_reuse(const audio_shm_char *mapping_name,
                                       const audio_shm_char *lock_name, uint32_t mapping_size,
                                       int *how, audio_shm_producer **out);

/* audio_shm_producer_create and audio_shm_producer_create_or_reuse for names in UTF-8, with the
 * mapping sized for blocks of up to `max_block_bytes`. `lock_name` may be null: the lock is then
 * named NAME "_lock", as the project's tools and its Python producer name it (and a reader finds
 * it through the channel's header, whatever its name). AUDIO_SHM_PRODUCER_ERR_ARGS for a null,
 * empty or invalid UTF-8 name, a `max_block_bytes` of 0 or one too large for a 32-bit mapping. */
int audio_shm_producer_create_utf8(const char *name, const char *lock_name,
                                   uint32_t max_block_bytes, audio_shm_producer **out);
int audio_shm_producer_create_or_reuse_utf8(const char *name, const char *lock_name,
                                            uint32_t max_block_bytes, int *how,
                                            audio_shm_producer **out);

/* The host's clock, the one to stamp blocks on (audio_shm_block_info.timestamp_ms), in ms and
 * in ns: CLOCK_MONOTONIC on Linux, the performance counter on Windows, as libobs reads them. */
uint64_t audio_shm_producer_host_clock_ms(void);
uint64_t audio_shm_producer_host_clock_ns(void);

/* The largest block one slot holds. */
uint32_t audio_shm_producer_max_block(const audio_shm_producer *producer);

/* Writes one block and its values into slot `write_index` and moves `write_index` on, all under
 * the lock. Reports AUDIO_SHM_PRODUCER_RING_FULL instead of overwriting a slot not yet taken. */
int audio_shm_producer_write(audio_shm_producer *producer, const void *data, uint32_t size,
                             const audio_shm_block_info *info);

/* Slots written and not yet taken by the reader (0 to 4). */
uint32_t audio_shm_producer_unread(const audio_shm_producer *producer);

/* Takes and releases the channel's lock, for producers that update the header themselves. The
 * wait is bounded: AUDIO_SHM_PRODUCER_ERR_LOCK after AUDIO_SHM_PRODUCER_LOCK_WAIT_MS or a stop. */
int audio_shm_producer_lock(audio_shm_producer *producer);
void audio_shm_producer_unlock(audio_shm_producer *producer);

/* The producer's own view of the ring header. */
audio_shm_header *audio_shm_producer_header(audio_shm_producer *producer);

/* Whether a reader holds the channel, and whether it is taking blocks (read_index moved within
 * the last AUDIO_SHM_PRODUCER_CONSUMING_MS, as seen by this call and by writes). A reader says
 * it holds a channel with a mark of its own (POSIX: an open-file-description write lock on
 * exactly byte 1 of the mapping, or, while a foreign lock keeps that byte, on the channel's own
 * byte of the lock object; Windows: the claim's presence event, see audio_shm_claim_reader
 * in audio_shm.h); a reader without the mark, or a lock there that is no reader's mark, reads as
 * AUDIO_SHM_PRODUCER_NO_READER. Asking only looks: it never contends with a reader's claim.
 * Returns an audio_shm_producer_reader_state. */
int audio_shm_producer_reader(audio_shm_producer *producer);

/* Makes every lock wait of the library in this process (create_or_reuse, write, lock, close)
 * give up at once with AUDIO_SHM_PRODUCER_ERR_LOCK when `stop(context)` returns non-zero; it is
 * asked while waiting. A stop check of null waits up to AUDIO_SHM_PRODUCER_LOCK_WAIT_MS. */
void audio_shm_producer_set_stop_check(audio_shm_stop_fn stop, void *context);

/* Marks the channel closed (state 3) under the lock, removes both names where they still lead to
 * this producer's objects, releases everything and frees the producer. A reader that still maps
 * the channel sees it closed. Null is ignored.
 *
 * The last block: a reader stops at a closed channel, so what it has not taken by then is not
 * delivered. On a declared channel (see above) the close first waits, while a reader holds the
 * channel (audio_shm_producer_reader) and blocks are left, until they are taken, at most
 * AUDIO_SHM_PRODUCER_CLOSE_WAIT_MS or until a stop is asked: a reader that honours the
 * declaration takes every block, the last one included. A reader that does not, or a channel
 * without the declaration, loses the last block written before the close (it waits for a
 * successor that never comes); a producer that must have it delivered there writes one more
 * block, of silence, before it closes. */
void audio_shm_producer_close(audio_shm_producer *producer);

#ifdef __cplusplus
}
#endif

#endif /* AUDIO_SHM_PRODUCER_H */
