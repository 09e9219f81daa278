// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_report.h"

#include "record_fields.h"
#include "status_calldata.h"

namespace host {

// Turns a source's status into text, either as one JSON answer on request or as a line per change.
// The watch connects to the signal first and then queries the current state, printing both through
// the same method. It keeps the source, stream and prefix as plain pointers, so all three must
// outlive it.
std::string status_line(obs_source_t *source) {
    record_fields::Record status;
    return status_calldata::Query(source, &status) ? record_fields::ToJson(status) : "";
}

StatusWatch::StatusWatch(obs_source_t *source, std::FILE *out, const char *prefix)
    : source_(source), out_(out), prefix_(prefix) {
    signal_handler_connect(obs_source_get_signal_handler(source_), "status_changed", on_change,
                           this);
    // The source's reader may have changed its state before the watch was connected.
    calldata_t cd;
    calldata_init(&cd);
    if (proc_handler_call(obs_source_get_proc_handler(source_), "get_status", &cd)) {
        // The strings belong to the call data, so they are printed before it is freed.
        print(calldata_string(&cd, "state"), calldata_string(&cd, "reason"));
    }
    calldata_free(&cd);
}

void StatusWatch::print(const char *state, const char *reason) {
    // A null or empty reason drops the brackets too, leaving just the state.
    std::fprintf(out_, "%s: status %s%s%s%s\n", prefix_, state, reason && *reason ? " [" : "",
                 reason && *reason ? reason : "", reason && *reason ? "]" : "");
    std::fflush(out_);
}

StatusWatch::~StatusWatch() {
    signal_handler_disconnect(obs_source_get_signal_handler(source_), "status_changed", on_change,
                              this);
}

void StatusWatch::on_change(void *param, calldata_t *cd) {
    static_cast<StatusWatch *>(param)->print(calldata_string(cd, "state"),
                                             calldata_string(cd, "reason"));
}

} // namespace host
