// SPDX-License-Identifier: GPL-2.0-or-later
// obs-websocket 5's interface for other modules, as a stand-in in this process: the real one is
// a frontend plug-in that loads only into OBS Studio (tests/obs_studio drives that one). Its
// procedures are those the installed obs-websocket declares: "obs_websocket_api_get_ph" on
// libobs's proc handler, and on its own "get_api_version", "vendor_register" (a name once),
// "vendor_request_register", "vendor_request_unregister" and "vendor_event_emit", whose events
// it keeps as JSON.
#pragma once

#include <obs.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace obs_host {

class WebsocketStandIn {
  public:
    struct Event {
        std::string type;
        std::string json;
        std::string input; // the data's "inputName"
    };

    // Adds "obs_websocket_api_get_ph" to libobs's proc handler (once per process: libobs keeps
    // procedures until it shuts down) and answers it from now on.
    WebsocketStandIn();
    // From now on "obs_websocket_api_get_ph" hands out nothing.
    ~WebsocketStandIn();
    WebsocketStandIn(const WebsocketStandIn &) = delete;
    WebsocketStandIn &operator=(const WebsocketStandIn &) = delete;

    std::vector<std::string> Vendors();
    std::vector<Event> Events();
    // The events whose data has "inputName" `input`, in order.
    std::vector<Event> EventsOf(const std::string &input);
    // Waits until `count` events of `input` came, at most `timeout`; its events then.
    std::vector<Event>
    WaitForEventsOf(const std::string &input, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // While held, "vendor_event_emit" waits (on the vendor's thread) until Release.
    void Hold();
    void Release();
    // Whether an emit waits in Hold.
    bool WaitForHeldEmit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    static void GetPh(void *data, calldata_t *cd);
    static void ApiVersion(void *data, calldata_t *cd);
    static void Register(void *data, calldata_t *cd);
    static void Succeed(void *data, calldata_t *cd);
    static void Emit(void *data, calldata_t *cd);
    std::vector<Event> Of(const std::string &input) const; // with the mutex held

    proc_handler_t *handler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> names_;
    std::vector<std::string> vendors_; // registered names, in order; their records point here
    std::vector<Event> events_;
    bool hold_ = false;
    bool held_emit_ = false;
};

} // namespace obs_host
