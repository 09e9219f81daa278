// SPDX-License-Identifier: GPL-2.0-or-later
#include "event_relay.h"

#include <system_error>

namespace event_relay {

bool Relay::Start(Sink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Start while running keeps the first sink and ignores the new one.
    if (running_) {
        return true;
    }
    sink_ = std::move(sink);
    // Set before the thread exists: Run returns at once if it finds this false.
    running_ = true;
    try {
        thread_ = std::thread(&Relay::Run, this);
    } catch (const std::system_error &) {
        running_ = false;
        return false;
    }
    return true;
}

bool Relay::Post(obs_data_t *event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ && queue_.size() < kCapacity) {
            queue_.push_back(event);
            wake_.notify_one();
            return true;
        }
    }
    // The event's reference is used up on failure too, so the caller must not release it again.
    obs_data_release(event);
    return false;
}

void Relay::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        wake_.notify_one();
    }
    // Joined without the mutex, which Run needs to see `running_` change. Stop must not be called
    // from the sink: the thread would join itself.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (obs_data_t *event : queue_) {
        obs_data_release(event);
    }
    queue_.clear();
}

void Relay::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !running_ || !queue_.empty(); });
        if (!running_) {
            return;
        }
        obs_data_t *event = queue_.front();
        queue_.pop_front();
        // Unlocked while the sink works, so Post can still queue events meanwhile.
        lock.unlock();
        sink_(event);
        obs_data_release(event);
        lock.lock();
    }
}

} // namespace event_relay
