#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The landing bench's PulseAudio feeder: the producer's signal (a quiet 1 kHz tone in the left
channel, a one-sample click on it every 500 ms) played into a PulseAudio sink through libpulse's
simple API, float stereo at 48 kHz in 5 ms writes with a 20 ms target buffer.

When a sample plays is what PulseAudio says of its own stream: after each write, the time now plus
the stream's latency (pa_simple_get_latency: until the last sample written plays) less the
duration of everything written gives the time the stream's first sample played. The sink runs on
the same monotonic clock, so that time is the same after every write but for the latency report's
own error; its median is the stream's start, and each click plays at start + its index / rate.

    landing_pulse_feeder.py SERVER SINK SECONDS
prints "ready" once the stream is open, plays for SECONDS, then one JSON line: the stream's start
(ns on CLOCK_MONOTONIC, libobs's clock), the spread of the estimates, the clicks' period and first
index.
"""
import ctypes
import json
import math
import struct
import sys
import time

RATE = 48000
CHUNK = 240  # 5 ms
CLICK_EVERY = RATE // 2
FIRST_CLICK = RATE // 4
TONE = 0.1
CLICK = 0.8


class SampleFormat(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


PA_STREAM_PLAYBACK = 1
PA_SAMPLE_FLOAT32LE = 5


def main():
    server, sink, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    pa = ctypes.CDLL("libpulse-simple.so.0")
    pa.pa_simple_new.restype = ctypes.c_void_p
    pa.pa_simple_get_latency.restype = ctypes.c_uint64
    pa.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_free.argtypes = [ctypes.c_void_p]
    sample_format = SampleFormat(PA_SAMPLE_FLOAT32LE, RATE, 2)
    frame_bytes = 8
    none = 0xFFFFFFFF
    attr = BufferAttr(none, 20 * RATE // 1000 * frame_bytes, none, CHUNK * frame_bytes, none)
    error = ctypes.c_int(0)
    stream = pa.pa_simple_new(server.encode(), b"landing bench", PA_STREAM_PLAYBACK, sink.encode(),
                              b"clicks", ctypes.byref(sample_format), None, ctypes.byref(attr), ctypes.byref(error))
    if not stream:
        print(f"landing_pulse_feeder: no stream on {server} ({sink}): error {error.value}", file=sys.stderr)
        return 1
    print("ready", flush=True)
    written = 0
    starts = []
    total = int(seconds * RATE)
    while written < total:
        samples = []
        for i in range(written, written + CHUNK):
            click = i >= FIRST_CLICK and (i - FIRST_CLICK) % CLICK_EVERY == 0
            samples += [CLICK if click else TONE * math.sin(2 * math.pi * 1000 * i / RATE), 0.0]
        data = struct.pack(f"<{len(samples)}f", *samples)
        if pa.pa_simple_write(stream, data, len(data), ctypes.byref(error)) < 0:
            print(f"landing_pulse_feeder: write failed: error {error.value}", file=sys.stderr)
            return 1
        written += CHUNK
        latency_us = pa.pa_simple_get_latency(stream, ctypes.byref(error))
        now_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        # Past the first 200 ms, once the stream plays and its buffer is full.
        if written > RATE // 5:
            starts.append(now_ns + latency_us * 1000 - written * 1_000_000_000 // RATE)
    pa.pa_simple_free(stream)
    starts.sort()
    n = len(starts)
    print(json.dumps({
        "start_ns": starts[n // 2],
        "spread_ns": [starts[n // 20], starts[n - 1 - n // 20]],
        "estimates": n,
        "click_every": CLICK_EVERY,
        "first_click": FIRST_CLICK,
        "rate": RATE,
    }), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
