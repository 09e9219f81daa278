# SPDX-License-Identifier: MIT
"""The Python producer's rules, on real POSIX shared memory and a real flock: exclusive names,
ring full instead of overwrite, the lock around every update, close with state 3. What it
writes is read by the real reader in the SDK tests (the module in libobs, the channel library)."""

import fcntl
import itertools
import mmap
import os
import struct
import subprocess
import sys
import threading
import time
import unittest

import audio_shm_producer as shm

_count = itertools.count()


def unique(what):
    return "ar_pytest_%s_%d_%d" % (what, os.getpid(), next(_count))


def word(view, offset):
    return struct.unpack_from("<I", view, offset)[0]


def remove_names(name, lock_name=None):
    for n in (name, lock_name or name + "_lock", name + ".wake"):
        try:
            os.unlink("/dev/shm/" + n)
        except FileNotFoundError:
            pass


def left_channel(name, max_block_bytes=64):
    """A channel a producer marked closed and left, objects kept, its process ended; a view of
    its mapping."""
    pid = os.fork()
    if pid == 0:
        try:
            p = shm.Producer(name, max_block_bytes=max_block_bytes)
            p.write(b"\1" * 8, timestamp_ms=1, sample_rate=48000, channels=2)
            struct.pack_into("<I", p._map, 8, shm.STATE_CLOSED)
        finally:
            os._exit(0)
    os.waitpid(pid, 0)
    fd = os.open("/dev/shm/" + name, os.O_RDWR)
    try:
        return mmap.mmap(fd, 0)
    finally:
        os.close(fd)


def lock_spec(kind, byte):
    return struct.pack("hhqqi4x", kind, os.SEEK_SET, byte, 1, 0)


def mark_held(fd, byte):
    """Whether another open of the object of `fd` holds an OFD lock on `byte`."""
    got = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, lock_spec(fcntl.F_WRLCK, byte))
    return struct.unpack("hhqqi4x", got)[0] != fcntl.F_UNLCK


def wait_until(condition, limit_s=10):
    give_up = time.monotonic() + limit_s
    while not condition():
        if time.monotonic() > give_up:
            return False
        time.sleep(0.001)
    return True


class Channel(unittest.TestCase):
    """A producer on fresh names, and the reader's view of its mapping."""

    def setUp(self):
        self.name = unique("ch")
        self.producer = shm.Producer(self.name, max_block_bytes=64)
        self.addCleanup(self.producer.close)
        fd = os.open("/dev/shm/" + self.name, os.O_RDWR)
        self.addCleanup(os.close, fd)
        self.view = mmap.mmap(fd, 0)
        self.addCleanup(self.view.close)

    def write(self, data=b"\1" * 8, **values):
        return self.producer.write(data, timestamp_ms=values.pop("timestamp_ms", 0),
                                   sample_rate=48000, channels=2, **values)

    def take(self, count=1):
        """What a reader does: move read_index on."""
        r = word(self.view, 4)
        struct.pack_into("<I", self.view, 4, (r + count) % 5)


class Creation(unittest.TestCase):
    def test_a_channel_is_never_seen_half_made(self):
        """A reader that finds the name finds the whole header: sized, lock name written."""
        name = unique("race")
        path = "/dev/shm/" + name
        half_made = []
        stop = threading.Event()

        def look():
            while not stop.is_set():
                try:
                    with open(path, "rb") as f:
                        head = f.read(shm.LOCK_NAME_OFFSET + 2)
                except FileNotFoundError:
                    continue
                if len(head) < shm.LOCK_NAME_OFFSET + 2 or head[shm.LOCK_NAME_OFFSET] == 0:
                    half_made.append(len(head))

        reader = threading.Thread(target=look)
        reader.start()
        try:
            for _ in range(300):
                shm.Producer(name, max_block_bytes=64).close()
        finally:
            stop.set()
            reader.join()
        self.assertEqual(half_made, [])
        self.assertFalse([n for n in os.listdir("/dev/shm") if n.startswith(".audio_shm_py_%d_"
                                                                            % os.getpid())])


