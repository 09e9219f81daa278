// SPDX-License-Identifier: GPL-2.0-or-later
#include "vendor.h"

#include "event_relay.h"
#include "source_uuid.h"
#include "vendor_requests.h"
#include "websocket_api.h"

#include <callback/calldata.h>
#include <callback/signal.h>

#include <atomic>
#include <exception>
#include <mutex>

namespace vendor {

namespace {

constexpr const char *kVendorName = "audio_render";
constexpr const char *kEventName = "StatusChanged";
// The API version whose callback record this code passes (that of version 1 onwards).
constexpr long long kMinApiVersion = 1;

using Handler = void (*)(obs_data_t *request, obs_data_t *response);
struct Request {
    const char *type;
    Handler handler;
};
constexpr Request kRequests[] = {
    {"GetStatus", vendor_requests::GetStatus},
    {"ListChannels", vendor_requests::ListChannels},
    {"Reconnect", vendor_requests::Reconnect},
};

struct State {
    std::mutex mutex; // registration, start and stop
    std::atomic<bool> registered{false};
    bool stopped = false;
    bool looked = false;     // the first look for obs-websocket was logged
    bool unregister = false; // obs-websocket outlives this module: take the requests back
    websocket_api::Vendor api;
    event_relay::Relay relay;
};

State &Shared() {
    static State state;
    return state;
}

// On obs-websocket's thread: nothing may escape into it.
void OnRequest(obs_data_t *request, obs_data_t *response, void *param) {
    try {
        static_cast<const Request *>(param)->handler(request, response);
    } catch (const std::exception &e) {
        obs_data_set_string(response, "error", e.what());
    } catch (...) {
        obs_data_set_string(response, "error", "the request failed");
    }
}

void RegisterRequests(State &s) {
    for (const Request &r : kRequests) {
        websocket_api::CallbackRecord record{OnRequest, const_cast<Request *>(&r)};
        if (!websocket_api::Call(s.api, "vendor_request_register", r.type, "callback", &record)) {
            blog(LOG_WARNING, "audio render vendor request not registered [%s]", r.type);
        }
    }
}

// With the mutex held. True once registered.
bool TryRegister(State &s) {
    if (s.registered.load() || s.stopped) {
        return s.registered.load();
    }
    long long version = 0;
    proc_handler_t *handler = websocket_api::Find(&version);
    if (handler == nullptr || version < kMinApiVersion) {
        if (!s.looked) {
            blog(LOG_DEBUG,
                 handler == nullptr ? "audio render vendor: no obs-websocket (yet)"
                                    : "audio render vendor: obs-websocket too old [api %lld]",
                 version);
            s.looked = true;
        }
        return false;
    }
    s.looked = true;
    if (!websocket_api::Register(handler, kVendorName, &s.api)) {
        blog(LOG_WARNING, "audio render vendor refused by obs-websocket [%s]", kVendorName);
        s.stopped = true; // the name is someone else's: no further tries
        return false;
    }
    RegisterRequests(s);
    if (!s.relay.Start([&s](const status_event::Change &change) {
            if (obs_data_t *event = status_event::Make(change)) {
                websocket_api::Call(s.api, "vendor_event_emit", kEventName, "data", event);
                obs_data_release(event);
            }
        })) {
        blog(LOG_WARNING, "audio render vendor sends no events: its thread did not start");
    }
    s.registered.store(true);
    blog(LOG_INFO, "audio render vendor registered with obs-websocket [api %lld]", version);
    return true;
}

void OnSourceCreate(void *, calldata_t *) {
    State &s = Shared();
    if (s.registered.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    TryRegister(s);
}

// On the source's reader thread (or the thread that created or updated it): the signal's fields
// and the input's name are copied here, without allocating, while the source is sure to live;
// the event is made and sent on the relay's thread.
void OnStatusChanged(void *, calldata_t *cd) {
    State &s = Shared();
    if (!s.registered.load()) {
        return;
    }
    auto *source = static_cast<obs_source_t *>(calldata_ptr(cd, "source"));
    if (source == nullptr) {
        return;
    }
    status_event::Change change;
    status_event::Take(source, cd, &change);
    s.relay.Post(&change);
}

} // namespace

void Start() {
    State &s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopped = false;
    // Loaded before this module, obs-websocket is unloaded after it (libobs unloads modules in
    // the reverse order of their loads).
    s.unregister = TryRegister(s);
    if (!s.registered.load()) {
        signal_handler_connect(obs_get_signal_handler(), "source_create", OnSourceCreate, nullptr);
    }
}

void Stop() {
    State &s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    signal_handler_disconnect(obs_get_signal_handler(), "source_create", OnSourceCreate, nullptr);
    s.relay.Stop();
    if (s.registered.load() && s.unregister) {
        for (const Request &r : kRequests) {
            websocket_api::Call(s.api, "vendor_request_unregister", r.type);
        }
    }
    s.registered.store(false);
    s.stopped = true;
    s.api = websocket_api::Vendor{};
}

void Follow(obs_source_t *source) {
    if (source != nullptr) {
        // Looked up here, once, so that the announcing thread finds it without a symbol search.
        source_uuid::Available();
        signal_handler_connect(obs_source_get_signal_handler(source), "status_changed",
                               OnStatusChanged, nullptr);
    }
}

} // namespace vendor
