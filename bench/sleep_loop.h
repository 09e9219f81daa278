// SPDX-License-Identifier: GPL-2.0-or-later
// The floor of the design: threads that do nothing but sleep 1 ms and look at one word, the
// least a polling reader can cost or be late by.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace bench {

class SleepLoops {
  public:
    // Starts `count` threads; each calls `poll` (if given) after every sleep.
    explicit SleepLoops(int count, std::function<void()> poll = {});
    ~SleepLoops();
    SleepLoops(const SleepLoops &) = delete;
    SleepLoops &operator=(const SleepLoops &) = delete;

    std::set<int> thread_ids() const;

  private:
    std::function<void()> poll_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::set<int> ids_;
};

} // namespace bench