class TakingBack(unittest.TestCase):
    """reuse=True: a channel closed, or left by a producer that ended, is taken back in place;
    a live one, one naming another lock or one too small is not."""

    def test_a_killed_producers_channel_is_taken_back_and_a_reader_on_it_hears_the_new_stream(self):
        name = unique("orphan")
        ready_r, ready_w = os.pipe()
        pid = os.fork()
        if pid == 0:  # the first producer: creates, writes, waits to be killed
            os.close(ready_r)
            first = shm.Producer(name, max_block_bytes=64)
            first.write(b"\1" * 8, timestamp_ms=1, sample_rate=48000, channels=2)
            os.write(ready_w, b"r")
            time.sleep(60)
            os._exit(0)
        os.close(ready_w)
        self.addCleanup(self._reap, pid)
        self.assertEqual(os.read(ready_r, 1), b"r")
        os.close(ready_r)
        fd = os.open("/dev/shm/" + name, os.O_RDWR)
        reader_view = mmap.mmap(fd, 0)  # a reader that still maps the old objects
        os.close(fd)
        self.addCleanup(reader_view.close)
        creator = struct.unpack_from("<Q", reader_view, 192)[0]
        self.assertEqual(creator >> 56, 0xA5)
        self.assertEqual(creator & 0xFFFFFFFF, pid, "the creator recorded")
        with self.assertRaises(shm.NameInUseError):
            shm.Producer(name, max_block_bytes=64, reuse=True)  # alive: never taken
        self._reap(pid)
        with self.assertRaises(shm.NameInUseError):
            shm.Producer(name, max_block_bytes=64)  # without reuse: refused, orphaned or not
        with shm.Producer(name, max_block_bytes=64, reuse=True) as second:
            self.assertEqual(second.origin, shm.REUSED_ORPHANED)
            self.assertEqual(word(reader_view, 0), 0, "the ring starts afresh")
            self.assertEqual(word(reader_view, 8), 0)
            second.write(b"\2" * 8, timestamp_ms=2, sample_rate=48000, channels=2)
            self.assertEqual(word(reader_view, 0), 1, "the old reader sees the new stream")
            self.assertEqual(struct.unpack_from("<Q", reader_view, 192)[0] & 0xFFFFFFFF,
                             os.getpid())

    @staticmethod
    def _reap(pid):
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except (ChildProcessError, ProcessLookupError):
            pass  # reaped already

    def test_a_lock_that_is_no_producers_mark_keeps_no_channel_alive(self):
        """Only an OFD write lock on exactly byte 0 is a producer's mark: a dead producer's
        channel under any other lock over byte 0 is taken back, and its taker keeps it from a
        second one even once the lock has gone."""
        def flock_of(kind, start, length):
            return struct.pack("hhqqi4x", kind, os.SEEK_SET, start, length, 0)
        locks = [("read OFD byte 0", os.O_RDONLY, fcntl.F_OFD_SETLK, flock_of(fcntl.F_RDLCK, 0, 1)),
                 ("read OFD whole", os.O_RDONLY, fcntl.F_OFD_SETLK, flock_of(fcntl.F_RDLCK, 0, 0)),
                 ("write OFD whole", os.O_RDWR, fcntl.F_OFD_SETLK, flock_of(fcntl.F_WRLCK, 0, 0))]
        for label, mode, command, lock in locks:
            with self.subTest(label):
                name = unique("foreign")
                self.addCleanup(remove_names, name)
                ready_r, ready_w = os.pipe()
                pid = os.fork()
                if pid == 0:
                    os.close(ready_r)
                    shm.Producer(name, max_block_bytes=64)
                    os.write(ready_w, b"r")
                    time.sleep(60)
                    os._exit(0)
                os.close(ready_w)
                self.assertEqual(os.read(ready_r, 1), b"r")
                os.close(ready_r)
                self._reap(pid)
                fd = os.open("/dev/shm/" + name, mode)
                self.addCleanup(os.close, fd)
                fcntl.fcntl(fd, command, lock)
                with shm.Producer(name, max_block_bytes=64, reuse=True) as taker:
                    self.assertEqual(taker.origin, shm.REUSED_ORPHANED)
                    with self.assertRaises(shm.NameInUseError):
                        shm.Producer(name, max_block_bytes=64, reuse=True)
                    fcntl.fcntl(fd, command, flock_of(fcntl.F_UNLCK, 0, 0))
                    with self.assertRaises(shm.NameInUseError):
                        shm.Producer(name, max_block_bytes=64, reuse=True)

    def test_a_closed_channel_is_taken_back_unless_it_names_another_lock_or_is_too_small(self):
        name = unique("closed")
        self.addCleanup(remove_names, name)
        view = left_channel(name)  # closed, its objects kept, its producer gone
        self.addCleanup(view.close)
        with self.assertRaises(shm.NameInUseError):
            shm.Producer(name, lock_name=name + "_other", max_block_bytes=64, reuse=True)
        with self.assertRaises(shm.NameInUseError):
            shm.Producer(name, max_block_bytes=4096, reuse=True)
        self.assertEqual(word(view, 8), shm.STATE_CLOSED, "left untouched")
        with shm.Producer(name, max_block_bytes=64, reuse=True) as taken:
            self.assertEqual(taken.origin, shm.REUSED_CLOSED)
            self.assertEqual(word(view, 8), 0, "open again")

    def test_a_channel_marked_closed_is_taken_only_once_its_producer_lets_go(self):
        name = unique("closing")
        live = shm.Producer(name, max_block_bytes=64)
        struct.pack_into("<I", live._map, 8, shm.STATE_CLOSED)
        with self.assertRaises(shm.NameInUseError):
            shm.Producer(name, max_block_bytes=64, reuse=True)  # still held by a running producer
        live.close()
        with shm.Producer(name, max_block_bytes=64, reuse=True) as p:
            self.assertEqual(p.origin, shm.CREATED, "its close removed the names")

    def test_a_producer_whose_creator_forked_and_ended_keeps_its_channel(self):
        name = unique("forked")
        self.addCleanup(remove_names, name)
        ready_r, ready_w = os.pipe()
        quit_r, quit_w = os.pipe()
        creator = os.fork()
        if creator == 0:  # creates, forks a writer, and ends
            os.close(ready_r)
            os.close(quit_w)
            p = shm.Producer(name, max_block_bytes=64)
            if os.fork() == 0:
                p.write(b"\1" * 8, timestamp_ms=1, sample_rate=48000, channels=2)
                os.write(ready_w, b"r")
                os.read(quit_r, 1)
                os._exit(0)
            os._exit(0)
        os.close(ready_w)
        os.close(quit_r)
        self.assertEqual(os.waitpid(creator, 0)[1], 0)
        self.assertEqual(os.read(ready_r, 1), b"r")
        os.close(ready_r)
        with self.assertRaises(shm.NameInUseError):
            shm.Producer(name, max_block_bytes=64, reuse=True)  # its writer lives on
        writer_gone = os.open("/dev/shm/" + name, os.O_RDONLY)  # to see the writer let go
        self.addCleanup(os.close, writer_gone)
        os.close(quit_w)
        self.assertTrue(wait_until(lambda: not mark_held(writer_gone, 0)))
        with shm.Producer(name, max_block_bytes=64, reuse=True) as p:
            self.assertEqual(p.origin, shm.REUSED_ORPHANED)

    def test_a_producer_in_another_pid_namespace_keeps_its_channel(self):
        name = unique("pidns")
        self.addCleanup(remove_names, name)
        command = ["unshare", "--pid", "--fork"]
        if os.geteuid() != 0:
            command += ["--user", "--map-root-user"]
        script = ("import os, sys, audio_shm_producer as shm\n"
                  "assert os.getpid() == 1, os.getpid()\n"
                  "p = shm.Producer(sys.argv[1], max_block_bytes=64)\n"
                  "p.write(b'x' * 8, timestamp_ms=1, sample_rate=48000, channels=2)\n"
                  "print('ready', flush=True)\n"
                  "sys.stdin.read()\n")
        child = subprocess.Popen(command + [sys.executable, "-c", script, name],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
        self.addCleanup(child.wait, 30)
        self.assertEqual(child.stdout.readline(), b"ready\n", "the producer in its own PID "
                         "namespace did not start")
        # Its creator record says process 1, which here is another process.
        with self.assertRaises(shm.NameInUseError):
            shm.Producer(name, max_block_bytes=64, reuse=True)
        child.stdin.close()
        self.assertEqual(child.wait(30), 0)
        child.stdout.close()
        with shm.Producer(name, max_block_bytes=64, reuse=True) as p:
            self.assertEqual(p.origin, shm.REUSED_ORPHANED)


# The cases the C library's test runs too: objects planted under a channel's names.
_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests",
                      "channel", "foreign_objects.cases")
