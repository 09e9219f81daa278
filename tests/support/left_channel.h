// SPDX-License-Identifier: GPL-2.0-or-later
// A channel that its producer left behind, objects and names kept: closed (state 3) or not (a
// producer that was killed). No producer holds it any more: on POSIX it is made by a child
// process that then ends, since a producer of this library holds its channel for as long as it
// lives; on Windows, where names go with the last handle, it is made here and kept open (the
// creator record tells a live producer there, and this one is marked closed).
#pragma once

#include "channel_names.h"

#include <functional>
#include <stdexcept>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

class LeftChannel {
  public:
    using Fill = std::function<void(audio_shm_producer *)>;

    LeftChannel(const ChannelNames &n, uint32_t max_block, const Fill &fill = {}) {
#ifdef _WIN32
        producer_ = create_producer(n, max_block);
        if (producer_ == nullptr) {
            throw std::runtime_error("cannot create the channel");
        }
        if (fill) {
            fill(producer_);
        }
        mark_closed(producer_);
        header_ = audio_shm_producer_header(producer_);
#else
        const pid_t pid = fork();
        if (pid == 0) {
            audio_shm_producer *p = create_producer(n, max_block);
            if (p == nullptr) {
                _exit(1);
            }
            if (fill) {
                fill(p);
            }
            mark_closed(p);
            _exit(0); // leaves the channel as it is
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0 || !shm_platform::open_mapping(n.map.c_str(), &mapping_)) {
            throw std::runtime_error("cannot leave a channel behind");
        }
        header_ = static_cast<audio_shm_header *>(mapping_.view);
#endif
    }
    ~LeftChannel() {
        audio_shm_producer_close(producer_);
        shm_platform::close_mapping(&mapping_);
    }
    LeftChannel(const LeftChannel &) = delete;
    LeftChannel &operator=(const LeftChannel &) = delete;

    // The channel's header, as its objects hold it.
    audio_shm_header *header() const {
        return header_;
    }

  private:
    // Closed the way any producer may mark it, under its lock, keeping its objects.
    static void mark_closed(audio_shm_producer *p) {
        if (audio_shm_producer_lock(p) == AUDIO_SHM_PRODUCER_OK) {
            audio_shm_producer_header(p)->state = AUDIO_SHM_STATE_CLOSED;
            audio_shm_producer_unlock(p);
        }
    }

    audio_shm_producer *producer_ = nullptr;
    shm_platform::Mapping mapping_;
    audio_shm_header *header_ = nullptr;
};
