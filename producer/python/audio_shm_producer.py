# SPDX-License-Identifier: MIT
"""The writer side of an audio_render channel, in Python's standard library (Linux).

A producer creates the channel and its lock, writes blocks of PCM audio into the channel's
five-slot ring and finally closes it; an "audio_render" source in the host plays what it writes.
The rules are those of the project's C library:

- both names are created exclusively, mode 0600: a name in use raises NameInUseError, it is
  never taken over; the channel's name appears only once its mapping is sized and its header
  written, so a reader never finds it half made;
- a full ring (four blocks written and not yet read) makes write() return False: nothing is
  overwritten;
- every update of the ring is made holding the channel's lock (flock on the lock object), and
  every wait for it ends: LockBusyError after LOCK_WAIT_S, or at once when the producer's
  stop_check() says so;
- close() marks the channel closed (state 3) under the lock and removes both names where they
  still lead to its own objects;
- a producer holds a kernel mark on its mapping for as long as any of its processes holds the
  channel (an open-file-description lock on byte 0: shared with forked children, released with
  the process, the same in every PID namespace);
- Producer(..., reuse=True) takes back a channel of the same names that is closed or whose
  producer has ended (no process holds its mark; it records its creator in the header's
  reserved word, as the C library does), restarting its ring in the same objects. A live
  producer's channel is never taken, nor objects that are not this user's own shared-memory
  objects or that other users may write (ForeignObjectError);
- reader() tells whether a reader holds the channel and takes its blocks.

On Linux a channel NAME is the POSIX shared-memory object "/NAME" (the file /dev/shm/NAME) and
its lock LOCK the object "/LOCK". Windows (a named file mapping and a named mutex) is not
covered here.

    with Producer("my_audio", max_block_bytes=1920) as producer:
        producer.write(samples, timestamp_ms=host_clock_ms(), sample_rate=48000, channels=2)

Stamp each block with the time of its first sample on the host's clock (host_clock_ms()).
The producer declares that write() fills each block and its slot before it moves write_index
(an open-file-description write lock on byte 2 of the mapping): an "audio_render" source reads
each block as soon as it is written, and close() gives a source that holds the channel up to
CLOSE_WAIT_S to take the last ones. A reader that ignores the declaration takes a block only
once the next one is written.
With the declaration goes a wake object, the shared-memory object name + ".wake" (mode 0600): a
futex word that write() raises and wakes after each block, so that a source sleeps until a block
is there instead of polling its channel. It is no part of the channel's layout.
A producer is not safe for use from two threads at once.
"""

import ctypes
import fcntl
import mmap
import os
import platform
import stat
import struct
import time

__all__ = [
    "Producer",
    "CREATED",
    "REUSED_CLOSED",
    "REUSED_ORPHANED",
    "NO_READER",
    "READER_IDLE",
    "READER_CONSUMING",
    "NameInUseError",
    "BlockTooLargeError",
    "LockBusyError",
    "ForeignObjectError",
    "host_clock_ms",
    "mapping_size",
    "FORMAT_U8",
    "FORMAT_S16",
    "FORMAT_S32",
    "FORMAT_FLOAT",
    "FORMAT_U8_PLANAR",
    "FORMAT_S16_PLANAR",
    "FORMAT_S32_PLANAR",
    "FORMAT_FLOAT_PLANAR",
]

SLOTS = 5
STATE_CLOSED = 3
LOCK_NAME_OFFSET = 280

# libobs's enum audio_format; the planar forms hold plane after plane.
FORMAT_U8, FORMAT_S16, FORMAT_S32, FORMAT_FLOAT = 1, 2, 3, 4
FORMAT_U8_PLANAR, FORMAT_S16_PLANAR, FORMAT_S32_PLANAR, FORMAT_FLOAT_PLANAR = 5, 6, 7, 8
_BITS = {1: 8, 2: 16, 3: 32, 4: 32, 5: 8, 6: 16, 7: 32, 8: 32}