_OTHER_USER = 65534  # nobody


def read_cases():
    with open(_CASES) as f:
        rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
    return [row for row in rows if len(row) == 4]


def plant_closed_channel(name, lock_name, max_block_bytes=64):
    """A closed channel's objects written as plain files, as any process can."""
    lock_units = lock_name.encode("utf-16-le")
    header = bytearray(shm.mapping_size(max_block_bytes, len(lock_units) // 2))
    struct.pack_into("<I", header, 8, shm.STATE_CLOSED)
    header[280:280 + len(lock_units)] = lock_units
    for path, data in (("/dev/shm/" + name, header), ("/dev/shm/" + lock_name, b"")):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, data)
        os.close(fd)


def plant(path, planted):
    if planted.startswith("other_user"):
        os.chown(path, _OTHER_USER, _OTHER_USER)
        if planted == "other_user_0666":
            os.chmod(path, 0o666)
    elif planted.startswith("mode_"):
        os.chmod(path, int(planted[5:], 8))
    elif planted in ("fifo", "directory"):
        os.unlink(path)
        os.mkfifo(path, 0o600) if planted == "fifo" else os.mkdir(path, 0o700)
    elif planted == "symlink":
        os.rename(path, path + "_target")
        os.symlink(path + "_target", path)
    else:
        raise AssertionError("unknown plant " + planted)


def remove_planted(path):
    for p in (path + "_target", path):
        try:
            os.rmdir(p) if os.path.isdir(p) and not os.path.islink(p) else os.unlink(p)
        except FileNotFoundError:
            pass


class ForeignObjects(unittest.TestCase):
    def test_only_this_users_own_shared_memory_objects_are_taken_back(self):
        cases = read_cases()
        self.assertGreaterEqual(len(cases), 10, "cannot read " + _CASES)
        for what, obj, planted, expected in cases:
            with self.subTest(case=what):
                name = unique("foreign")
                lock_name = name + "_lock"
                paths = {"mapping": ["/dev/shm/" + name], "lock": ["/dev/shm/" + lock_name],
                         "both": ["/dev/shm/" + name, "/dev/shm/" + lock_name], "-": []}[obj]
                plant_closed_channel(name, lock_name)
                self.addCleanup(remove_planted, "/dev/shm/" + name)
                self.addCleanup(remove_planted, "/dev/shm/" + lock_name)
                for path in paths:
                    plant(path, planted)
                if expected == "taken":
                    with shm.Producer(name, max_block_bytes=64, reuse=True) as p:
                        self.assertEqual(p.origin, shm.REUSED_CLOSED)
                    continue
                with self.assertRaises(shm.NameInUseError):
                    shm.Producer(name, max_block_bytes=64, reuse=True)
                if obj == "lock" or planted not in ("fifo", "directory"):
                    real = "/dev/shm/" + name
                    real += "_target" if os.path.islink(real) else ""
                    with open(real, "rb") as f:
                        self.assertEqual(word(f.read(12), 8), shm.STATE_CLOSED, "untouched")


class CloseRace(unittest.TestCase):
    TRIES = 2000

    def test_no_producer_holds_a_nameless_or_shared_channel(self):
        """Two producer processes looping Producer(reuse=True) and close on one name: none may
        hold a channel whose name is gone or leads to the other's objects, nor both one."""
        name = unique("close_race")
        self.addCleanup(remove_names, name)
        held = mmap.mmap(-1, 16)  # the object each process holds now, shared: 0 for none
        counts = mmap.mmap(-1, 24)  # opened, nameless, doubly owned, per process
        children = []
        for me in range(2):
            pid = os.fork()
            if pid == 0:
                try:
                    self._loop(name, me, held, counts)
                finally:
                    os._exit(0)
            children.append(pid)
        for pid in children:
            os.waitpid(pid, 0)
        opened, nameless, doubly = (sum(struct.unpack_from("<3I", counts, 12 * i)[k]
                                        for i in range(2)) for k in range(3))
        print("\nclose race (Python): %d opens of %d tries, %d nameless, %d doubly owned"
              % (opened, 2 * self.TRIES, nameless, doubly))
        self.assertGreater(opened, 0)
        self.assertEqual((nameless, doubly), (0, 0))

    def _loop(self, name, me, held, counts):
        opened = nameless = doubly = 0
        for _ in range(self.TRIES):
            try:
                p = shm.Producer(name, max_block_bytes=64, reuse=True)
            except (shm.NameInUseError, shm.LockBusyError):
                continue
            opened += 1
            mine = os.fstat(p._map_fd).st_ino
            struct.pack_into("<Q", held, 8 * me, mine)
            for _ in range(2):
                try:
                    named = os.stat("/dev/shm/" + name).st_ino
                except FileNotFoundError:
                    named = 0
                theirs = struct.unpack_from("<Q", held, 8 * (1 - me))[0]
                if theirs == mine:
                    doubly += 1
                elif named == 0 or (named != mine and named != theirs):
                    nameless += 1
                elif named != mine:
                    doubly += 1
                p.write(b"\0" * 8, timestamp_ms=1, sample_rate=48000, channels=2)
            struct.pack_into("<Q", held, 8 * me, 0)
            p.close()
        struct.pack_into("<3I", counts, 12 * me, opened, nameless, doubly)


class Names(unittest.TestCase):
    def test_names_that_select_no_object_are_refused(self):
        for name in ["", "a/b", ".", "..", "x" * 256, "a\0b", "\udc80", None]:
            with self.subTest(name=name), self.assertRaises(ValueError):
                shm.Producer(name, lock_name="ok_lock_name")
        with self.assertRaises(ValueError):
            shm.Producer(unique("ok"), lock_name="bad/lock")

    def test_longest_name_and_non_ascii_names_are_taken(self):
        for name in ["é" * 127, unique("ü")]:
            with self.subTest(name=name), shm.Producer(name, lock_name=unique("l")) as p:
                self.assertTrue(os.path.exists("/dev/shm/" + name))
                self.assertFalse(p.closed)

    def test_a_name_in_use_is_reported_never_taken_over(self):
        name = unique("busy")
        with shm.Producer(name) as first:
            with self.assertRaises(shm.NameInUseError):
                shm.Producer(name, lock_name=unique("other_lock"))
            with self.assertRaises(shm.NameInUseError):
                shm.Producer(unique("other"), lock_name=name + "_lock")
            self.assertTrue(first.write(b"x", timestamp_ms=1, sample_rate=1, channels=1))
        # The failed attempts left nothing behind, and took nothing away.
        self.assertEqual([n for n in os.listdir("/dev/shm") if n.startswith(name)], [])

    def test_objects_are_for_the_same_user_only(self):
        with shm.Producer(unique("mode")) as p:
            for path in (p._path, p._lock_path):
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)


