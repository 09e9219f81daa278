// SPDX-License-Identifier: GPL-2.0-or-later
#include "event_relay.h"

#include <new>
#include <system_error>

namespace event_relay {

bool Relay::Start(Sink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        return true;
    }
    try {
        if (!ring_) {
            ring_.reset(new status_event::Change[kCapacity]);
        }
        sink_ = std::move(sink);
        running_ = true;
        thread_ = std::thread(&Relay::Run, this);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::system_error &) {
        running_ = false;
        return false;
    }
    return true;
}

bool Relay::Post(status_event::Change *change) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ && count_ < kCapacity) {
            ring_[(first_ + count_) % kCapacity] = *change;
            ++count_;
            wake_.notify_one();
            return true;
        }
    }
    status_event::Drop(change);
    return false;
}

void Relay::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        wake_.notify_one();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (; count_ > 0; --count_, first_ = (first_ + 1) % kCapacity) {
        status_event::Drop(&ring_[first_]);
    }
}

void Relay::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !running_ || count_ > 0; });
        if (!running_) {
            return;
        }
        status_event::Change change = ring_[first_];
        first_ = (first_ + 1) % kCapacity;
        --count_;
        lock.unlock();
        sink_(change);
        status_event::Drop(&change);
        lock.lock();
    }
}

} // namespace event_relay
