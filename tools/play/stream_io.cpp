// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream_io.h"

#include "stop_signal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace play {

StreamIo::StreamIo(int fd, bool owns) : fd_(fd), owns_(owns) {}

StreamIo::~StreamIo() {
    if (owns_) {
        close(fd_);
    }
}

SF_VIRTUAL_IO StreamIo::calls() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *) -> sf_count_t { return sf_count_t{1} << 40; };
    io.seek = [](sf_count_t offset, int whence, void *self) {
        return static_cast<StreamIo *>(self)->seek(offset, whence);
    };
    io.read = [](void *out, sf_count_t bytes, void *self) {
        return static_cast<StreamIo *>(self)->read(out, bytes);
    };
    io.write = [](const void *, sf_count_t, void *) -> sf_count_t { return 0; };
    io.tell = [](void *self) { return static_cast<StreamIo *>(self)->position_; };
    return io;
}

sf_count_t StreamIo::take(unsigned char *out, sf_count_t bytes) {
    sf_count_t done = 0;
    while (done < bytes && !stopped_) {
        sf_count_t want = bytes - done;
        if (!opened_) {
            if (consumed_ >= kHeaderLimit) {
                header_too_long_ = true;
                break;
            }
            want = std::min(want, kHeaderLimit - consumed_);
        }
        // A stop signal ends a wait on a silent input at once; from then on the stream is at
        // its end, so that no later read waits again.
        if (!tools::wait_readable(fd_)) {
            stopped_ = true;
            break;
        }
        const ssize_t got = ::read(fd_, out + done, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR) {
            continue; // a signal that does not stop the player: read on
        }
        if (got <= 0) {
            break; // the end, or an error: libsndfile sees a short read
        }
        const sf_count_t kept =
            std::min<sf_count_t>(got, std::max<sf_count_t>(0, kHeadBytes - consumed_));
        head_.insert(head_.end(), out + done, out + done + kept);
        consumed_ += got;
        done += got;
    }
    return done;
}

sf_count_t StreamIo::read(void *out, sf_count_t bytes) {
    auto *to = static_cast<unsigned char *>(out);
    sf_count_t done = 0;
    const auto held = static_cast<sf_count_t>(head_.size());
    if (position_ < held) { // again, from the head
        done = std::min(bytes, held - position_);
        std::memcpy(to, head_.data() + position_, static_cast<size_t>(done));
        position_ += done;
    }
    if (done < bytes && position_ == consumed_) {
        const sf_count_t got = take(to + done, bytes - done);
        position_ += got;
        done += got;
    }
    return done;
}

sf_count_t StreamIo::seek(sf_count_t offset, int whence) {
    const sf_count_t target = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? position_ + offset
                                                   : -1; // from the end: not on a stream
    const bool inside =
        target >= 0 && (target <= static_cast<sf_count_t>(head_.size()) || target == consumed_);
    if (inside) {
        position_ = target;
        return position_;
    }
    // Forward within the head's room: read up to it, keeping every byte. Past it the bytes
    // skipped would be lost to a seek back (a WAV parser looks past the data for more chunks,
    // then back): refused, as on a pipe.
    if (target > consumed_ && target <= kHeadBytes) {
        position_ = consumed_;
        unsigned char skipped[4096];
        // take() keeps these bytes in the head.
        while (position_ < target) {
            const sf_count_t got =
                take(skipped, std::min<sf_count_t>(sizeof skipped, target - position_));
            if (got == 0) {
                return -1;
            }
            position_ += got;
        }
        return position_;
    }
    return -1;
}

} // namespace play
