#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""tone_producer.c in Python, with the audio_shm_producer module (Linux):

    tone_producer.py [--name NAME] [--tone HZ] [--seconds S]

Plays a sine tone at -6 dBFS into the channel NAME in 10 ms blocks of 48 kHz stereo s16, each
stamped with the time of its first sample on the host's clock and written when it is due (block
k at start + k x 10 ms); a full ring drops the block. S 0 plays until Ctrl-C, which closes the
channel at once. Exit codes: 0 done (or stopped), 1 the system refused the channel, 2 bad
arguments, 3 the name is in use.
"""

import argparse
import array
import math
import signal
import sys
import time

import audio_shm_producer as shm

RATE, CHANNELS, BLOCK_FRAMES, BLOCK_NS = 48000, 2, 480, 10_000_000

stop_requested = False


def on_stop(signo, frame):
    global stop_requested
    stop_requested = True


def sleep_until(deadline_ns):
    while not stop_requested:
        left = deadline_ns - time.monotonic_ns()
        if left <= 0:
            return
        time.sleep(left / 1e9)


def tone_block(hz, phase):
    """One block of the tone and the phase the next one starts at."""
    step = 2 * math.pi * hz / RATE
    samples = []
    for _ in range(BLOCK_FRAMES):
        samples.extend([round(0.5 * 32767 * math.sin(phase))] * CHANNELS)
        phase = math.fmod(phase + step, 2 * math.pi)
    return array.array("h", samples), phase


def finish_stream(producer, block_info, due_ns):
    """A block of silence lets the reader take the last real block; up to a second for that."""
    give_up = time.monotonic_ns() + 1_000_000_000
    written = False
    while not stop_requested and time.monotonic_ns() < give_up:
        if not written:
            silence = bytes(BLOCK_FRAMES * CHANNELS * 2)
            written = producer.write(silence, timestamp_ms=due_ns // 1_000_000, **block_info)
        if written and producer.unread() <= 1:
            return
        time.sleep(0.002)


def main():
    parser = argparse.ArgumentParser(description="Plays a tone into an audio_render channel.")
    parser.add_argument("--name", default="tone_producer")
    parser.add_argument("--tone", type=float, default=440.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    o = parser.parse_args()  # exits 2 on bad arguments
    if not 0 < o.tone < RATE / 2 or not 0 <= o.seconds <= 1e6:
        parser.error("--tone must lie between 0 and 24000 Hz, --seconds between 0 and 1e6")
    try:
        producer = shm.Producer(o.name, max_block_bytes=BLOCK_FRAMES * CHANNELS * 2)
    except shm.NameInUseError:
        print("tone_producer: a channel '%s' or its lock exists already" % o.name,
              file=sys.stderr)
        return 3
    except ValueError as e:
        print("tone_producer: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:
        print("tone_producer: cannot create the channel '%s': %s" % (o.name, e), file=sys.stderr)
        return 1
    signal.signal(signal.SIGINT, on_stop)
    signal.signal(signal.SIGTERM, on_stop)
    print("tone_producer: playing %.1f Hz into channel '%s'" % (o.tone, o.name), file=sys.stderr)

    block_info = dict(sample_rate=RATE, channels=CHANNELS, audio_format=shm.FORMAT_S16)
    blocks = int(o.seconds * 100 + 0.5)  # 0: until Ctrl-C
    start = time.monotonic_ns()  # CLOCK_MONOTONIC, the host's clock
    k = written = dropped = 0
    phase = 0.0
    with producer:
        while (blocks == 0 or k < blocks) and not stop_requested:
            due = start + k * BLOCK_NS  # when block k's first sample plays
            block, phase = tone_block(o.tone, phase)  # made ahead: the write goes out on time
            sleep_until(due)
            if stop_requested:
                break
            if producer.write(block, timestamp_ms=due // 1_000_000, **block_info):
                written += 1
            else:
                dropped += 1  # the reader is behind: this block is lost, the next is on time
            k += 1
        if not stop_requested:
            finish_stream(producer, block_info, start + k * BLOCK_NS)
    print(
        "tone_producer: '%s': %d written, %d dropped%s"
        % (o.name, written, dropped, ", stopped" if stop_requested else "")
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
