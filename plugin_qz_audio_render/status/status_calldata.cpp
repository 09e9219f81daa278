// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_calldata.h"

#include <callback/calldata.h>
#include <callback/proc.h>

namespace status_calldata {

namespace {

// A field's kind as libobs's procedure declarations name it.
const char *DeclaredType(record_fields::Kind kind) {
    switch (kind) {
    case record_fields::Kind::kString:
        return "string";
    case record_fields::Kind::kInt:
        return "int";
    case record_fields::Kind::kBool:
        return "bool";
    case record_fields::Kind::kFloat:
        return "float";
    }
    return "";
}

} // namespace

std::string GetStatusDeclaration() {
    std::string decl = "void get_status(";
    for (const record_fields::StatusField &f : record_fields::kStatusFields) {
        if (&f != record_fields::kStatusFields) {
            decl += ", ";
        }
        decl += std::string("out ") + DeclaredType(f.kind) + " " + f.key;
    }
    return decl + ")";
}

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
        // Every status field, read back as the procedure wrote it.
        for (const record_fields::StatusField &f : record_fields::kStatusFields) {
            switch (f.kind) {
            case record_fields::Kind::kString: {
                const char *text = calldata_string(&cd, f.key);
                out->push_back(record_fields::String(f.key, text != nullptr ? text : ""));
                break;
            }
            case record_fields::Kind::kInt:
                out->push_back(record_fields::Int(f.key, calldata_int(&cd, f.key)));
                break;
            case record_fields::Kind::kBool:
                out->push_back(record_fields::Bool(f.key, calldata_bool(&cd, f.key)));
                break;
            case record_fields::Kind::kFloat:
                out->push_back(record_fields::Float(f.key, calldata_float(&cd, f.key)));
                break;
            }
        }
    }
    calldata_free(&cd);
    return answered;
}

} // namespace status_calldata
