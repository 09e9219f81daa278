// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_binding.h"

#include "status_calldata.h"

#include <callback/calldata.h>
#include <callback/proc.h>
#include <callback/signal.h>

#include <string>

namespace status_binding {

namespace {

constexpr const char *kReconnectDecl = "void reconnect(out bool requested, out bool folded)";

// An announcement's calldata lives on the announcing thread's stack: room for every field with
// any channel name a system can open (Linux: 255 bytes; Windows: MAX_PATH characters).
constexpr size_t kAnnounceStackBytes = 2048;

void Signal(obs_source_t *source, calldata_t *cd, const source_status::Snapshot &s) {
    calldata_set_ptr(cd, "source", source);
    status_calldata::Write(cd, s);
    signal_handler_signal(obs_source_get_signal_handler(source), "status_changed", cd);
}

void GetStatus(void *data, calldata_t *cd) {
    const source_status::Snapshot s = static_cast<const source_status::Status *>(data)->Get();
    status_calldata::Write(cd, record_fields::FromSnapshot(s));
}

void Reconnect(void *data, calldata_t *cd) {
    bool folded = false;
    calldata_set_bool(cd, "requested", static_cast<Reopenable *>(data)->RequestReopen(&folded));
    calldata_set_bool(cd, "folded", folded);
}

} // namespace

void DeclareSignal(obs_source_t *source) {
    if (source != nullptr) {
        // libobs keeps a pointer to the declaration's text: it lives as long as the module.
        static const std::string decl = status_calldata::StatusChangedDeclaration();
        signal_handler_add(obs_source_get_signal_handler(source), decl.c_str());
    }
}

void AddProcedure(obs_source_t *source, const source_status::Status *status) {
    if (source != nullptr) {
        // libobs keeps a pointer to the declaration's text: it lives as long as the module.
        static const std::string decl = status_calldata::GetStatusDeclaration();
        proc_handler_add(obs_source_get_proc_handler(source), decl.c_str(), GetStatus,
                         const_cast<source_status::Status *>(status));
    }
}

void AddReconnect(obs_source_t *source, Reopenable *target) {
    if (source != nullptr) {
        proc_handler_add(obs_source_get_proc_handler(source), kReconnectDecl, Reconnect, target);
    }
}

void Announce(obs_source_t *source, source_status::Status &status) {
    if (source == nullptr) {
        return;
    }
    const source_status::Snapshot &s = status.Current();
    // libobs refuses a fixed calldata's parameter that would fill it to the last byte.
    if (status_calldata::BytesFor(s) < kAnnounceStackBytes) {
        uint8_t stack[kAnnounceStackBytes];
        calldata_t cd;
        calldata_init_fixed(&cd, stack, sizeof stack);
        Signal(source, &cd, s);
        return;
    }
    // A name longer than any channel's can be (the source cannot open it, and tells so): on the
    // heap, the one announcement that allocates.
    calldata_t cd;
    calldata_init(&cd);
    Signal(source, &cd, s);
    calldata_free(&cd);
}

} // namespace status_binding
