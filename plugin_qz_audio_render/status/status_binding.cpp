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
constexpr const char *kStatusChangedDecl =
    "void status_changed(ptr source, string state, string reason)";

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
        signal_handler_add(obs_source_get_signal_handler(source), kStatusChangedDecl);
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

void Announce(obs_source_t *source, const source_status::Status &status) {
    if (source == nullptr) {
        return;
    }
    const source_status::Snapshot s = status.Get();
    // On the stack: the reader thread announces without allocating.
    uint8_t stack[512];
    calldata_t cd;
    calldata_init_fixed(&cd, stack, sizeof stack);
    calldata_set_ptr(&cd, "source", source);
    calldata_set_string(&cd, "state", source_status::StateId(s.state));
    calldata_set_string(&cd, "reason", source_status::ReasonText(s.reason));
    signal_handler_signal(obs_source_get_signal_handler(source), "status_changed", &cd);
}

} // namespace status_binding