class Layout(Channel):
    def test_header_holds_the_lock_name_and_the_slot_areas(self):
        lock = (self.name + "_lock").encode("utf-16-le") + b"\0\0"
        self.assertEqual(self.view[280:280 + len(lock)], lock)
        offsets = struct.unpack_from("<5I", self.view, 12)
        self.assertEqual(offsets[0] % 16, 0)
        self.assertGreaterEqual(offsets[0], 280 + len(lock))
        self.assertEqual([b - a for a, b in zip(offsets, offsets[1:])], [self.producer.max_block] * 4)
        self.assertEqual(len(self.view), offsets[4] + self.producer.max_block)
        self.assertEqual(self.producer.max_block, 64)

    def test_a_block_fills_its_slot_then_moves_write_index(self):
        self.assertTrue(self.write(b"abc", timestamp_ms=2**40, audio_format=shm.FORMAT_FLOAT,
                                   extra_u32=7, extra_u64_a=2**63, extra_u64_b=5))
        self.assertEqual(word(self.view, 0), 1)
        off = word(self.view, 12)
        self.assertEqual(self.view[off:off + 3], b"abc")
        self.assertEqual([word(self.view, o) for o in (32, 52, 72, 92, 112, 132)],
                         [3, 48000, 2, 32, 7, shm.FORMAT_FLOAT])
        self.assertEqual(struct.unpack_from("<Q", self.view, 152)[0], 2**63)
        self.assertEqual(struct.unpack_from("<Q", self.view, 200)[0], 2**40)
        self.assertEqual(struct.unpack_from("<Q", self.view, 240)[0], 5)

    def test_bad_blocks_change_nothing(self):
        cases = [
            (shm.BlockTooLargeError, dict(data=b"x" * 65)),
            (ValueError, dict(sample_rate=-1)),
            (ValueError, dict(timestamp_ms=2**64)),
        ]
        before = bytes(self.view)
        for error, case in cases:
            with self.subTest(case=case), self.assertRaises(error):
                data = case.pop("data", b"x")
                self.producer.write(data, **{**dict(timestamp_ms=0, sample_rate=1, channels=1),
                                             **case})
        self.assertEqual(bytes(self.view), before)


