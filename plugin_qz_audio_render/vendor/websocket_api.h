// SPDX-License-Identifier: GPL-2.0-or-later
// obs-websocket 5's interface for other modules, over libobs proc handlers only (no link to
// obs-websocket): the global procedure "obs_websocket_api_get_ph" hands out obs-websocket's own
// proc handler, which offers "get_api_version", "vendor_register", "vendor_request_register",
// "vendor_request_unregister" and "vendor_event_emit".
#pragma once

#include <obs.h>

namespace websocket_api {

// A request's handler, called on obs-websocket's thread: `request` (may be null) as the client
// sent it, `response` to fill; both belong to obs-websocket.
using RequestCallback = void (*)(obs_data_t *request, obs_data_t *response, void *param);

// The API version this code speaks (the callback record below is that of version 1 onwards).
constexpr long long kMinApiVersion = 1;

struct Vendor {
    proc_handler_t *handler = nullptr; // obs-websocket's
    void *vendor = nullptr;            // obs-websocket's record of the vendor
};

enum class Found { kAbsent, kTooOld, kFound };

// obs-websocket's proc handler and its API version, if it is loaded.
Found Find(proc_handler_t **handler, long long *version);
// Registers the vendor `name` with the handler Find returned; false when obs-websocket refuses.
bool Register(proc_handler_t *handler, const char *name, Vendor *out);
bool RegisterRequest(const Vendor &vendor, const char *type, RequestCallback callback, void *param);
bool UnregisterRequest(const Vendor &vendor, const char *type);
// Sends `data` (not taken) to the clients subscribed to vendor events, as event `type`.
bool Emit(const Vendor &vendor, const char *type, obs_data_t *data);

} // namespace websocket_api
