// SPDX-License-Identifier: GPL-2.0-or-later
// A thread of its own that hands events to a sink, so that whoever posts one (a source's reader
// thread) never waits on the sink's locks or its work. Bounded: past kCapacity waiting events a
// post is dropped and counted.
#pragma once

#include <obs.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace event_relay {

class Relay {
  public:
    static constexpr size_t kCapacity = 1024;
    // Called on the relay's thread with each event in order; the relay releases it afterwards.
    using Sink = std::function<void(obs_data_t *event)>;

    Relay() = default;
    ~Relay() { Stop(); }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // Starts the thread; false when it could not be started.
    bool Start(Sink sink);
    // Takes `event`; false (and the event released) when the relay is stopped or full.
    bool Post(obs_data_t *event);
    // Ends the thread; events still waiting are released unsent.
    void Stop();

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<obs_data_t *> queue_;
    bool running_ = false;
    Sink sink_;
    std::thread thread_;
};

} // namespace event_relay
