/* SPDX-License-Identifier: MIT */
/* A producer in one file: a sine tone played into a channel that an "audio_render" source reads.
 *
 *   tone_producer [--name NAME] [--tone HZ] [--seconds S]
 *
 * Creates the channel NAME (default "tone_producer") and its lock NAME_lock, then writes 10 ms
 * blocks of 48 kHz stereo 16-bit audio at -6 dBFS for S seconds (default 10; 0 plays until
 * Ctrl-C). Each block is stamped with the time of its first sample, in ms on the host's clock,
 * and written when it is due: block k at start + k x 10 ms, an absolute deadline, so the stream
 * does not drift however late one wake-up comes. When the ring is full (no reader yet, or a slow
 * one) the block is dropped: a live producer never waits for its reader. A block becomes readable
 * once the next one is written, so the stream ends with one block of silence; then the channel
 * is closed. Ctrl-C closes it at once.
 *
 * Exit codes: 0 done (or stopped), 1 the system refused the channel or a write, 2 bad arguments,
 * 3 the name is in use.
 */
#define _POSIX_C_SOURCE 200809L

#include "audio_shm_producer.h"

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#else
#include <time.h>
#endif

#define RATE 48000
#define CHANNELS 2
#define BLOCK_FRAMES (RATE / 100)
#define BLOCK_NS 10000000u

static volatile sig_atomic_t stop_requested = 0;

/* The host's clock in ns: libobs stamps its audio on CLOCK_MONOTONIC on Linux and on the
 * performance counter on Windows, and the library reads the same. Stamps on another clock land
 * outside the host's mix. */
static uint64_t now_ns(void) {
    return audio_shm_producer_host_clock_ns();
}