class Ring(Channel):
    def test_a_full_ring_refuses_the_block_instead_of_overwriting(self):
        for seq in range(4):
            self.assertTrue(self.write(bytes([seq]) * 4, timestamp_ms=seq))
        self.assertEqual(self.producer.unread(), 4)
        before = bytes(self.view)
        self.assertFalse(self.write(b"\xff" * 4, timestamp_ms=99))
        self.assertEqual(bytes(self.view), before)

        self.take()  # the reader takes slot 0: slot 4 is free, and after it slot 0 again
        self.assertTrue(self.write(b"\4" * 4, timestamp_ms=4))
        self.assertFalse(self.write(b"\5" * 4, timestamp_ms=5))
        self.take()
        self.assertTrue(self.write(b"\5" * 4, timestamp_ms=5))
        self.assertEqual(word(self.view, 0), 1)  # wrapped
        self.assertEqual(struct.unpack_from("<Q", self.view, 200)[0], 5)

    def test_a_write_waits_for_the_channels_lock(self):
        other = os.open(self.producer._lock_path, os.O_RDONLY)  # a reader's descriptor
        self.addCleanup(os.close, other)
        fcntl.flock(other, fcntl.LOCK_EX)
        writer = threading.Thread(target=self.write)
        writer.start()
        writer.join(0.2)  # not a timing check: it must still wait, however long we give it
        self.assertTrue(writer.is_alive())
        self.assertEqual(word(self.view, 0), 0)
        fcntl.flock(other, fcntl.LOCK_UN)
        writer.join(30)
        self.assertFalse(writer.is_alive())
        self.assertEqual(word(self.view, 0), 1)


