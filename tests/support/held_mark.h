// SPDX-License-Identifier: GPL-2.0-or-later
// A channel's kernel mark held by hand, as the project's producers and readers hold theirs: an
// open-file-description write lock on one byte of a descriptor of the mapping object (byte 0 the
// producer's, byte 1 the reader's). Linux only; let go when the object goes.
#pragma once

#ifndef _WIN32
#include "record_lock.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

class HeldMark {
  public:
    static constexpr off_t producer_byte = 0;
    static constexpr off_t reader_byte = 1;

    // `object` is the mapping's name as /dev/shm lists it.
    HeldMark(const std::string &object, off_t byte)
        : fd_(open(("/dev/shm/" + object).c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock fl = record_lock(F_WRLCK, byte, 1);
        held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &fl) == 0;
    }
    ~HeldMark() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    HeldMark(const HeldMark &) = delete;
    HeldMark &operator=(const HeldMark &) = delete;

    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};
#endif