/* Sleeps until `deadline` on now_ns's clock, or less once a stop is requested. */
static void sleep_until(uint64_t deadline) {
#ifdef _WIN32
    /* Sleep() waits in whole timer ticks (often 15.6 ms); a high-resolution timer does not. */
    static HANDLE timer = NULL;
    if (timer == NULL) {
        timer = CreateWaitableTimerExW(NULL, NULL, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS);
    }
    if (timer == NULL) {
        timer = CreateWaitableTimerW(NULL, TRUE, NULL);
    }
    const uint64_t now = now_ns();
    if (deadline <= now) {
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -(LONGLONG)((deadline - now) / 100); /* relative, in 100 ns units */
    if (timer != NULL && SetWaitableTimer(timer, &due, 0, NULL, NULL, FALSE)) {
        WaitForSingleObject(timer, INFINITE);
    } else {
        Sleep((DWORD)((deadline - now) / 1000000u));
    }
#else
    const struct timespec when = {(time_t)(deadline / 1000000000u), (long)(deadline % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, NULL) == EINTR &&
           !stop_requested) {
    }
#endif
}

#ifdef _WIN32
static BOOL WINAPI on_console_event(DWORD event) {
    (void)event;
    stop_requested = 1;
    return TRUE;
}
#else
static void on_signal(int signo) {
    (void)signo;
    stop_requested = 1;
}
#endif

/* Ctrl-C (and SIGTERM on Linux) ask the main loop to stop; it closes the channel. */
static void handle_stop_requests(void) {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal; /* no SA_RESTART: a sleep ends early */
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
#endif
}

struct options {
    const char *name;
    double hz;
    double seconds;
};

static int parse(int argc, char **argv, struct options *o) {
    o->name = "tone_producer";
    o->hz = 440;
    o->seconds = 10;
    for (int i = 1; i < argc; i += 2) {
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        char *end = NULL;
        if (value == NULL) {
            return 0;
        } else if (strcmp(argv[i], "--name") == 0) {
            o->name = value;
        } else if (strcmp(argv[i], "--tone") == 0) {
            o->hz = strtod(value, &end);
        } else if (strcmp(argv[i], "--seconds") == 0) {
            o->seconds = strtod(value, &end);
        } else {
            return 0;
        }
        if (end != NULL && (end == value || *end != '\0')) {
            return 0;
        }
    }
    return o->hz > 0 && o->hz < RATE / 2 && o->seconds >= 0 && o->seconds <= 1e6;
}

/* One block of the tone, its phase carried over from the block before. */
static void fill_tone(int16_t *block, double hz, double *phase) {
    const double two_pi = 6.283185307179586;
    for (int frame = 0; frame < BLOCK_FRAMES; ++frame) {
        const int16_t sample = (int16_t)lrint(0.5 * 32767.0 * sin(*phase)); /* -6 dBFS peak */
        for (int ch = 0; ch < CHANNELS; ++ch) {
            block[frame * CHANNELS + ch] = sample;
        }
        *phase = fmod(*phase + two_pi * hz / RATE, two_pi);
    }
}

/* Ends the stream: a block of silence lets the reader take the last real block; gives the
 * reader up to a second to do so. */
static void finish_stream(audio_shm_producer *producer, audio_shm_block_info *info, uint64_t due) {
    static const int16_t silence[BLOCK_FRAMES * CHANNELS];
    const uint64_t give_up = now_ns() + 1000000000u;
    int written = 0;
    info->timestamp_ms = due / 1000000u;
    while (!stop_requested && now_ns() < give_up) {
        if (!written) {
            written = audio_shm_producer_write(producer, silence, sizeof silence, info) ==
                      AUDIO_SHM_PRODUCER_OK;
        }
        if (written && audio_shm_producer_unread(producer) <= 1) {
            return;
        }
        sleep_until(now_ns() + 2000000u);
    }
}

int main(int argc, char **argv) {
    struct options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr, "usage: tone_producer [--name NAME] [--tone HZ] [--seconds S]\n");
        return 2;
    }

    /* Every slot holds one 10 ms block; the channel and its lock NAME_lock are created
     * exclusively. The name is UTF-8 (on Windows, argv is in the process's code page: ASCII
     * names are the same in both). */
    int16_t block[BLOCK_FRAMES * CHANNELS];
    audio_shm_producer *producer = NULL;
    int rc = audio_shm_producer_create_utf8(o.name, NULL, sizeof block, &producer);
    if (rc == AUDIO_SHM_PRODUCER_NAME_IN_USE) {
        fprintf(stderr, "tone_producer: a channel '%s' or its lock exists already\n", o.name);
        return 3;
    } else if (rc == AUDIO_SHM_PRODUCER_ERR_ARGS) {
        fprintf(stderr, "tone_producer: '%s' cannot name a channel\n", o.name);
        return 2;
    } else if (rc != AUDIO_SHM_PRODUCER_OK) {
        fprintf(stderr, "tone_producer: cannot create the channel '%s' (error %d)\n", o.name, rc);
        return 1;
    }
    handle_stop_requests();
    fprintf(stderr, "tone_producer: playing %.1f Hz into channel '%s'\n", o.hz, o.name);

    audio_shm_block_info info;
    memset(&info, 0, sizeof info);
    info.sample_rate = RATE;
    info.channels = CHANNELS;
    info.bits_per_sample = 16;
    info.audio_format = 2; /* libobs's AUDIO_FORMAT_16BIT: signed 16-bit, interleaved */

    const uint64_t blocks = (uint64_t)(o.seconds * 100 + 0.5); /* 0: until Ctrl-C */
    const uint64_t start = now_ns();
    uint64_t k = 0, written = 0, dropped = 0;
    int failed = 0;
    double phase = 0;
    for (; (blocks == 0 || k < blocks) && !stop_requested; ++k) {
        const uint64_t due = start + k * BLOCK_NS; /* when block k's first sample plays */
        sleep_until(due);
        if (stop_requested) {
            break;
        }
        fill_tone(block, o.hz, &phase);
        info.timestamp_ms = due / 1000000u;
        rc = audio_shm_producer_write(producer, block, sizeof block, &info);
        if (rc == AUDIO_SHM_PRODUCER_OK) {
            ++written;
        } else if (rc == AUDIO_SHM_PRODUCER_RING_FULL) {
            ++dropped; /* the reader is behind: this block is lost, the next one is on time */
        } else {
            fprintf(stderr, "tone_producer: write failed (error %d)\n", rc);
            failed = 1;
            break;
        }
    }
    if (!stop_requested && !failed) {
        finish_stream(producer, &info, start + k * BLOCK_NS);
    }
    audio_shm_producer_close(producer); /* state 3: the reader sees the end; names removed */
    printf("tone_producer: '%s': %llu written, %llu dropped%s\n", o.name,
           (unsigned long long)written, (unsigned long long)dropped,
           stop_requested ? ", stopped" : "");
    return failed;
}
