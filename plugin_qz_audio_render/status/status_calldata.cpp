// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_calldata.h"

#include <callback/calldata.h>
#include <callback/proc.h>

#include <cstring>

namespace status_calldata {

namespace {

using record_fields::Kind;

// A field's kind as libobs's declarations name it.
const char *DeclaredType(Kind kind) {
    switch (kind) {
    case Kind::kString:
        return "string";
    case Kind::kInt:
        return "int";
    case Kind::kBool:
        return "bool";
    case Kind::kFloat:
        return "float";
    }
    // A value outside the four kinds gets an empty type name instead of undefined behaviour at the
    // end of the function.
    return "";
}

// The status fields as a declaration's parameters, each after `prefix` ("out " or "").
std::string Parameters(const char *prefix) {
    std::string params;
    for (const record_fields::StatusField &f : record_fields::kStatusFields) {
        // The separator goes before every parameter except the first, so the list never ends in a
        // comma: with "out " it begins "out string state, out ...".
        if (!params.empty()) {
            params += ", ";
        }
        params += std::string(prefix) + DeclaredType(f.kind) + " " + f.key;
    }
    return params;
}

// The kind picks which member of `v` is read; the others are ignored. BytesFor counts sizes by the
// same four cases, so a new kind, or another setter here, must be matched there.
void Set(calldata_t *cd, const char *key, Kind kind, const record_fields::Value &v) {
    switch (kind) {
    case Kind::kString:
        calldata_set_string(cd, key, v.text);
        break;
    case Kind::kInt:
        calldata_set_int(cd, key, v.integer);
        break;
    case Kind::kBool:
        calldata_set_bool(cd, key, v.flag);
        break;
    case Kind::kFloat:
        calldata_set_float(cd, key, v.number);
        break;
    }
}

// libobs keeps a parameter as its name's length and bytes, then its value's: each a size_t and
// the bytes, the name's and a text's with their terminating zero; a size_t 0 ends the list.
size_t ParameterBytes(const char *key, size_t value_bytes) {
    // With an 8-byte size_t, "source" and its pointer take 2 * 8 + 6 + 1 + 8 = 31 bytes.
    return 2 * sizeof(size_t) + std::strlen(key) + 1 + value_bytes;
}

} // namespace

std::string GetStatusDeclaration() {
    return "void get_status(" + Parameters("out ") + ")";
}

std::string StatusChangedDeclaration() {
    return "void status_changed(ptr source, " + Parameters("") + ")";
}

void Write(calldata_t *cd, const record_fields::Record &record) {
    for (const record_fields::Field &f : record) {
        Set(cd, f.key.c_str(), f.kind, record_fields::ValueOf(f));
    }
}

// Takes each value straight from the snapshot through `f.of`, with no record built in between,
// which is what keeps an announcement on a fixed calldata free of allocation.
void Write(calldata_t *cd, const source_status::Snapshot &s) {
    for (const record_fields::StatusField &f : record_fields::kStatusFields) {
        Set(cd, f.key, f.kind, f.of(s));
    }
}

size_t BytesFor(const source_status::Snapshot &s) {
    // Starts with what surrounds the status fields: the closing size_t 0 and the "source" pointer
    // that a signal carries first. With 8-byte sizes and pointers that is 8 + 31 = 39 bytes.
    size_t bytes = sizeof(size_t) + ParameterBytes("source", sizeof(void *));
    for (const record_fields::StatusField &f : record_fields::kStatusFields) {
        const record_fields::Value v = f.of(s);
        switch (f.kind) {
        case Kind::kString:
            // The text's terminating zero is stored too, hence the + 1. strlen needs a text that
            // is not null.
            bytes += ParameterBytes(f.key, std::strlen(v.text) + 1);
            break;
        case Kind::kInt:
            bytes += ParameterBytes(f.key, sizeof(long long));
            break;
        case Kind::kBool:
            bytes += ParameterBytes(f.key, sizeof(bool));
            break;
        case Kind::kFloat:
            bytes += ParameterBytes(f.key, sizeof(double));
            break;
        }
    }
    return bytes;
}

record_fields::Value Read(const calldata_t *cd, const record_fields::StatusField &f) {
    record_fields::Value v;
    switch (f.kind) {
    case Kind::kString: {
        const char *text = calldata_string(cd, f.key);
        // calldata_string gives null for a parameter that is absent; callers get "" and need no
        // null check.
        v.text = text != nullptr ? text : "";
        break;
    }
    case Kind::kInt:
        v.integer = calldata_int(cd, f.key);
        break;
    case Kind::kBool:
        v.flag = calldata_bool(cd, f.key);
        break;
    case Kind::kFloat:
        v.number = calldata_float(cd, f.key);
        break;
    }
    return v;
}

void Read(const calldata_t *cd, status_copy::Copy *out) {
    out->Clear();
    for (size_t i = 0; i < record_fields::kStatusFieldCount; ++i) {
        // The copy keeps texts in its own pool, so `out` stays usable after `cd` is freed or its
        // signal has returned.
        out->Set(i, Read(cd, record_fields::kStatusFields[i]));
    }
}

bool Query(obs_source_t *source, record_fields::Record *out) {
    // Emptied before the first return, so a false result never leaves fields of an earlier query
    // behind.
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
            // Read's text points into `cd`, so each field is made before calldata_free below.
            out->push_back(record_fields::Make(f.key, f.kind, Read(&cd, f)));
        }
    }
    calldata_free(&cd);
    return answered;
}

} // namespace status_calldata
