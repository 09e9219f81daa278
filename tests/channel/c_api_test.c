/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The channel and producer headers used from C: a block written and read back, channels made
 * from UTF-8 names, and the host's clock. */
#include "audio_shm.h"
#include "audio_shm_producer.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

/* Runs the C interface of the channel and its producer as a plain C program. Each test returns 0
   when it passes and 1 at its first failed CHECK; main runs them in table order and turns the
   failures into the exit code. CHECK returns from the function it stands in, so it fits only
   functions where returning 1 means failure, and nothing after a failed one runs in that test. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "failed: %s\n", #cond);                                                \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

/* Widens an ASCII name unit by unit. `out` needs room for up to 64 units, since snprintf cuts the
   text to 63 characters and a terminator. */
static void name_of(audio_shm_char *out, const char *prefix, unsigned n) {
    char ascii[64];
    snprintf(ascii, sizeof ascii, "%s_%u", prefix, n);
    size_t i = 0;
    for (; ascii[i] != 0; ++i) {
        out[i] = (audio_shm_char)ascii[i];
    }
    out[i] = 0;
}

/* A block written through the UTF-16 calls and read back. */
static int written_block_reads_back(void) {
    audio_shm_char map[64], lock[64];
    /* Both names take their number from the address of `map`, so they share one suffix between 0
       and 99999. */
    name_of(map, "ar_c_api_map", (unsigned)(size_t)&map % 100000u);
    name_of(lock, "ar_c_api_lock", (unsigned)(size_t)&map % 100000u);
    audio_shm_producer *p = NULL;
    /* The 32 is the room for the lock's name in units: "ar_c_api_lock_" has 14 and the number at
       most 5 digits, so 19 fit. */
    CHECK(audio_shm_producer_create(map, lock, audio_shm_producer_mapping_size(64, 32), &p) ==
          AUDIO_SHM_PRODUCER_OK);
    audio_shm_block_info info;
    memset(&info, 0, sizeof info);
    info.timestamp_ms = 42;
    CHECK(audio_shm_producer_write(p, "hello", 5, &info) == AUDIO_SHM_PRODUCER_OK);
    CHECK(audio_shm_producer_write(p, "next", 4, &info) == AUDIO_SHM_PRODUCER_OK);

    audio_shm_handle *h = audio_shm_open(map);
    CHECK(h != NULL);
    char buffer[16];
    /* Goes in as the buffer's capacity, 16, and comes back as the block's length, 5. */
    uint32_t len = sizeof buffer;
    uint64_t stamp = 0;
    /* The reader opened after both writes, yet its first read must give the older block. */
    CHECK(audio_shm_read(h, buffer, &len, &stamp, NULL, NULL, NULL, NULL, NULL, NULL, NULL) ==
          AUDIO_SHM_OK);
    CHECK(len == 5 && memcmp(buffer, "hello", 5) == 0 && stamp == 42);
    CHECK(audio_shm_close(h) == 0);
    audio_shm_producer_close(p);
    return 0;
}

/* `count` UTF-16 units of `name` followed by `tail` (ASCII) and a terminator: what the header
 * must hold. */
static int units_equal(const audio_shm_char *got, const uint16_t *name, size_t count,
                       const char *tail) {
    for (size_t i = 0; i < count; ++i) {
        if ((uint16_t)got[i] != name[i]) {
            return 0;
        }
    }
    for (size_t i = 0; tail[i] != 0; ++i) {
        if ((uint16_t)got[count + i] != (uint16_t)tail[i]) {
            return 0;
        }
    }
    /* The terminator must follow at once, so a longer name that merely starts with the expected
       units fails. */
    return got[count + strlen(tail)] == 0;
}

/* A channel made from a UTF-8 name opens by its UTF-16 name, and names its lock NAME_lock or
 * the lock given. */
static int utf8_names_make_the_channel(void) {
    char name[64];
    snprintf(name, sizeof name, "ar_c_\xC3\xA9\xF0\x9F\x8E\xB5_%u",
             (unsigned)(size_t)&name % 100000u);
    /* The same name in UTF-16: e-acute, U+1F3B5 as a surrogate pair, then the ASCII rest. */
    uint16_t units[64] = {'a', 'r', '_', 'c', '_', 0xE9, 0xD83C, 0xDFB5};
    /* Five ASCII units, one for e-acute and two for the surrogate pair; in UTF-8 the same part
       takes 11 bytes. */
    size_t count = 8;
    /* \xB5 occurs only as the last byte of the four-byte character, so the copy starts at the
       underscore before the number. */
    for (const char *c = strchr(name, '\xB5') + 1; *c != 0; ++c) {
        units[count++] = (uint16_t)*c;
    }
    audio_shm_char mapping[64];
    for (size_t i = 0; i <= count; ++i) {
        mapping[i] = (audio_shm_char)(i < count ? units[i] : 0);
    }
    const char *locks[] = {NULL, "ar_c_utf8_own_lock"};
    for (int k = 0; k < 2; ++k) {
        audio_shm_producer *p = NULL;
        CHECK(audio_shm_producer_create_utf8(name, locks[k], 1920, &p) == AUDIO_SHM_PRODUCER_OK);
        CHECK(audio_shm_producer_max_block(p) >= 1920);
        /* The lock's name is read straight from the producer's own mapping, at its fixed offset
           from the header. */
        const audio_shm_char *lock =
            (const audio_shm_char *)((const char *)audio_shm_producer_header(p) +
                                     AUDIO_SHM_LOCK_NAME_OFFSET);
        /* With a lock given, count is 0: the empty name is never read and the whole comparison
           falls to the ASCII tail. */
        CHECK(k == 0 ? units_equal(lock, units, count, "_lock")
                     : units_equal(lock, (const uint16_t *)"", 0, locks[k]));
        audio_shm_producer *again = NULL;
        int how = -1;
        CHECK(audio_shm_producer_create_utf8(name, locks[k], 1920, &again) ==
              AUDIO_SHM_PRODUCER_NAME_IN_USE);
        CHECK(again == NULL);
        audio_shm_handle *h = audio_shm_open(mapping);
        CHECK(h != NULL);
        CHECK(audio_shm_close(h) == 0);
        audio_shm_producer_close(p);
        /* Closed: its names are free again, for either call. */
        CHECK(audio_shm_producer_create_utf8(name, locks[k], 1920, &p) == AUDIO_SHM_PRODUCER_OK);
        audio_shm_producer_close(p);
        CHECK(audio_shm_producer_create_or_reuse_utf8(name, locks[k], 1920, &how, &p) ==
              AUDIO_SHM_PRODUCER_OK);
        /* CREATED, not one of the REUSED results, shows that the close before left no channel
           under the name to take back. */
        CHECK(how == AUDIO_SHM_PRODUCER_CREATED);
        audio_shm_producer_close(p);
    }
    return 0;
}

