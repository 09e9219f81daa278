# SPDX-License-Identifier: GPL-2.0-or-later
# A careless producer for the status flood case: creates the channel NAME with the Python
# producer, says "ready", waits for a line on its input, and then, for SECONDS, moves its write index between 7 (out of range)
# and the read index (an empty ring) every millisecond, never writing a block, and signals its
# wake after each move as after a block, so that the source looks at every one. Ends by removing
# the channel.
import struct
import sys
import time

sys.path.insert(0, sys.argv[1])
from audio_shm_producer import Producer  # noqa: E402

name, seconds = sys.argv[2], float(sys.argv[3])
producer = Producer(name)
view = producer._map
print("ready", flush=True)
sys.stdin.readline()
read_index = struct.unpack_from("<I", view, 4)[0]
start = time.monotonic()
k = 0
while time.monotonic() - start < seconds:
    k += 1
    struct.pack_into("<I", view, 0, 7 if k % 2 else read_index)
    if producer._wake is not None:
        producer._wake.signal()
    time.sleep(max(0.0, start + k / 1000 - time.monotonic()))
struct.pack_into("<I", view, 0, read_index)
producer.close()
