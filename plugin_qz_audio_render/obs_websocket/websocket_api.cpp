// SPDX-License-Identifier: GPL-2.0-or-later
#include "websocket_api.h"

#include <callback/calldata.h>
#include <callback/proc.h>

namespace websocket_api {

proc_handler_t *Find(long long *version) {
    calldata_t cd;
    calldata_init(&cd);
    // Absent without obs-websocket, and in obs-websocket 4 (which has no such interface).
    proc_handler_t *handler =
        proc_handler_call(obs_get_proc_handler(), "obs_websocket_api_get_ph", &cd)
            ? static_cast<proc_handler_t *>(calldata_ptr(&cd, "ph"))
            : nullptr;
    // The first API version had no "get_api_version".
    *version = handler != nullptr && proc_handler_call(handler, "get_api_version", &cd)
                   ? calldata_int(&cd, "version")
                   : 1;
    calldata_free(&cd);
    return handler;
}

bool Register(proc_handler_t *handler, const char *name, Vendor *out) {
    calldata_t cd;
    calldata_init(&cd);
    calldata_set_string(&cd, "name", name);
    // A refused name (one registered already) leaves "vendor" unset.
    void *vendor =
        proc_handler_call(handler, "vendor_register", &cd) ? calldata_ptr(&cd, "vendor") : nullptr;
    calldata_free(&cd);
    if (vendor != nullptr) {
        *out = Vendor{handler, vendor};
    }
    return vendor != nullptr;
}

bool Call(const Vendor &vendor, const char *procedure, const char *type, const char *key,
          void *value) {
    if (vendor.handler == nullptr || vendor.vendor == nullptr) {
        return false;
    }
    calldata_t cd;
    calldata_init(&cd);
    calldata_set_ptr(&cd, "vendor", vendor.vendor);
    calldata_set_string(&cd, "type", type);
    if (key != nullptr) {
        calldata_set_ptr(&cd, key, value);
    }
    const bool ok =
        proc_handler_call(vendor.handler, procedure, &cd) && calldata_bool(&cd, "success");
    calldata_free(&cd);
    return ok;
}

} // namespace websocket_api
