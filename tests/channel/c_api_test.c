/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The channel and producer headers used from C: a block written and read back. */
#include "audio_shm.h"
#include "audio_shm_producer.h"

#include <stdio.h>
#include <string.h>

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "failed: %s\n", #cond);                                                \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

static void name_of(audio_shm_char *out, const char *prefix, unsigned n) {
    char ascii[64];
    snprintf(ascii, sizeof ascii, "%s_%u", prefix, n);
    size_t i = 0;
    for (; ascii[i] != 0; ++i) {
        out[i] = (audio_shm_char)ascii[i];
    }
    out[i] = 0;
}

int main(void) {
    audio_shm_char map[64], lock[64];
    name_of(map, "ar_c_api_map", (unsigned)(size_t)&map % 100000u);
    name_of(lock, "ar_c_api_lock", (unsigned)(size_t)&map % 100000u);
    audio_shm_producer *p = NULL;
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
    uint32_t len = sizeof buffer;
    uint64_t stamp = 0;
    CHECK(audio_shm_read(h, buffer, &len, &stamp, NULL, NULL, NULL, NULL, NULL, NULL, NULL) ==
          AUDIO_SHM_OK);
    CHECK(len == 5 && memcmp(buffer, "hello", 5) == 0 && stamp == 42);
    CHECK(audio_shm_close(h) == 0);
    audio_shm_producer_close(p);
    puts("c api: 1 passed, 0 failed");
    return 0;
}