# Byte offsets of the ring header's words; per-slot fields are arrays of five.
_WRITE_INDEX, _READ_INDEX, _STATE = 0, 4, 8
_DATA_OFFSET, _DATA_SIZE, _SAMPLE_RATE, _CHANNELS = 12, 32, 52, 72
_BITS_PER_SAMPLE, _EXTRA_U32, _AUDIO_FORMAT, _EXTRA_U64_A = 92, 112, 132, 152
_RESERVED, _TIMESTAMP_MS, _EXTRA_U64_B = 192, 200, 240

# Where the channel came from (Producer.origin).
CREATED, REUSED_CLOSED, REUSED_ORPHANED = "created", "reused a closed channel", "reused an orphan"

# The creator record in the reserved word, as the C library keeps it: a tag in the top byte,
# the low 24 bits of the process's start time (clock ticks since boot) below it, the pid in the
# low half. A word without the tag records no creator.
_CREATOR_TAG, _STAMP_MASK = 0xA5, 0xFFFFFF

# What Producer.reader() tells: no reader holds the channel; one holds it but read_index has not
# moved for CONSUMING_S; one holds it and takes blocks.
NO_READER, READER_IDLE, READER_CONSUMING = "no reader", "reader idle", "reader consuming"
CONSUMING_S = 1.0

# The longest any lock wait lasts: the reader holds the lock for microseconds, and a process
# that holds it longer must not hang the producer (LockBusyError).
LOCK_WAIT_S = 1.0
# How long a closer may take between marking its channel closed and letting go of it.
_CLOSER_WAIT_S = 0.1

# The kernel marks on the mapping object: open-file-description locks, shared across fork,
# released with the last descriptor or mapping of the open (the process's death included), the
# same in every PID namespace. Byte 0: a producer holds the channel; byte 1: a reader does.
_PRODUCER_BYTE, _READER_BYTE = 0, 1


def _lock_object_claim_byte(map_fd):
    """The byte of the lock object on which a reader claims the channel of `map_fd` while a
    foreign lock keeps byte 1 of the mapping: 16 + the mapping object's inode number (mod
    2^62), so that channels that share a lock object keep their claims apart."""
    return 16 + os.fstat(map_fd).st_ino % (1 << 62)

# The declaration that a block is whole when write_index moves (write() fills the block and its
# slot first, under the lock): an open-file-description write lock on exactly this byte, held
# for as long as the mapping is. A source that finds it reads each block as soon as it is
# written; without it, once the next one is.
_DECLARED_BYTE = 2
# The longest close() waits for a present reader to take the blocks left, the last included.
CLOSE_WAIT_S = 0.05

# The wake object beside a declared mapping, as the C library makes it: the futex word, a magic
# and the identity (device, inode) of the mapping it belongs to, in 64 bytes.
_WAKE_SUFFIX, _WAKE_BYTES, _WAKE_MAGIC = ".wake", 64, 0x314B5741
_FUTEX_WAKE = 1
# The futex system call's number, where this module knows it; elsewhere no wake object is made
# (a wake that is never signalled would only slow the reader down).
_SYS_FUTEX = {"x86_64": 202, "amd64": 202, "aarch64": 98, "arm64": 98, "i386": 240,
              "i686": 240, "armv7l": 240, "riscv64": 98}.get(platform.machine().lower())

_SHM_DIR = "/dev/shm"  # where glibc's shm_open keeps its objects
_MAX_NAME_BYTES = 255
_ALIGNMENT = 16
_building_counter = 0  # private names of mappings being built, per process


class NameInUseError(FileExistsError):
    """The channel's or the lock's name exists already: another producer runs, or one ended
    without closing."""


class BlockTooLargeError(ValueError):
    """A block larger than one slot's area: nothing was written."""


class LockBusyError(TimeoutError):
    """The channel's lock stayed held by another process for LOCK_WAIT_S, or the producer's
    stop check asked to stop: nothing was written."""


class ForeignObjectError(NameInUseError):
    """A name in use leads to an object this producer must not take: not a shared-memory
    object, another user's, or one that other users may write."""


def host_clock_ms():
    """The host's clock in ms: CLOCK_MONOTONIC, on which libobs stamps its audio."""
    return time.monotonic_ns() // 1_000_000


def _align(value):
    return (value + _ALIGNMENT - 1) & ~(_ALIGNMENT - 1)


