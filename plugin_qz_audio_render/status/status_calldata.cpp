// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_calldata.h"

#include <callback/calldata.h>
#include <callback/proc.h>

namespace status_calldata {

void Write(calldata_t *cd, const record_fields::Record &record) {
    for (const record_fields::Field &f : record) {
        switch (f.kind) {
        case record_fields::Kind::kString:
            calldata_set_string(cd, f.key.c_str(), f.text.c_str());
            break;
        case record_fields::Kind::kInt:
            calldata_set_int(cd, f.key.c_str(), f.integer);
            break;
        case record_fields::Kind::kBool:
            calldata_set_bool(cd, f.key.c_str(), f.flag);
            break;
        case record_fields::Kind::kFloat:
            calldata_set_float(cd, f.key.c_str(), f.number);
            break;
        }
    }
}

bool Query(obs_source_t *source, record_fields::Record *out) {
    out->clear();
    if (source == nullptr) {
        return false;
    }
    calldata_t cd;
    calldata_init(&cd);
    const bool answered = proc_handler_call(obs_source_get_proc_handler(source), "get_status", &cd);
    if (answered) {
        // The keys and kinds of a status record, read back as the procedure wrote them.
        *out = record_fields::FromSnapshot(source_status::Snapshot{});
        for (record_fields::Field &f : *out) {
            const char *key = f.key.c_str();
            switch (f.kind) {
            case record_fields::Kind::kString: {
                const char *text = calldata_string(&cd, key);
                f = record_fields::String(key, text != nullptr ? text : "");
                break;
            }
            case record_fields::Kind::kInt:
                f.integer = calldata_int(&cd, key);
                break;
            case record_fields::Kind::kBool:
                f.flag = calldata_bool(&cd, key);
                break;
            case record_fields::Kind::kFloat:
                f.number = calldata_float(&cd, key);
                break;
            }
        }
    }
    calldata_free(&cd);
    return answered;
}

} // namespace status_calldata
