// SPDX-License-Identifier: GPL-2.0-or-later
// A status or a channel as a flat list of named, typed fields, and that list as JSON. One list per
// kind of record, so that the source's "get_status", the obs-websocket vendor, audio-render-host
// and audio-shm-inspect all show the same keys with the same values. Free of libobs.
#pragma once

#include "audio_shm.h"
#include "source_status.h"

#include <string>
#include <vector>

namespace record_fields {

enum class Kind { kString, kInt, kBool, kFloat };

struct Field {
    std::string key;
    Kind kind = Kind::kString;
    std::string text; // kString: valid UTF-8 (a malformed sequence becomes U+FFFD)
    long long integer = 0;
    bool flag = false;
    double number = 0;
};
using Record = std::vector<Field>;

Field String(const char *key, const std::string &value);
Field Int(const char *key, long long value);
Field Bool(const char *key, bool value);
Field Float(const char *key, double value);

// A field's value where it is kept, read without copying or allocating: the member its kind
// names is set; `text` points into what it was read from, or at a constant.
struct Value {
    const char *text = "";
    long long integer = 0;
    bool flag = false;
    double number = 0;
};
// `value` as a field of `key` and `kind`.
Field Make(const char *key, Kind kind, const Value &value);
// `field`'s value; its text stays the field's.
Value ValueOf(const Field &field);

// One field of a status record: its key, its kind and where a snapshot keeps it.
struct StatusField {
    const char *key;
    Kind kind;
    Value (*of)(const source_status::Snapshot &s);
};
// The fields of a status record, in order: the answer of a source's "get_status", its
// "status_changed" signal, the vendor's JSON and the tools' records are all written from this
// one list.
constexpr size_t kStatusFieldCount = 9;
extern const StatusField kStatusFields[kStatusFieldCount];

// Each of kStatusFields, as `s` has it.
Record FromSnapshot(const source_status::Snapshot &s);
// name, sample_rate, channels, bits_per_sample, audio_format, block_bytes, then producer and
// reader as booleans, each left out when the channel cannot tell.
Record FromChannel(const audio_shm_channel_info &info);

// {"key":value,...} in the record's order; strings escaped, a non-finite float as null.
std::string ToJson(const Record &record);

} // namespace record_fields