def _data_start(lock_name_units):
    return _align(LOCK_NAME_OFFSET + (lock_name_units + 1) * 2)


def mapping_size(max_block_bytes, lock_name_units):
    """The mapping size that gives every slot room for a block of max_block_bytes, with a lock
    name of lock_name_units UTF-16 code units (terminator not counted)."""
    return _data_start(lock_name_units) + SLOTS * _align(max_block_bytes)


def _object_path(name):
    """The file of the shared-memory object `name`; ValueError for a name that cannot select
    one: empty, holding "/" or a zero, not encodable, longer than 255 bytes, "." or ".."."""
    if not isinstance(name, str) or not name or "/" in name or "\0" in name:
        raise ValueError("not a channel or lock name: %r" % (name,))
    try:
        size = len(name.encode("utf-8"))
    except UnicodeEncodeError:
        raise ValueError("not a channel or lock name: %r" % (name,)) from None
    if size > _MAX_NAME_BYTES or name in (".", ".."):
        raise ValueError("not a channel or lock name: %r" % (name,))
    return os.path.join(_SHM_DIR, name)


def _process_status(pid):
    """(state, start ticks) of process `pid` from /proc, or None when it cannot be read."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            line = f.read()
    except OSError:
        return None
    # The command name (field 2) is in parentheses and may hold anything: count from the last ')'.
    fields = line[line.rfind(b")") + 2 :].split()
    try:
        return fields[0].decode(), int(fields[19])
    except (IndexError, ValueError):
        return None


def _creator_word():
    status = _process_status(os.getpid())
    stamp = status[1] & _STAMP_MASK if status else 0
    return (_CREATOR_TAG << 56) | (stamp << 32) | os.getpid()


def _records_a_creator(word):
    """True when the reserved word holds this library's creator record."""
    return word >> 56 == _CREATOR_TAG and word & 0xFFFFFFFF != 0


def _lock_spec(kind, byte):
    # struct flock: l_type, l_whence, l_start, l_len, l_pid (0 for open-file-description locks).
    return struct.pack("hhqqi4x", kind, os.SEEK_SET, byte, 1, 0)


# What keeps a byte: the mark (another open's OFD write lock on exactly that byte), or a foreign
# lock (a read lock, which needs no write access; a classic or a wider lock), which is no mark.
_TAKEN, _MARK, _FOREIGN = "taken", "mark", "foreign"


def _holder(fd, byte):
    """What another open of the object of `fd` holds over `byte`: None, _MARK or _FOREIGN; never
    takes it."""
    got = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, _lock_spec(fcntl.F_WRLCK, byte))
    kind, _, start, length, pid = struct.unpack("hhqqi4x", got)
    if kind == fcntl.F_UNLCK:
        return None
    mark = kind == fcntl.F_WRLCK and pid == -1 and start == byte and length == 1
    return _MARK if mark else _FOREIGN


def _try_mark(fd, byte):
    """Takes the mark on `byte` of the object of `fd` without waiting: _TAKEN, or what keeps it
    (_MARK or _FOREIGN; a lock that comes and goes on every look counts as foreign)."""
    for _ in range(4):
        try:
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, _lock_spec(fcntl.F_WRLCK, byte))
            return _TAKEN
        except (BlockingIOError, PermissionError):
            pass
        holder = _holder(fd, byte)
        if holder is not None:
            return holder
    return _FOREIGN


def _take_mark(fd, byte):
    """Takes the mark on `byte` of the object of `fd` without waiting; False when it cannot."""
    return _try_mark(fd, byte) == _TAKEN


def _mark_held(fd, byte):
    """True when another open of the object of `fd` holds the mark on `byte`; never takes it."""
    return _holder(fd, byte) == _MARK


