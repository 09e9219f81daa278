// SPDX-License-Identifier: GPL-2.0-or-later
#include "websocket_stand_in.h"

#include <callback/calldata.h>
#include <callback/proc.h>

#include <atomic>

namespace obs_host {

namespace {

// The stand-in that answers libobs's global procedure now, if any.
std::atomic<WebsocketStandIn *> current{nullptr};

} // namespace

WebsocketStandIn::WebsocketStandIn() : handler_(proc_handler_create()) {
    proc_handler_add(handler_, "void get_api_version(out int version)", ApiVersion, this);
    proc_handler_add(handler_, "void vendor_register(in string name, out ptr vendor)", Register,
                     this);
    proc_handler_add(handler_,
                     "bool vendor_request_register(in ptr vendor, in string type, in ptr callback)",
                     Succeed, this);
    proc_handler_add(handler_, "bool vendor_request_unregister(in ptr vendor, in string type)",
                     Succeed, this);
    proc_handler_add(handler_, "bool vendor_event_emit(in ptr vendor, in string type, in ptr data)",
                     Emit, this);
    static bool added = false;
    if (!added) {
        proc_handler_add(obs_get_proc_handler(), "bool obs_websocket_api_get_ph(out ptr ph)", GetPh,
                         nullptr);
        added = true;
    }
    // Stored last, so GetPh hands out the handler only once all its procedures are on it.
    current.store(this);
}

WebsocketStandIn::~WebsocketStandIn() {
    // Cleared before the destroy, so that a later GetPh leaves "ph" unset and doesn't hand out a
    // destroyed handler.
    current.store(nullptr);
    proc_handler_destroy(handler_);
}

void WebsocketStandIn::GetPh(void *, calldata_t *cd) {
    if (WebsocketStandIn *self = current.load()) {
        calldata_set_ptr(cd, "ph", self->handler_);
    }
}

void WebsocketStandIn::ApiVersion(void *, calldata_t *cd) {
    calldata_set_int(cd, "version", 1);
}

void WebsocketStandIn::Register(void *data, calldata_t *cd) {
    auto *self = static_cast<WebsocketStandIn *>(data);
    const char *name = calldata_string(cd, "name");
    std::lock_guard<std::mutex> lock(self->mutex_);
    // `insert` reports false for a name already present: registering "a" twice gives the second
    // call no "vendor" and leaves one "a" in `vendors_`.
    if (name != nullptr && self->names_.insert(name).second) {
        self->vendors_.push_back(name);
        calldata_set_ptr(cd, "vendor", self);
    }
}

void WebsocketStandIn::Succeed(void *, calldata_t *cd) {
    calldata_set_bool(cd, "success", true);
}

void WebsocketStandIn::Emit(void *data, calldata_t *cd) {
    auto *self = static_cast<WebsocketStandIn *>(data);
    const char *type = calldata_string(cd, "type");
    auto *event = static_cast<obs_data_t *>(calldata_ptr(cd, "data"));
    std::unique_lock<std::mutex> lock(self->mutex_);
    // Set and notified before the wait so that WaitForHeldEmit sees the emit arrive. The wait
    // gives up the mutex, which Release needs; with `hold_` false it returns at once.
    self->held_emit_ = self->hold_;
    self->changed_.notify_all();
    self->changed_.wait(lock, [self] { return !self->hold_; });
    self->held_emit_ = false;
    const char *input = event != nullptr ? obs_data_get_string(event, "inputName") : nullptr;
    // The strings are copied, so an event outlives the caller's data. Null data is still recorded,
    // with empty JSON and input.
    self->events_.push_back({type != nullptr ? type : "",
                             event != nullptr ? obs_data_get_json(event) : "",
                             input != nullptr ? input : ""});
    // The earlier notify came before the event was stored; this one lets WaitForEventsOf count it.
    self->changed_.notify_all();
    calldata_set_bool(cd, "success", true);
}

std::vector<std::string> WebsocketStandIn::Vendors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return vendors_;
}

std::vector<WebsocketStandIn::Event> WebsocketStandIn::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<WebsocketStandIn::Event> WebsocketStandIn::EventsOf(const std::string &input) {
    std::lock_guard<std::mutex> lock(mutex_);
    // `Of` takes no lock itself, since locking this non-recursive mutex twice would deadlock.
    return Of(input);
}

std::vector<WebsocketStandIn::Event>
WebsocketStandIn::WaitForEventsOf(const std::string &input, size_t count,
                                  std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The result is ignored: on timeout the caller gets what came, so waiting for 2 may return 1
    // event, or more than 2 if they came quickly.
    changed_.wait_for(lock, timeout, [&] { return Of(input).size() >= count; });
    return Of(input);
}

std::vector<WebsocketStandIn::Event> WebsocketStandIn::Of(const std::string &input) const {
    std::vector<Event> of;
    for (const Event &e : events_) {
        if (e.input == input) {
            of.push_back(e);
        }
    }
    return of;
}

void WebsocketStandIn::Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
}

void WebsocketStandIn::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    // Held emits and the waiting callers share `changed_`, so waking just one could pick a thread
    // whose condition still fails.
    changed_.notify_all();
}

bool WebsocketStandIn::WaitForHeldEmit(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // False means the timeout passed with no emit held.
    return changed_.wait_for(lock, timeout, [this] { return held_emit_; });
}

} // namespace obs_host