class LockWait(Channel):
    def test_a_lock_held_elsewhere_is_given_up_and_a_stop_check_ends_the_wait_at_once(self):
        other = os.open(self.producer._lock_path, os.O_RDONLY)
        self.addCleanup(os.close, other)
        fcntl.flock(other, fcntl.LOCK_EX)
        with self.assertRaises(shm.LockBusyError):
            self.write()  # after LOCK_WAIT_S
        asked = []
        self.producer.stop_check = lambda: asked.append(1) or True
        with self.assertRaises(shm.LockBusyError):
            self.write()
        self.assertEqual(len(asked), 1, "stopped at its first look")
        self.assertEqual(word(self.view, 0), 0, "nothing written")
        fcntl.flock(other, fcntl.LOCK_UN)
        self.assertTrue(self.write())


class ReaderPresence(Channel):
    def test_a_read_lock_on_the_readers_byte_is_no_reader(self):
        fd = os.open("/dev/shm/" + self.name, os.O_RDONLY)  # a stranger's would do as well
        self.addCleanup(os.close, fd)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock_spec(fcntl.F_RDLCK, 1))
        self.assertEqual(self.producer.reader(), shm.NO_READER)
        # A reader kept off the mapping's byte holds the channel's byte of the lock object: 16 +
        # the mapping's inode number. The same mark for another channel that shares the lock
        # object (another inode) is no reader of this one.
        own = 16 + os.fstat(fd).st_ino
        other_fd = os.open("/dev/shm/" + self.name + "_lock", os.O_RDWR)
        self.addCleanup(os.close, other_fd)
        fcntl.fcntl(other_fd, fcntl.F_OFD_SETLK, lock_spec(fcntl.F_WRLCK, own + 1))
        self.assertEqual(self.producer.reader(), shm.NO_READER)
        lock_fd = os.open("/dev/shm/" + self.name + "_lock", os.O_RDWR)
        self.addCleanup(os.close, lock_fd)
        fcntl.fcntl(lock_fd, fcntl.F_OFD_SETLK, lock_spec(fcntl.F_WRLCK, own))
        self.assertEqual(self.producer.reader(), shm.READER_IDLE)

    def test_no_reader_idle_consuming_and_no_reader_again(self):
        self.assertEqual(self.producer.reader(), shm.NO_READER)
        fd = os.open("/dev/shm/" + self.name, os.O_RDWR)  # a reader's own open of the mapping
        self.addCleanup(os.close, fd)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock_spec(fcntl.F_WRLCK, 1))
        self.assertEqual(self.producer.reader(), shm.READER_IDLE)
        self.write()
        self.write()
        self.take()
        self.assertEqual(self.producer.reader(), shm.READER_CONSUMING)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock_spec(fcntl.F_UNLCK, 1))
        self.assertEqual(self.producer.reader(), shm.NO_READER)


