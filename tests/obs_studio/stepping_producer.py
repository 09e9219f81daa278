# SPDX-License-Identifier: GPL-2.0-or-later
# A producer whose clock steps back, for the clock step case: creates the channel NAME with the
# Python producer, says "ready", waits for a line on its input, then writes a 440 Hz tone in
# 10 ms blocks in real time for SECONDS, each stamped with the host's clock at its first sample,
# STEP_MS added from STEP_AT seconds on. Says "stepped" when it steps, and closes the channel.
import math
import struct
import sys
import time

sys.path.insert(0, sys.argv[1])
from audio_shm_producer import Producer, host_clock_ms  # noqa: E402

name, seconds, step_at, step_ms = sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
producer = Producer(name)
print("ready", flush=True)
sys.stdin.readline()
frames, rate = 480, 48000
first_ms = host_clock_ms()
start = time.monotonic()
for k in range(int(seconds * 100)):
    time.sleep(max(0.0, start + k / 100 - time.monotonic()))
    samples = []
    for i in range(frames):
        v = int(16384 * math.sin(2 * math.pi * 440 * (k * frames + i) / rate))
        samples += [v, v]
    stepped = k >= step_at * 100
    if k == int(step_at * 100):
        print("stepped", flush=True)
    stamp = first_ms + 10 * k + (step_ms if stepped else 0)
    while not producer.write(struct.pack("<%dh" % (2 * frames), *samples), timestamp_ms=stamp,
                             sample_rate=rate, channels=2):
        time.sleep(0.001)
producer.close()
