// SPDX-License-Identifier: GPL-2.0-or-later
// Bare 1 ms sleep loops.
#include "sleep_loop.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>

namespace bench {

// Runs threads that record their kernel thread id and then sleep 1 ms and poll until the
// destructor sets stop_. The constructor waits until every id is in, so thread_ids() is complete
// as soon as the object exists.
SleepLoops::SleepLoops(int count, std::function<void()> poll) : poll_(std::move(poll)) {
    std::condition_variable started;
    for (int i = 0; i < count; ++i) {
        threads_.emplace_back([this, &started] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ids_.insert(static_cast<int>(gettid()));
            }
            started.notify_all();
            while (!stop_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (poll_) {
                    poll_();
                }
            }
        });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    started.wait(lock, [&] { return ids_.size() == threads_.size(); });
}

// A loop sees the flag only after its current sleep and poll, so a long poll delays this. Joining
// here keeps the members alive while the loops use them.
SleepLoops::~SleepLoops() {
    stop_.store(true);
    for (std::thread &t : threads_) {
        t.join();
    }
}

std::set<int> SleepLoops::thread_ids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
}

} // namespace bench