def _lock_object_mark(lock_fd):
    """The producer's mark on byte 0 of the lock object of `lock_fd`, through a descriptor of its
    own opened for writing: (result, fd), fd -1 unless _TAKEN. A producer that takes its channel
    back while a foreign lock keeps byte 0 of the mapping holds this one instead; the lock object
    is private to its user, so no stranger can lock it."""
    try:
        fd = os.open("/proc/self/fd/%d" % lock_fd, os.O_RDWR | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None, -1
    got = _try_mark(fd, _PRODUCER_BYTE)
    if got != _TAKEN:
        os.close(fd)
        fd = -1
    return got, fd


def _open_existing(path, flags=os.O_RDWR, private=False):
    """Opens the existing object at `path` (read-write by default) without waiting or following
    a link, and
    keeps it only when it is what the C library takes too: a shared-memory object (a regular
    file) of this user that no other user may write, and for a lock (`private`) that no other
    user may open at all. Another user could otherwise plant the names and receive this user's
    audio, or hold its lock. Returns (fd, stat)."""
    flags |= os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK
    try:
        fd = os.open(path, flags)
    except FileNotFoundError:
        raise
    except OSError as e:
        raise ForeignObjectError("%s cannot be opened as a channel object: %s" % (path, e)) from None
    st = os.fstat(fd)
    why = None
    if not stat.S_ISREG(st.st_mode):
        why = "not a shared-memory object"
    elif st.st_uid != os.geteuid():
        why = "owned by another user"
    elif st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        why = "writable by other users"
    elif private and st.st_mode & (stat.S_IRWXG | stat.S_IRWXO):
        # flock needs only a descriptor: whoever may open the lock may hold it.
        why = "a lock that other users may open"
    if why is not None:
        os.close(fd)
        raise ForeignObjectError("%s is %s: not taken" % (path, why))
    return fd, st


def _same_object(path, st):
    """True when `path` still leads to the object `st` describes."""
    try:
        now = os.stat(path, follow_symlinks=False)
    except OSError:
        return False
    return (now.st_dev, now.st_ino) == (st.st_dev, st.st_ino)


def _take_lock(fd, stop_check=None):
    """flock(LOCK_EX) on `fd` within LOCK_WAIT_S, giving up early when `stop_check()` is true;
    LockBusyError when it cannot."""
    give_up = time.monotonic() + LOCK_WAIT_S
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            pass
        if (stop_check is not None and stop_check()) or time.monotonic() >= give_up:
            raise LockBusyError("the channel's lock is held by another process")
        time.sleep(0.0001)


class _NamesMoved(Exception):
    """The names were freed while a take-back looked at them: creating anew may succeed."""


def _create_object(path):
    flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        return os.open(path, flags, 0o600)
    except FileExistsError:
        raise NameInUseError("%s exists already" % path) from None


class _Wake:
    """The wake object of a declared channel: made beside the mapping, signalled after each
    block. Any failure leaves the channel without one, which only costs the reader latency."""

    def __init__(self, path, map_fd):
        self.path = path + _WAKE_SUFFIX
        self._view = self._word = None
        self._count = 0
        self._fd = -1
        if _SYS_FUTEX is None or len(os.path.basename(self.path).encode("utf-8")) > _MAX_NAME_BYTES:
            return
        try:
            self._syscall = ctypes.CDLL(None, use_errno=True).syscall
            st = os.fstat(map_fd)
            head = struct.pack("<IIQQ", 0, _WAKE_MAGIC, st.st_dev, st.st_ino)
            for _ in range(2):
                if self._make(head):
                    return
                if not self._remove_left_one():
                    return
        except (OSError, AttributeError):
            # A wake object that nobody signals must not stay under the name.
            self.close(remove=True)

    def _make(self, head):
        global _building_counter
        _building_counter += 1
        building = os.path.join(_SHM_DIR, ".audio_shm_py_%d_%d" % (os.getpid(), _building_counter))
        fd = _create_object(building)
        try:
            os.ftruncate(fd, _WAKE_BYTES)
            os.pwrite(fd, head, 0)
            try:
                os.link(building, self.path)  # exclusive, and whole when its name appears
            except FileExistsError:
                return False
            self._fd, fd = fd, -1
        finally:
            os.unlink(building)
            if fd >= 0:
                os.close(fd)
        self._view = mmap.mmap(self._fd, _WAKE_BYTES, mmap.MAP_SHARED,
                               mmap.PROT_READ | mmap.PROT_WRITE)
        self._word = ctypes.c_uint32.from_buffer(self._view)
        return True

    def _remove_left_one(self):
        # This producer holds the channel's names: a wake object of ours under the name was left
        # by one that ended. Anything else is not ours to remove.
        try:
            fd = os.open(self.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            return False
        try:
            st = os.fstat(fd)
            ours = (stat.S_ISREG(st.st_mode) and st.st_uid == os.geteuid()
                    and st.st_size == _WAKE_BYTES
                    and struct.unpack_from("<I", os.pread(fd, 8, 0), 4)[0] == _WAKE_MAGIC)
        finally:
            os.close(fd)
        if ours:
            os.unlink(self.path)
        return ours

    def signal(self):
        if self._word is not None:
            # Through the descriptor, never the view: a process that shrinks the object must
            # not kill this one. The wake after the write ends any wait that saw the old count.
            self._count = (self._count + 1) & 0xFFFFFFFF
            try:
                os.pwrite(self._fd, struct.pack("<I", self._count), 0)
            except OSError:
                pass
            self._syscall(ctypes.c_long(_SYS_FUTEX), ctypes.c_void_p(ctypes.addressof(self._word)),
                          ctypes.c_int(_FUTEX_WAKE), ctypes.c_int(0x7FFFFFFF), None, None,
                          ctypes.c_int(0))

    def close(self, remove):
        if self._fd >= 0 and remove and _same_object(self.path, os.fstat(self._fd)):
            try:
                os.unlink(self.path)
            except FileNotFoundError:
                pass
        self._word = None  # the view cannot close while ctypes holds it
        if self._view is not None:
            self._view.close()
            self._view = None
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1


class Producer:
    """A channel created for writing. Creates the channel `name` with the lock `lock_name`
    (default: name + "_lock"), each slot holding blocks of up to `max_block_bytes`; with
    `reuse`, takes back a closed or orphaned channel of these names. `stop_check` (also an
    attribute), when given, is asked while waiting for the lock: true ends the wait at once
    with LockBusyError."""

    def __init__(self, name, lock_name=None, max_block_bytes=3840, reuse=False, stop_check=None):
        if lock_name is None:
            lock_name = name + "_lock"
        self.name, self.lock_name = name, lock_name
        self._path, self._lock_path = _object_path(name), _object_path(lock_name)
        if not 0 < max_block_bytes:
            raise ValueError("max_block_bytes must be above 0")
        lock_units = lock_name.encode("utf-16-le")
        self._data_start = _data_start(len(lock_units) // 2)
        size = mapping_size(max_block_bytes, len(lock_units) // 2)
        if size > 0xFFFFFFFF:
            raise ValueError("a mapping for blocks of %d bytes exceeds 4 GiB" % max_block_bytes)
        self._area = (size - self._data_start) // SLOTS & ~(_ALIGNMENT - 1)
        self._map = None
        self._map_fd = -1
        self._lock_fd = -1
        self._lock_mark_fd = -1  # the mark on the lock object, when taken back under a foreign lock
        self._wake = None
        self._declared = False
        self.stop_check = stop_check
        self.origin = CREATED
        self._seen_read_index, self._read_moved = 0, None

        # A closer may free the names between the two steps, and another producer take them: a
        # few rounds, until one step settles.
        for _ in range(4):
            try:
                self._create(size, lock_units)
                self._wake = _Wake(self._path, self._map_fd)
                return
            except NameInUseError:
                if not reuse:
                    raise
            try:
                self.origin = self._take_back(size, lock_units)
                if self._declared:
                    self._wake = _Wake(self._path, self._map_fd)
                return
            except _NamesMoved:
                continue
        raise NameInUseError("%s changed hands while it was being taken back" % self._path)

    def _create(self, size, lock_units):
        # The lock first, as the C library does, so that a reader that finds the mapping finds
        # its lock too. The mapping is built under a private name and linked to its own name
        # only once it is sized and its header written: a reader never sees it half made.
        self._lock_fd = _create_object(self._lock_path)
        try:
            self._map = self._build_mapping(size, lock_units)
        except BaseException:
            self._drop_lock()
            raise

    def _take_back(self, size, lock_units):
        """Takes back the existing channel of these names when it is closed or its producer has
        ended, as the C library's audio_shm_producer_create_or_reuse does: under its lock the
        ring starts afresh in the same objects, so a source still reading them hears the new
        stream. A producer is alive while any of its processes holds the channel's mark. A live
        channel, another user's, one naming another lock or one too small stays untouched."""
        try:
            fd, st = _open_existing(self._path)
        except FileNotFoundError:
            raise _NamesMoved() from None  # a closer has just removed it
        try:
            view = mmap.mmap(fd, 0, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
        except (OSError, ValueError):
            os.close(fd)
            raise NameInUseError("%s exists already" % self._path) from None
        self._map_fd = fd
        try:
            self._take_back_in(view, st, size, lock_units)
        except BaseException:
            self._let_go(view)
            raise
        self._map = view
        how = REUSED_CLOSED if self._taken_closed else REUSED_ORPHANED
        return how

    def _take_back_in(self, view, st, size, lock_units):
        name_end = LOCK_NAME_OFFSET + len(lock_units) + 2
        if len(view) < name_end or view[LOCK_NAME_OFFSET:name_end] != lock_units + b"\0\0":
            raise NameInUseError("%s names another lock than %s" % (self._path, self.lock_name))
        try:
            self._lock_fd, lock_st = _open_existing(self._lock_path, os.O_RDONLY, private=True)
        except FileNotFoundError:
            raise NameInUseError("%s has no lock %s" % (self._path, self.lock_name)) from None
        # The mark first, without the lock, so that a live producer's lock is never waited for.
        # A closed channel's producer may still be closing: it holds the mark until its names
        # are gone, a few microseconds.
        give_up = time.monotonic() + _CLOSER_WAIT_S
        mark = _try_mark(self._map_fd, _PRODUCER_BYTE)
        while mark == _MARK and self._state_of(view) == STATE_CLOSED and time.monotonic() < give_up:
            if self.stop_check is not None and self.stop_check():
                break
            time.sleep(0.0001)
            mark = _try_mark(self._map_fd, _PRODUCER_BYTE)
        if not self._confirm_mark(mark) or self._free_to_take(view) is None:
            raise NameInUseError("%s belongs to a live producer" % self._path)
        _take_lock(self._lock_fd, self.stop_check)
        try:
            how = self._free_to_take(view)
            if how is None:
                raise NameInUseError("%s belongs to a live producer" % self._path)
            if not (_same_object(self._path, st) and _same_object(self._lock_path, lock_st)):
                raise _NamesMoved()  # its closer removed the names before letting go
            if len(view) < size:
                raise NameInUseError(
                    "%s is too small to take back for blocks of this size" % self._path
                )
            self._taken_closed = how == REUSED_CLOSED
            self._restart_ring(view)
            # Refused: read by the documented rule, and no wake object.
            self._declared = _take_mark(self._map_fd, _DECLARED_BYTE)
        finally:
            fcntl.flock(self._lock_fd, fcntl.LOCK_UN)

    def _confirm_mark(self, mark):
        """Where the mapping's mark was won or a foreign lock keeps it, the mark on the lock
        object decides, as in the C library: of two producers taking the channel back at once
        only one wins it, and one that holds it is alive."""
        if mark not in (_TAKEN, _FOREIGN):
            return False
        on_lock, self._lock_mark_fd = _lock_object_mark(self._lock_fd)
        if on_lock == _TAKEN:
            return True
        return mark == _TAKEN and on_lock != _MARK

    @staticmethod
    def _state_of(view):
        return struct.unpack_from("<I", view, _STATE)[0]

    def _free_to_take(self, view):
        """With the mark won: REUSED_CLOSED or REUSED_ORPHANED when the channel may be taken,
        else None (a live channel of another producer, which records no creator)."""
        if len(view) < LOCK_NAME_OFFSET:
            return None
        if self._state_of(view) == STATE_CLOSED:
            return REUSED_CLOSED
        if _records_a_creator(struct.unpack_from("<Q", view, _RESERVED)[0]):
            return REUSED_ORPHANED
        return None

    def _restart_ring(self, view):
        # Every slot and index back to a fresh ring's, this process as the creator, and the state
        # open last: a reader tests the state without the lock.
        fresh = bytearray(LOCK_NAME_OFFSET)
        struct.pack_into("<I", fresh, _STATE, self._state_of(view))
        for slot in range(SLOTS):
            offset = self._data_start + slot * self._area
            struct.pack_into("<I", fresh, _DATA_OFFSET + 4 * slot, offset)
        struct.pack_into("<Q", fresh, _RESERVED, _creator_word())
        view[0:LOCK_NAME_OFFSET] = bytes(fresh)
        struct.pack_into("<I", view, _STATE, 0)

    def _let_go(self, view):
        # Closing the mapping's last descriptor and view lets go of the producer's mark.
        view.close()
        for fd in (self._lock_fd, self._map_fd, self._lock_mark_fd):
            if fd >= 0:
                os.close(fd)
        self._lock_fd = self._map_fd = self._lock_mark_fd = -1

    def _build_mapping(self, size, lock_units):
        global _building_counter
        _building_counter += 1
        private = ".audio_shm_py_%d_%d" % (os.getpid(), _building_counter)
        building = os.path.join(_SHM_DIR, private)
        fd = _create_object(building)
        try:
            os.ftruncate(fd, size)
            view = mmap.mmap(fd, size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
            # A new object is zero-filled: indices 0, state open. Only the lock name and the
            # fixed block offsets need writing.
            view[LOCK_NAME_OFFSET : LOCK_NAME_OFFSET + len(lock_units) + 2] = lock_units + b"\0\0"
            for slot in range(SLOTS):
                offset = self._data_start + slot * self._area
                struct.pack_into("<I", view, _DATA_OFFSET + 4 * slot, offset)
            struct.pack_into("<Q", view, _RESERVED, _creator_word())
            # The marks before the name: no other producer can find the channel unmarked, and
            # no reader finds it undeclared.
            if not (_take_mark(fd, _PRODUCER_BYTE) and _take_mark(fd, _DECLARED_BYTE)):
                view.close()
                raise OSError("cannot mark the new mapping %s" % building)
            try:
                os.link(building, self._path)  # fails if the name exists: still exclusive
            except FileExistsError:
                view.close()
                raise NameInUseError("%s exists already" % self._path) from None
            except BaseException:
                view.close()
                raise
            self._map_fd, fd = fd, -1
            return view
        finally:
            os.unlink(building)
            if fd >= 0:
                os.close(fd)

    @property
    def max_block(self):
        """The largest block one slot holds, in bytes."""
        return self._area

    @property
    def closed(self):
        return self._map is None

    def write(
        self,
        data,
        *,
        timestamp_ms,
        sample_rate,
        channels,
        audio_format=FORMAT_S16,
        bits_per_sample=None,
        extra_u32=0,
        extra_u64_a=0,
        extra_u64_b=0,
    ):
        """Writes one block (any bytes-like object) and its values into the next slot, under
        the lock. Returns False when the ring is full: the reader has not taken enough blocks,
        and nothing was written. `bits_per_sample` defaults to the format's sample size."""
        if self._map is None:
            raise ValueError("the producer is closed")
        block = memoryview(data).cast("B")
        if block.nbytes > self._area:
            raise BlockTooLargeError(
                "a block of %d bytes, a slot holds %d" % (block.nbytes, self._area)
            )
        if bits_per_sample is None:
            bits_per_sample = _BITS.get(audio_format, 0)
        values = [
            ("<I", _SAMPLE_RATE, sample_rate),
            ("<I", _CHANNELS, channels),
            ("<I", _BITS_PER_SAMPLE, bits_per_sample),
            ("<I", _EXTRA_U32, extra_u32),
            ("<I", _AUDIO_FORMAT, audio_format),
            ("<Q", _EXTRA_U64_A, extra_u64_a),
            ("<Q", _TIMESTAMP_MS, timestamp_ms),
            ("<Q", _EXTRA_U64_B, extra_u64_b),
        ]
        for fmt, _, value in values:  # bad values fail here, before the ring is touched
            try:
                struct.pack(fmt, value)
            except struct.error:
                raise ValueError("out of range for the header: %r" % (value,)) from None

        _take_lock(self._lock_fd, self.stop_check)
        try:
            w = self._get(_WRITE_INDEX) % SLOTS
            nxt = (w + 1) % SLOTS
            r = self._get(_READ_INDEX)
            self._note_reader_progress(r)
            # Moving write_index onto read_index would make four unread slots look like none.
            if nxt == r:
                return False
            offset = self._data_start + w * self._area
            self._map[offset : offset + block.nbytes] = block
            self._put("<I", _DATA_OFFSET, w, offset)
            self._put("<I", _DATA_SIZE, w, block.nbytes)
            for fmt, field, value in values:
                self._put(fmt, field, w, value)
            struct.pack_into("<I", self._map, _WRITE_INDEX, nxt)
        finally:
            fcntl.flock(self._lock_fd, fcntl.LOCK_UN)
        if self._wake is not None:
            self._wake.signal()
        return True

    def unread(self):
        """Blocks written and not yet taken by the reader (0 to 4)."""
        if self._map is None:
            return 0
        return (self._get(_WRITE_INDEX) + SLOTS - self._get(_READ_INDEX) % SLOTS) % SLOTS

    def reader(self):
        """Whether a reader holds the channel (NO_READER, READER_IDLE) and takes its blocks
        (READER_CONSUMING: read_index moved within the last CONSUMING_S, as seen by this call and
        by writes). A reader says it holds a channel with an open-file-description lock on byte
        1 of the mapping; a reader without it reads as NO_READER."""
        # A reader that claimed while a foreign lock kept byte 1 of the mapping holds the
        # channel's own byte of the lock object.
        if self._map is None or not (
                _mark_held(self._map_fd, _READER_BYTE)
                or _mark_held(self._lock_fd, _lock_object_claim_byte(self._map_fd))):
            return NO_READER
        self._note_reader_progress(self._get(_READ_INDEX))
        if self._read_moved is not None and time.monotonic() - self._read_moved < CONSUMING_S:
            return READER_CONSUMING
        return READER_IDLE

    def _note_reader_progress(self, read_index):
        if read_index != self._seen_read_index:
            self._seen_read_index, self._read_moved = read_index, time.monotonic()

    def close(self):
        """Marks the channel closed (state 3) under the lock, removes both names where they
        still lead to this producer's objects and releases everything. A reader that still maps
        the channel sees it closed. Closing twice does nothing."""
        if self._map is None:
            return
        self._let_reader_take_the_rest()
        try:
            _take_lock(self._lock_fd, self.stop_check)
            locked = True
        except OSError:
            locked = False  # closed all the same: a reader tests the state before the lock
        struct.pack_into("<I", self._map, _STATE, STATE_CLOSED)
        if self._wake is not None:
            self._wake.signal()  # a source asleep on the wake sees the close at once
        # Still holding the mark: nobody takes the channel back before the names are gone.
        # Names that lead elsewhere belong to another producer now.
        owned = [(p, os.fstat(fd)) for p, fd in ((self._path, self._map_fd),
                                                  (self._lock_path, self._lock_fd))]
        if all(_same_object(p, st) for p, st in owned):
            for path, _ in owned:
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass
        if self._wake is not None:
            self._wake.close(remove=True)  # where its name still leads to this object
            self._wake = None
        if locked:
            fcntl.flock(self._lock_fd, fcntl.LOCK_UN)
        self._let_go(self._map)
        self._map = None

    def _let_reader_take_the_rest(self):
        # The channel is declared: a reader that holds it takes every block within a wake.
        give_up = time.monotonic() + CLOSE_WAIT_S
        while (
            self.unread() != 0
            and _mark_held(self._map_fd, _READER_BYTE)
            and time.monotonic() < give_up
            and not (self.stop_check is not None and self.stop_check())
        ):
            time.sleep(0.0002)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _get(self, offset):
        return struct.unpack_from("<I", self._map, offset)[0]

    def _put(self, fmt, field, slot, value):
        struct.pack_into(fmt, self._map, field + slot * struct.calcsize(fmt), value)

    def _drop_lock(self):
        # The lock just created, unless its name leads elsewhere by now.
        st = os.fstat(self._lock_fd)
        if _same_object(self._lock_path, st):
            os.unlink(self._lock_path)
        os.close(self._lock_fd)
        self._lock_fd = -1
