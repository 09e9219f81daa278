// SPDX-License-Identifier: GPL-2.0-or-later
// The stand-in obs.dll (see obs_stub.h). Only what the module needs: settings with user values
// and defaults, no locale tables, a log and a packet record.
#include <windows.h>

#define OBS_STUB_BUILD
#include "obs_stub.h"
#include "performance_clock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Stands in for the host by writing down what the module does and letting tests read it back.
// Registration, log lines, audio, thread names, procedures and signals go into globals behind one
// mutex, and the stub_ queries read them under the same mutex. Settings objects are apart from
// this: the test creates, fills and destroys them, and they are not locked. Procedure calls run
// the other way, from a test into the module, with results coming back through call_values. The
// records build up until stub_reset, so a test that shares the process has to count from where it
// started.
struct obs_data {
    std::map<std::string, std::string> strings;
    // Defaults are kept apart so that obs_data_has_user_value does not see them while the getters
    // can still fall back on them.
    std::map<std::string, long long> ints, default_ints;
    std::map<std::string, bool> bools, default_bools;
};

namespace {

// The source is used as an identity only and is not dereferenced, so a test may pass the address
// of any object, such as an int.
struct Packet {
    const obs_source_t *source = nullptr;
    obs_source_audio meta{};
    std::vector<unsigned char> plane;
    uint64_t arrived_ns = 0;
};

// Guards the globals below. It is not recursive, so no function that takes it may be called with
// it held, including from a procedure of the module.
std::mutex mutex;
obs_source_info registered{};
size_t registered_size = 0;
int registered_count = 0;
std::vector<std::pair<int, std::string>> log_lines;
std::vector<Packet> packets;
std::vector<std::string> thread_names;

// The stub's handlers are the source pointers themselves; call data is kept here, by object.
struct Proc {
    proc_handler_proc_t call;
    void *data;
};
std::map<const void *, std::map<std::string, Proc>> procs;
std::map<const void *, std::vector<std::string>> signal_decls;
std::map<const void *, std::map<std::string, std::vector<std::string>>> signals_emitted;
// Keyed by the address of the call data, so entries have to be erased after use: a later
// calldata_t at the same stack address would otherwise inherit old values.
std::map<const calldata_t *, std::map<std::string, std::string>> call_values;

// "void name(...)" -> "name".
std::string decl_name(const char *decl) {
    std::string d = decl;
    const size_t open = d.find('(');
    // Searching backwards from the parenthesis ignores spaces among the parameters: "void
    // get_state(out string s)" has open = 14 and space = 4, giving 9 characters from index 5,
    // "get_state". With no space, npos + 1 wraps to 0 and the name starts at the beginning.
    const size_t space = d.rfind(' ', open);
    return d.substr(space + 1, open - space - 1);
}

} // namespace

// Packet and log indices start from 0 again afterwards. Procedures of sources still alive are
// forgotten too and can no longer be called.
OBS_STUB_API void stub_reset(void) {
    std::lock_guard<std::mutex> lock(mutex);
    registered = obs_source_info{};
    registered_size = 0;
    registered_count = 0;
    log_lines.clear();
    packets.clear();
    thread_names.clear();
    procs.clear();
    signal_decls.clear();
    signals_emitted.clear();
    call_values.clear();
}

OBS_STUB_API obs_data_t *stub_data_create(void) {
    return new obs_data;
}
OBS_STUB_API void stub_data_destroy(obs_data_t *data) {
    delete data;
}
OBS_STUB_API void stub_data_set_string(obs_data_t *data, const char *name, const char *value) {
    // A value equal to the default still counts as a user value once it is set here.
    data->strings[name] = value;
}
OBS_STUB_API void stub_data_set_bool(obs_data_t *data, const char *name, bool value) {
    data->bools[name] = value;
}

OBS_STUB_API void stub_data_set_int(obs_data_t *data, const char *name, long long value) {
    data->ints[name] = value;
}

OBS_STUB_API const struct obs_source_info *stub_registered(size_t *size, int *count) {
    std::lock_guard<std::mutex> lock(mutex);
    *size = registered_size;
    *count = registered_count;
    // Points at the global itself, so the contents change with the next registration or reset.
    return &registered;
}