class Declaration(Channel):
    @staticmethod
    def declaration(fd):
        """The lock another open of the object finds on byte 2: (type, start, len, pid)."""
        got = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, lock_spec(fcntl.F_WRLCK, 2))
        kind, _, start, length, pid = struct.unpack("hhqqi4x", got)
        return kind, start, length, pid

    def test_the_producer_declares_on_exactly_byte_2_until_it_closes(self):
        fd = os.open("/dev/shm/" + self.name, os.O_RDWR)
        self.addCleanup(os.close, fd)
        self.assertEqual(self.declaration(fd), (fcntl.F_WRLCK, 2, 1, -1))
        self.producer.close()
        self.assertEqual(self.declaration(fd)[0], fcntl.F_UNLCK)

    def test_close_gives_a_present_reader_time_to_take_the_last_block(self):
        fd = os.open("/dev/shm/" + self.name, os.O_RDWR)  # a reader's own open of the mapping
        self.addCleanup(os.close, fd)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock_spec(fcntl.F_WRLCK, 1))
        self.assertTrue(self.write())
        taker = threading.Timer(0.01, self.take)
        taker.start()
        self.producer.close()
        taker.join()
        self.assertEqual(word(self.view, 4), word(self.view, 0))  # taken before the close
        self.assertEqual(word(self.view, 8), shm.STATE_CLOSED)

    def test_close_does_not_wait_without_a_reader(self):
        self.assertTrue(self.write())
        start = time.monotonic()
        self.producer.close()
        self.assertLess(time.monotonic() - start, shm.CLOSE_WAIT_S)


class Close(Channel):
    def test_close_marks_the_channel_closed_and_removes_both_names(self):
        self.assertTrue(self.write())
        self.producer.close()
        self.assertEqual(word(self.view, 8), shm.STATE_CLOSED)  # seen through a live mapping
        self.assertFalse(os.path.exists("/dev/shm/" + self.name))
        self.assertFalse(os.path.exists("/dev/shm/" + self.name + "_lock"))
        self.assertTrue(self.producer.closed)
        self.producer.close()  # twice: nothing
        with self.assertRaises(ValueError):
            self.write()
        # The name is free again.
        shm.Producer(self.name).close()


if __name__ == "__main__":
    unittest.main()
