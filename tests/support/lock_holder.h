// SPDX-License-Identifier: GPL-2.0-or-later
// A channel's lock held as another process would hold it, for tests of what waits for it.
#pragma once

#include "channel_names.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

// The channel's lock held by a thread of its own (a mutex is re-entered by its owner thread on
// Windows), from construction until destruction.
class LockHolder {
  public:
    explicit LockHolder(const ChannelNames &n) {
        std::promise<bool> taken;
        std::future<bool> is_taken = taken.get_future();
        thread_ = std::thread([this, &n, &taken] {
            shm_platform::Handle lock = shm_platform::open_lock(n.lock.c_str());
            const bool ok = lock != nullptr &&
                            shm_platform::take_lock(lock) != shm_platform::LockResult::failed;
            taken.set_value(ok);
            while (!release_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            shm_platform::release_lock(lock);
            shm_platform::close_lock(lock);
        });
        held_ = is_taken.get();
    }
    ~LockHolder() {
        release_ = true;
        thread_.join();
    }
    bool held() const { return held_; }

  private:
    std::atomic<bool> release_{false};
    bool held_ = false;
    std::thread thread_;
};