namespace {
int find_line(int level, const std::string &text, bool prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < log_lines.size(); ++i) {
        const std::string &line = log_lines[i].second;
        // Both modes compare the formatted text. A line shorter than the prefix does not match,
        // and "measured rate 4823" as a prefix accepts whatever digits follow.
        if (log_lines[i].first == level &&
            (prefix ? line.compare(0, text.size(), text) == 0 : line == text)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
} // namespace

OBS_STUB_API int stub_log_find(int level, const char *text) {
    return find_line(level, text, false);
}
OBS_STUB_API int stub_log_find_prefix(int level, const char *prefix) {
    return find_line(level, prefix, true);
}

// Names outlive their threads, so this can be asked after the source is destroyed and its reader
// joined.
OBS_STUB_API bool stub_thread_named(const char *name) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &n : thread_names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

OBS_STUB_API int stub_packet_count(void) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(packets.size());
}

OBS_STUB_API bool stub_packet(int i, struct obs_source_audio *out, void *plane, size_t cap,
                              size_t *plane_size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (i < 0 || static_cast<size_t>(i) >= packets.size()) {
        // The outputs are left untouched here.
        return false;
    }
    const Packet &p = packets[static_cast<size_t>(i)];
    *out = p.meta;
    *plane_size = p.plane.size();
    // The reported size is the full one even when less is copied. For 3840 recorded bytes, a cap
    // of 3844 copies them all, while a cap of 0 copies nothing and still gives the metadata and
    // 3840.
    std::memcpy(plane, p.plane.data(), p.plane.size() < cap ? p.plane.size() : cap);
    return true;
}

OBS_STUB_API uint64_t stub_packet_time_ns(int i) {
    std::lock_guard<std::mutex> lock(mutex);
    if (i < 0 || static_cast<size_t>(i) >= packets.size()) {
        return 0;
    }
    return packets[static_cast<size_t>(i)].arrived_ns;
}

// The libobs functions of cmake/obs-imports.def, with the headers' signatures.

OBS_STUB_API void blog(int log_level, const char *format, ...) {
    // Formatted at once, since the arguments last only for this call, and before the lock is
    // taken. Text beyond 4095 characters is cut, so an exact search for a longer line would miss.
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex);
    log_lines.emplace_back(log_level, text);
}

OBS_STUB_API bool obs_data_has_user_value(obs_data_t *data, const char *name) {
    return data->strings.count(name) + data->ints.count(name) + data->bools.count(name) > 0;
}
OBS_STUB_API const char *obs_data_get_string(obs_data_t *data, const char *name) {
    const auto it = data->strings.find(name);
    // The pointer belongs to the settings object and holds until the name is set again or the
    // object is destroyed.
    return it != data->strings.end() ? it->second.c_str() : "";
}
OBS_STUB_API long long obs_data_get_int(obs_data_t *data, const char *name) {
    const auto it = data->ints.find(name);
    // A user value wins even when it is 0. Using find instead of [] keeps a read from creating a
    // user value.
    if (it != data->ints.end()) {
        return it->second;
    }
    const auto def = data->default_ints.find(name);
    return def != data->default_ints.end() ? def->second : 0;
}
OBS_STUB_API bool obs_data_get_bool(obs_data_t *data, const char *name) {
    const auto it = data->bools.find(name);
    if (it != data->bools.end()) {
        return it->second;
    }
    const auto def = data->default_bools.find(name);
    return def != data->default_bools.end() && def->second;
}
OBS_STUB_API void obs_data_set_default_int(obs_data_t *data, const char *name, long long val) {
    data->default_ints[name] = val;
}
OBS_STUB_API void obs_data_set_default_bool(obs_data_t *data, const char *name, bool val) {
    data->default_bools[name] = val;
}

// No locale files: no table, so every lookup misses.
OBS_STUB_API lookup_t *obs_module_load_locale(obs_module_t *, const char *, const char *) {
    return nullptr;
}
OBS_STUB_API bool text_lookup_getstr(lookup_t *lookup, const char *, const char **) {
    // With the null table from above this is false and the output string is not written, so the
    // module falls back to the key itself.
    return lookup != nullptr;
}
OBS_STUB_API void text_lookup_destroy(lookup_t *) {}

OBS_STUB_API void obs_register_source_s(const struct obs_source_info *info, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    // Copies no more than both sides hold, while registered_size keeps the caller's figure so that
    // a test can compare it with its own sizeof.
    std::memcpy(&registered, info, size < sizeof registered ? size : sizeof registered);
    registered_size = size;
    ++registered_count;
}

OBS_STUB_API void obs_source_output_audio(obs_source_t *source,
                                          const struct obs_source_audio *audio) {
    Packet p;
    p.source = source;
    // Taken before the lock, so waiting for another thread does not delay the recorded arrival.
    p.arrived_ns = performance_clock_ns();
    p.meta = *audio;
    // Only the first plane is kept: 480 frames of stereo float are 3840 bytes when interleaved,
    // but 1920 when planar, which is one channel. A null plane leaves an empty record that still
    // counts as a packet.
    const unsigned char *first = audio->data[0];
    if (first != nullptr) {
        // libobs reads this many bytes from each plane.
        p.plane.assign(first,
                       first + get_audio_size(audio->format, audio->speakers, audio->frames));
    }
    // These point into the caller's buffers, which may be reused after the call, so readers get
    // null instead of stale addresses.
    for (auto &d : p.meta.data) {
        d = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    packets.push_back(std::move(p));
}

// These three are accepted and leave no record, so a test cannot observe them here.
OBS_STUB_API void obs_source_set_monitoring_type(obs_source_t *, enum obs_monitoring_type) {}
OBS_STUB_API void obs_source_set_muted(obs_source_t *, bool) {}
OBS_STUB_API void obs_source_set_sync_offset(obs_source_t *, int64_t) {}

OBS_STUB_API void os_set_thread_name(const char *name) {
    std::lock_guard<std::mutex> lock(mutex);
    thread_names.emplace_back(name);
}

OBS_STUB_API int stub_packet_count_of(const obs_source_t *source) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const Packet &p : packets) {
        n += p.source == source ? 1 : 0;
    }
    return n;
}