/* What the UTF-8 calls refuse, before any object is made. */
static int bad_utf8_arguments_are_refused(void) {
    /* In order: no name, an empty name, a byte that UTF-8 never uses, a lock name cut off inside a
       character, an empty lock name (unlike NULL, it does not ask for the default), no block size,
       and a block size that leaves only 255 bytes below the 32-bit limit for the rest of the
       mapping. */
    static const struct {
        const char *name, *lock;
        uint32_t max_block;
    } cases[] = {
        {NULL, NULL, 64},
        {"", NULL, 64},
        {"ar_c_\xFF", NULL, 64},
        {"ar_c_ok", "ar_c_\xC3", 64},
        {"ar_c_ok", "", 64},
        {"ar_c_ok", NULL, 0},
        {"ar_c_ok", NULL, 0xFFFFFF00u},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Starts as a non-null pointer that is never followed, so the NULL check below proves that
           the refused call cleared it. */
        audio_shm_producer *p = (audio_shm_producer *)&p;
        int how = -1;
        CHECK(audio_shm_producer_create_utf8(cases[i].name, cases[i].lock, cases[i].max_block,
                                             &p) == AUDIO_SHM_PRODUCER_ERR_ARGS);
        CHECK(p == NULL);
        CHECK(audio_shm_producer_create_or_reuse_utf8(cases[i].name, cases[i].lock,
                                                      cases[i].max_block, &how,
                                                      &p) == AUDIO_SHM_PRODUCER_ERR_ARGS);
    }
    /* With nowhere to put the producer, the call must refuse before it writes through `out`. */
    CHECK(audio_shm_producer_create_utf8("ar_c_ok", NULL, 64, NULL) == AUDIO_SHM_PRODUCER_ERR_ARGS);
    return 0;
}

/* The system's own reading of the host's clock, in ns. */
static uint64_t system_clock_ns(void) {
#ifdef _WIN32
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    /* The product is formed in double because a count above about 1.8e10 times 1e9 would not fit
       in 64 bits; the price is rounding to 53 significant bits. */
    return (uint64_t)((double)c.QuadPart * 1e9 / (double)f.QuadPart);
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* The seconds are widened before the multiplication, so the product is formed in 64 bits. */
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
#endif
}

/* The clock helpers read the host's clock: between two readings of the system's. */
static int the_host_clock_is_the_systems(void) {
    /* The order of these four readings matters: the system's must enclose both of the helpers'. */
    const uint64_t before = system_clock_ns();
    const uint64_t ns = audio_shm_producer_host_clock_ns();
    const uint64_t ms = audio_shm_producer_host_clock_ms();
    const uint64_t after = system_clock_ns();
    /* 1 us of slack for the Windows reference's rounding through a double. */
    CHECK(ns + 1000u >= before && ns <= after + 1000u);
    /* Whole milliseconds may lie almost 1 ms behind the clock: at 5999999 ns the helper may give
       5, and 5000000 + 1000000 is still above 5999999. */
    CHECK(ms * 1000000u + 1000000u > before && ms * 1000000u <= after + 1000u);
    return 0;
}

int main(void) {
    static const struct {
        const char *name;
        int (*run)(void);
    } tests[] = {
        {"written_block_reads_back", written_block_reads_back},
        {"utf8_names_make_the_channel", utf8_names_make_the_channel},
        {"bad_utf8_arguments_are_refused", bad_utf8_arguments_are_refused},
        {"the_host_clock_is_the_systems", the_host_clock_is_the_systems},
    };
    const int total = (int)(sizeof tests / sizeof tests[0]);
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        /* A failed test is counted and the remaining ones still run. */
        if (tests[i].run() != 0) {
            fprintf(stderr, "c api: %s failed\n", tests[i].name);
            ++failed;
        }
    }
    printf("c api: %d passed, %d failed\n", total - failed, failed);
    return failed == 0 ? 0 : 1;
}
