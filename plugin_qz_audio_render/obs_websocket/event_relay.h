// SPDX-License-Identifier: GPL-2.0-or-later
// A thread of its own that hands status changes to a sink, so that whoever posts one (a source's
// reader thread) never waits on the sink's locks or its work, and allocates nothing: the changes
// wait in a ring of kCapacity slots made at the start. Past kCapacity waiting changes a post is
// dropped.
#pragma once

#include "status_event.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace event_relay {

class Relay {
  public:
    static constexpr size_t kCapacity = 1024;
    // Called on the relay's thread with each change in order; the relay drops it afterwards.
    using Sink = std::function<void(const status_event::Change &change)>;

    Relay() = default;
    ~Relay() { Stop(); }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // Starts the thread; false when it could not be started.
    bool Start(Sink sink);
    // Copies `*change` into the ring; false (and the change dropped) when the relay is stopped
    // or full. Allocates nothing.
    bool Post(status_event::Change *change);
    // Ends the thread; changes still waiting are dropped unsent.
    void Stop();

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::unique_ptr<status_event::Change[]> ring_;
    size_t first_ = 0; // the oldest waiting change
    size_t count_ = 0;
    bool running_ = false;
    Sink sink_;
    std::thread thread_;
};

} // namespace event_relay
