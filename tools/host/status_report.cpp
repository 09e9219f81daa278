// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_report.h"

#include <cinttypes>

namespace host {

std::string status_line(obs_source_t *source) {
    calldata_t cd;
    calldata_init(&cd);
    std::string line;
    if (proc_handler_call(obs_source_get_proc_handler(source), "get_status", &cd)) {
        const char *reason = calldata_string(&cd, "reason");
        char text[512];
        std::snprintf(text, sizeof text,
                      "%s%s%s%s: blocks read %lld, refused %lld, skipped %lld; reconnects %lld",
                      calldata_string(&cd, "state"), reason && *reason ? " [" : "",
                      reason && *reason ? reason : "", reason && *reason ? "]" : "",
                      calldata_int(&cd, "blocks_read"), calldata_int(&cd, "blocks_refused"),
                      calldata_int(&cd, "blocks_skipped"), calldata_int(&cd, "reconnects"));
        line = text;
        if (calldata_bool(&cd, "drift_compensation")) {
            std::snprintf(text, sizeof text, "; measured %+.1f ppm",
                          calldata_float(&cd, "measured_ppm"));
            line += text;
        }
    }
    calldata_free(&cd);
    return line;
}

StatusWatch::StatusWatch(obs_source_t *source, std::FILE *out, const char *prefix)
    : source_(source), out_(out), prefix_(prefix) {
    signal_handler_connect(obs_source_get_signal_handler(source_), "status_changed", on_change,
                           this);
    // The source's reader may have changed its state before the watch was connected.
    calldata_t cd;
    calldata_init(&cd);
    if (proc_handler_call(obs_source_get_proc_handler(source_), "get_status", &cd)) {
        print(calldata_string(&cd, "state"), calldata_string(&cd, "reason"));
    }
    calldata_free(&cd);
}

void StatusWatch::print(const char *state, const char *reason) {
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