OBS_STUB_API proc_handler_t *obs_source_get_proc_handler(const obs_source_t *source) {
    // The cast pointer serves only as a map key, which is why call() can look up procs by the
    // source directly.
    return reinterpret_cast<proc_handler_t *>(const_cast<obs_source_t *>(source));
}
OBS_STUB_API signal_handler_t *obs_source_get_signal_handler(const obs_source_t *source) {
    return reinterpret_cast<signal_handler_t *>(const_cast<obs_source_t *>(source));
}
OBS_STUB_API void proc_handler_add(proc_handler_t *handler, const char *decl,
                                   proc_handler_proc_t proc, void *data) {
    std::lock_guard<std::mutex> lock(mutex);
    // Adding the same name again replaces the earlier procedure.
    procs[handler][decl_name(decl)] = Proc{proc, data};
}
OBS_STUB_API bool signal_handler_add(signal_handler_t *handler, const char *decl) {
    std::lock_guard<std::mutex> lock(mutex);
    signal_decls[handler].push_back(decl_name(decl));
    return true;
}
OBS_STUB_API void signal_handler_signal(signal_handler_t *handler, const char *signal,
                                        calldata_t *params) {
    std::lock_guard<std::mutex> lock(mutex);
    // Going through c_str() drops the stored terminator, which would otherwise end the joined text
    // of stub_signal_states after the first state. A signal without "state" is recorded as an
    // empty string.
    signals_emitted[handler][signal].push_back(call_values[params]["state"].c_str());
    // The values are used up by one signal and must be set again before the next.
    call_values.erase(params);
}
// Keeps every value as its bytes (a string with its terminator).
OBS_STUB_API void calldata_set_data(calldata_t *data, const char *name, const void *in,
                                    size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    call_values[data][name] = std::string(static_cast<const char *>(in), size);
}

namespace {
// Runs a procedure on the calling thread and fetches one field as raw bytes; the two wrappers
// below turn them into a string or an integer.
bool call(const obs_source_t *source, const char *proc, const char *field, std::string *out) {
    Proc p{};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto handler = procs.find(source);
        if (handler == procs.end() || handler->second.count(proc) == 0) {
            return false;
        }
        // Copied out so that the lock can be released before the call: the procedure answers
        // through calldata_set_data, which takes the same mutex and would deadlock.
        p = handler->second[proc];
    }
    calldata_t cd{};
    p.call(p.data, &cd);
    std::lock_guard<std::mutex> lock(mutex);
    auto &values = call_values[&cd];
    const auto it = values.find(field);
    const bool found = it != values.end();
    if (found) {
        *out = it->second;
    }
    // Needed even when the field is missing, because the [] above creates an entry for a procedure
    // that set nothing.
    call_values.erase(&cd);
    return found;
}
} // namespace

OBS_STUB_API bool stub_call_string(const obs_source_t *source, const char *proc, const char *field,
                                   char *out, size_t cap) {
    std::string value;
    // The procedure runs before cap is looked at, so its side effects happen even when the result
    // is false.
    if (!call(source, proc, field, &value) || cap == 0) {
        return false;
    }
    std::snprintf(out, cap, "%s", value.c_str()); // up to the string's terminator
    return true;
}

OBS_STUB_API bool stub_call_int(const obs_source_t *source, const char *proc, const char *field,
                                long long *out) {
    std::string value;
    // The size is the only type check: the string "abc" is stored as 4 bytes and is refused as an
    // integer.
    if (!call(source, proc, field, &value) || value.size() != sizeof(long long)) {
        return false;
    }
    std::memcpy(out, value.data(), sizeof(long long));
    return true;
}

// Looks at declarations only; emitting a signal does not require one, and stub_signal_states does
// not check for it.
OBS_STUB_API bool stub_signal_declared(const obs_source_t *source, const char *signal) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = signal_decls.find(source);
    if (it == signal_decls.end()) {
        return false;
    }
    for (const std::string &name : it->second) {
        if (name == signal) {
            return true;
        }
    }
    return false;
}

OBS_STUB_API bool stub_signal_states(const obs_source_t *source, const char *signal, char *out,
                                     size_t cap) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string joined;
    // An unknown source or signal gives an empty list here, so the result is an empty string and
    // true, not a failure.
    for (const std::string &state : signals_emitted[source][signal]) {
        // The separator goes in only once there is text, so "a" and "b" become "a b" with no
        // leading space.
        joined += (joined.empty() ? "" : " ") + state;
    }
    if (cap == 0) {
        return false;
    }
    std::snprintf(out, cap, "%s", joined.c_str());
    return true;
}
