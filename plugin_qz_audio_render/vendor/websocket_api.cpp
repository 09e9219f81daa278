// SPDX-License-Identifier: GPL-2.0-or-later
#include "websocket_api.h"

#include <callback/calldata.h>
#include <callback/proc.h>

namespace websocket_api {

namespace {

// obs-websocket copies this record when a request is registered.
struct RequestCallbackRecord {
    // obs-websocket reads this through a bare pointer, so the order and types of the members are
    // part of its interface and must stay as they are.
    RequestCallback callback;
    void *param;
};

// Calls a vendor procedure; obs-websocket answers each with "success".
bool CallForVendor(const Vendor &vendor, const char *procedure, calldata_t *cd) {
    // A default-made Vendor, as when registration never succeeded, fails here without any call.
    if (vendor.handler == nullptr || vendor.vendor == nullptr) {
        return false;
    }
    calldata_set_ptr(cd, "vendor", vendor.vendor);
    // Two things must hold: the handler knows the procedure, and the procedure reported success. A
    // "success" left unset reads as false.
    return proc_handler_call(vendor.handler, procedure, cd) && calldata_bool(cd, "success");
}

} // namespace

Found Find(proc_handler_t **handler, long long *version) {
    *handler = nullptr;
    *version = 0;
    calldata_t cd;
    calldata_init(&cd);
    // Absent without obs-websocket, and in obs-websocket 4 (which has no such interface).
    if (proc_handler_call(obs_get_proc_handler(), "obs_websocket_api_get_ph", &cd)) {
        *handler = static_cast<proc_handler_t *>(calldata_ptr(&cd, "ph"));
    }
    calldata_free(&cd);
    // Covers both a missing procedure and one that left "ph" unset. `*version` is then still 0.
    if (*handler == nullptr) {
        return Found::kAbsent;
    }
    // A fresh calldata, so nothing from the first call is passed to the second.
    calldata_init(&cd);
    // The first API version had no "get_api_version".
    *version =
        proc_handler_call(*handler, "get_api_version", &cd) ? calldata_int(&cd, "version") : 1;
    calldata_free(&cd);
    return *version >= kMinApiVersion ? Found::kFound : Found::kTooOld;
}

bool Register(proc_handler_t *handler, const char *name, Vendor *out) {
    calldata_t cd;
    calldata_init(&cd);
    calldata_set_string(&cd, "name", name);
    void *vendor = nullptr;
    // A refused name (one registered already) leaves "vendor" unset.
    if (proc_handler_call(handler, "vendor_register", &cd)) {
        vendor = calldata_ptr(&cd, "vendor");
    }
    calldata_free(&cd);
    // `*out` is written only on success; after a refusal the caller's Vendor is as it was.
    if (vendor == nullptr) {
        return false;
    }
    *out = Vendor{handler, vendor};
    return true;
}

bool RegisterRequest(const Vendor &vendor, const char *type, RequestCallback callback,
                     void *param) {
    // This record may live on the stack because it is copied during the call. What `param` points
    // to is not copied with it, and must stay valid as long as the request can be called.
    RequestCallbackRecord record{callback, param};
    calldata_t cd;
    calldata_init(&cd);
    calldata_set_string(&cd, "type", type);
    calldata_set_ptr(&cd, "callback", &record);
    const bool ok = CallForVendor(vendor, "vendor_request_register", &cd);
    calldata_free(&cd);
    return ok;
}

// `type` has to be the name given to RegisterRequest, since no other handle to the request is
// kept.
bool UnregisterRequest(const Vendor &vendor, const char *type) {
    calldata_t cd;
    calldata_init(&cd);
    calldata_set_string(&cd, "type", type);
    const bool ok = CallForVendor(vendor, "vendor_request_unregister", &cd);
    calldata_free(&cd);
    return ok;
}

bool Emit(const Vendor &vendor, const char *type, obs_data_t *data) {
    calldata_t cd;
    calldata_init(&cd);
    calldata_set_string(&cd, "type", type);
    // Passed as a bare pointer with no reference added here, so the caller keeps its own and
    // releases it after Emit.
    calldata_set_ptr(&cd, "data", data);
    const bool ok = CallForVendor(vendor, "vendor_event_emit", &cd);
    calldata_free(&cd);
    return ok;
}

} // namespace websocket_api
