// SPDX-License-Identifier: GPL-2.0-or-later
// A record lock over a channel's mapping held by another process, as a stranger or a producer
// may hold one: read or write, an open-file-description (OFD) or a classic (process-associated)
// lock, on byte 0, byte 1 or the whole object. A stranger is a child that gives up root for
// user "nobody" and opens the object read-only (it needs the object's mode to let others read
// it, 0644); the producer's own lock is a child of the test's user that opens it for writing.
// Linux only; the test must run as root to have a stranger.
#pragma once

#ifndef _WIN32
#include "record_lock.h"

#include <cstdint>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct LockKind {
    const char *label;
    bool write;
    bool ofd;
    off_t start;
    off_t length; // 0: to the end of the object
    // Whether this lock lies on the reader's byte (1) or the producer's (0).
    bool covers(off_t byte) const {
        return byte >= start && (length == 0 || byte < start + length);
    }
    // Exactly one of our marks: an OFD write lock on that byte alone.
    bool is_mark_on(off_t byte) const { return write && ofd && start == byte && length == 1; }
};

enum class Holder { stranger, producer };

inline const char *holder_label(Holder who) {
    return who == Holder::stranger ? "stranger" : "producer";
}

// Every kind of lock of the table: {read, write} x {OFD, classic} x {byte 0, byte 1, whole}.
inline const LockKind kLockKinds[] = {
    {"read OFD byte 0", false, true, 0, 1},      {"write OFD byte 0", true, true, 0, 1},
    {"read classic byte 0", false, false, 0, 1}, {"write classic byte 0", true, false, 0, 1},
    {"read OFD byte 1", false, true, 1, 1},      {"write OFD byte 1", true, true, 1, 1},
    {"read classic byte 1", false, false, 1, 1}, {"write classic byte 1", true, false, 1, 1},
    {"read OFD whole", false, true, 0, 0},       {"write OFD whole", true, true, 0, 0},
    {"read classic whole", false, false, 0, 0},  {"write classic whole (lockf)", true, false, 0, 0},
};

// The byte of a channel's lock object on which a reader claims the channel while a foreign lock
// keeps byte 1 of its mapping, as the channel format documents it: 16 + the mapping object's
// inode number (mod 2^62). -1 when `object` (the mapping's name in /dev/shm) is not there.
inline off_t lock_object_claim_byte(const std::string &object) {
    struct stat st {};
    if (stat(("/dev/shm/" + object).c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<off_t>(16 + static_cast<uint64_t>(st.st_ino) % (uint64_t{1} << 62));
}

// A read lock of an open file description on that byte alone: what the lock object's own user
// may hold there.
inline LockKind read_lock_on_claim_byte(const std::string &object) {
    return {"read OFD on the channel's byte of the lock object", false, true,
            lock_object_claim_byte(object), 1};
}

// The lock, held by a child process from construction until destruction.
class ForeignLock {
  public:
    // `object` is the mapping's name as /dev/shm lists it.
    ForeignLock(const std::string &object, const LockKind &kind, Holder who) {
        const std::string path = "/dev/shm/" + object;
        const passwd *nobody = getpwnam("nobody");
        const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
        const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
        int ready[2], quit[2];
        if (pipe(ready) != 0 || pipe(quit) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Only its own descriptors: an inherited one would keep the parent's open file
            // descriptions, and their locks, alive after the parent closes them.
            for (int fd = 3; fd < 4096; ++fd) {
                if (fd != ready[1] && fd != quit[0]) {
                    close(fd);
                }
            }
            if (who == Holder::stranger && (setgid(gid) != 0 || setuid(uid) != 0)) {
                Say(ready[1], 'u');
            }
            const int fd = open(path.c_str(), (who == Holder::stranger ? O_RDONLY : O_RDWR));
            struct flock fl = record_lock(kind.write ? F_WRLCK : F_RDLCK, kind.start, kind.length);
            const bool got = fd >= 0 && fcntl(fd, kind.ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0;
            Say(ready[1], fd < 0 ? 'o' : got ? 'y' : 'n');
            char c;
            while (read(quit[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(quit[0]);
        quit_ = quit[1];
        if (pid_ > 0 && read(ready[0], &said_, 1) != 1) {
            said_ = '?';
        }
        close(ready[0]);
    }
    ~ForeignLock() { Release(); }
    ForeignLock(const ForeignLock &) = delete;
    ForeignLock &operator=(const ForeignLock &) = delete;

    // 'y' held; 'n' refused by the kernel (a write lock on a read-only descriptor, or a
    // conflicting lock); 'o' the object would not open; 'u' the child could not become nobody.
    char said() const { return said_; }
    bool held() const { return said_ == 'y'; }

    // The child lets go and ends.
    void Release() {
        if (quit_ >= 0) {
            close(quit_);
            quit_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    static void Say(int fd, char c) {
        if (write(fd, &c, 1) != 1) {
            _exit(2);
        }
        if (c == 'u') {
            _exit(3);
        }
    }

    pid_t pid_ = -1;
    int quit_ = -1;
    char said_ = '?';
};
#endif
