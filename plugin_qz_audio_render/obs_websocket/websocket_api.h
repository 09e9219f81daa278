// SPDX-License-Identifier: GPL-2.0-or-later
// obs-websocket 5's interface for other modules, over libobs proc handlers only (no link to
// obs-websocket): the global procedure "obs_websocket_api_get_ph" hands out obs-websocket's own
// proc handler, whose procedures this file calls.
#pragma once

#include <obs.h>

namespace websocket_api {

// A request's handler, called on obs-websocket's thread: `request` (may be null) as the client
// sent it, `response` to fill; both belong to obs-websocket.
using RequestCallback = void (*)(obs_data_t *request, obs_data_t *response, void *param);
// What "vendor_request_register" takes as its "callback" (obs-websocket copies it).
struct CallbackRecord {
    RequestCallback callback;
    void *param;
};

struct Vendor {
    proc_handler_t *handler = nullptr; // obs-websocket's
    void *vendor = nullptr;            // obs-websocket's record of the vendor
};

// obs-websocket's proc handler and its API version, or null when it is not loaded.
proc_handler_t *Find(long long *version);
// Registers the vendor `name`; false when obs-websocket refuses (the name is taken).
bool Register(proc_handler_t *handler, const char *name, Vendor *out);
// Calls the vendor procedure `procedure` ("vendor_request_register", "vendor_request_unregister",
// "vendor_event_emit") for `type`, with the pointer `value` as `key` when given; true when
// obs-websocket answers success.
bool Call(const Vendor &vendor, const char *procedure, const char *type, const char *key = nullptr,
          void *value = nullptr);

} // namespace websocket_api
