// SPDX-License-Identifier: GPL-2.0-or-later
#include "record_fields.h"

#include "utf8_repair.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace record_fields {

namespace {

// `s` with every malformed byte replaced by U+FFFD: JSON writers refuse malformed UTF-8.
std::string ValidUtf8(const std::string &s) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(s.data());
    return utf8_repair::Repaired(bytes, bytes + s.size(), utf8_repair::Replace::kEachByte);
}

void AppendJsonString(std::string &out, const std::string &s) {
    out += '"';
    for (const char c : s) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
        // control characters below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendValue(std::string &out, const Field &f) {
    char number[64];
    switch (f.kind) {
    case Kind::kString:
        AppendJsonString(out, f.text);
        // Returns rather than breaks: `number` is not filled for a string and must not be
        // appended.
        return;
    case Kind::kInt:
        std::snprintf(number, sizeof number, "%lld", f.integer);
        break;
    case Kind::kBool:
        std::snprintf(number, sizeof number, "%s", f.flag ? "true" : "false");
        break;
    case Kind::kFloat:
        // JSON has no way to write an infinity or a NaN.
        if (!std::isfinite(f.number)) {
            std::snprintf(number, sizeof number, "null");
        } else {
            // 17 significant digits bring back the same double when parsed; 0.1 is written as
            // 0.10000000000000001.
            std::snprintf(number, sizeof number, "%.17g", f.number);
        }
        break;
    }
    out += number;
}

Field Named(const char *key, Kind kind) {
    Field f;
    f.key = key;
    f.kind = kind;
    return f;
}

} // namespace

// Text is repaired here, on the way in, so the writer need not check it again; Make comes through
// here too.
Field String(const char *key, const std::string &value) {
    Field f = Named(key, Kind::kString);
    f.text = ValidUtf8(value);
    return f;
}

Field Int(const char *key, long long value) {
    Field f = Named(key, Kind::kInt);
    f.integer = value;
    return f;
}

Field Bool(const char *key, bool value) {
    Field f = Named(key, Kind::kBool);
    f.flag = value;
    return f;
}

Field Float(const char *key, double value) {
    Field f = Named(key, Kind::kFloat);
    f.number = value;
    return f;
}

Field Make(const char *key, Kind kind, const Value &value) {
    switch (kind) {
    case Kind::kString:
        // Constructing a std::string from a null pointer is undefined, so null becomes empty text.
        return String(key, value.text != nullptr ? value.text : "");
    case Kind::kInt:
        return Int(key, value.integer);
    case Kind::kBool:
        return Bool(key, value.flag);
    case Kind::kFloat:
        return Float(key, value.number);
    }
    return Named(key, kind);
}

// Sets every member whatever the kind; those the kind does not use carry the field's defaults. The
// text pointer lasts only while the field lives and its text is unchanged.
Value ValueOf(const Field &field) {
    Value v;
    v.text = field.text.c_str();
    v.integer = field.integer;
    v.flag = field.flag;
    v.number = field.number;
    return v;
}

namespace {

using source_status::Snapshot;

Value Text(const char *text) {
    Value v;
    v.text = text;
    return v;
}

Value Count(uint64_t count) {
    Value v;
    v.integer = static_cast<long long>(count);
    return v;
}

} // namespace

// Each entry reads its value straight from the snapshot, so the snapshot must outlive the Value:
// the channel's text points into it. A new entry needs kStatusFieldCount raised with it. A count
// larger than the list would leave entries with a null key and a null function, which FromSnapshot
// would call.
const StatusField kStatusFields[kStatusFieldCount] = {
    {"state", Kind::kString,
     [](const Snapshot &s) { return Text(source_status::StateId(s.state)); }},
    {"reason", Kind::kString,
     [](const Snapshot &s) { return Text(source_status::ReasonText(s.reason)); }},
    {"channel", Kind::kString, [](const Snapshot &s) { return Text(s.channel.c_str()); }},
    {"blocks_read", Kind::kInt, [](const Snapshot &s) { return Count(s.blocks_read); }},
    {"blocks_refused", Kind::kInt, [](const Snapshot &s) { return Count(s.blocks_refused); }},
    {"blocks_skipped", Kind::kInt, [](const Snapshot &s) { return Count(s.blocks_skipped); }},
    {"reconnects", Kind::kInt, [](const Snapshot &s) { return Count(s.reconnects); }},
    {"drift_compensation", Kind::kBool,
     [](const Snapshot &s) {
         Value v;
         v.flag = s.drift_compensation;
         return v;
     }},
    {"measured_ppm", Kind::kFloat,
     [](const Snapshot &s) {
         Value v;
         v.number = s.measured_ppm;
         return v;
     }},
};

Record FromSnapshot(const source_status::Snapshot &s) {
    Record r;
    r.reserve(std::size(kStatusFields));
    for (const StatusField &f : kStatusFields) {
        // Make copies the text, so the finished record no longer depends on the snapshot.
        r.push_back(Make(f.key, f.kind, f.of(s)));
    }
    return r;
}

Record FromChannel(const audio_shm_channel_info &info) {
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    const std::string name(info.name, strnlen(info.name, sizeof info.name));
    Record r = {
        String("name", name),
        Int("sample_rate", info.sample_rate),
        Int("channels", info.channels),
        Int("bits_per_sample", info.bits_per_sample),
        Int("audio_format", info.audio_format),
        Int("block_bytes", info.block_bytes),
    };
    // A negative value means unknown, and the key is then left out rather than given as false; 1
    // gives true and 0 gives false.
    if (info.producer >= 0) {
        r.push_back(Bool("producer", info.producer == 1));
    }
    if (info.reader >= 0) {
        r.push_back(Bool("reader", info.reader == 1));
    }
    return r;
}

std::string ToJson(const Record &record) {
    std::string out = "{";
    for (const Field &f : record) {
        // The text starts as the brace alone, so a length above 1 means a field has been written
        // and a comma is due. A state of "playing" and 3 blocks read give
        // {"state":"playing","blocks_read":3}; an empty record gives {}.
        if (out.size() > 1) {
            out += ',';
        }
        AppendJsonString(out, f.key);
        out += ':';
        AppendValue(out, f);
    }
    out += '}';
    return out;
}

} // namespace record_fields
