// SPDX-License-Identifier: GPL-2.0-or-later
#include "vendor_requests.h"

#include "settings_keys.h"
#include "source_uuid.h"
#include "status_calldata.h"

#include <callback/calldata.h>
#include <callback/proc.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vendor_requests {

namespace {

constexpr const char *kSourceId = "audio_render";

struct SourceRelease {
    void operator()(obs_source_t *source) const { obs_source_release(source); }
};
using SourceRef = std::unique_ptr<obs_source_t, SourceRelease>;

std::string NameOf(obs_source_t *source) {
    const char *name = obs_source_get_name(source);
    return name != nullptr ? name : "";
}

void Fail(obs_data_t *response, const std::string &error) {
    obs_data_set_string(response, "error", error.c_str());
}

// The string field `key` of `request`: absent (true, `*present` false), a string no longer than
// kMaxTextBytes (true), or else false with `*error` set.
bool TextField(obs_data_t *request, const char *key, std::string *value, bool *present,
               std::string *error) {
    *present = false;
    obs_data_item_t *item = request != nullptr ? obs_data_item_byname(request, key) : nullptr;
    if (item == nullptr) {
        return true;
    }
    const bool is_string = obs_data_item_gettype(item) == OBS_DATA_STRING;
    const char *text = is_string ? obs_data_item_get_string(item) : nullptr;
    obs_data_item_release(&item);
    if (!is_string || text == nullptr) {
        *error = std::string(key) + " must be a string";
        return false;
    }
    const size_t length = strnlen(text, kMaxTextBytes + 1);
    if (length > kMaxTextBytes) {
        *error = std::string(key) + " is longer than " + std::to_string(kMaxTextBytes) + " bytes";
        return false;
    }
    if (length == 0) {
        *error = std::string(key) + " is empty";
        return false;
    }
    value->assign(text, length);
    *present = true;
    return true;
}

// The source whose name (or UUID) is `key`, referenced; else null. libobs 30's
// obs_get_source_by_name and obs_get_source_by_uuid can hand back a source whose last reference
// is being dropped on another thread without taking one for the caller, who then uses and
// releases a source that libobs is freeing. obs_enum_all_sources walks libobs's table under its
// lock, where a source stays allocated until it has left the table, and obs_source_get_ref takes
// a reference only while the source still has one: what it returns is held on every libobs.
struct SourceMatch {
    const std::string *key;
    bool by_uuid;
    obs_source_t *found;
};

bool TakeIfMatching(void *param, obs_source_t *source) {
    auto *match = static_cast<SourceMatch *>(param);
    // As by name in libobs: private sources have no name that clients see, though a UUID.
    if (!match->by_uuid && obs_obj_is_private(source)) {
        return true;
    }
    const char *key = match->by_uuid ? source_uuid::Of(source) : obs_source_get_name(source);
    if (key == nullptr || *match->key != key) {
        return true;
    }
    match->found = obs_source_get_ref(source);
    return match->found == nullptr;
}

obs_source_t *Lookup(const std::string &name, bool by_uuid, std::string *error) {
    if (by_uuid && !source_uuid::Available()) {
        *error = "this host's libobs gives sources no UUIDs: use inputName";
        return nullptr;
    }
    SourceMatch match{&name, by_uuid, nullptr};
    obs_enum_all_sources(TakeIfMatching, &match);
    obs_source_t *source = match.found;
    // A removed input is gone for clients, though libobs finds it until its last reference goes.
    if (source != nullptr && obs_source_removed(source)) {
        obs_source_release(source);
        source = nullptr;
    }
    if (source == nullptr) {
        *error =
            std::string("no input with the ") + (by_uuid ? "UUID" : "name") + " \"" + name + "\"";
    }
    return source;
}

// The "audio_render" input the request names by inputName or inputUuid, referenced; else null
// with the error in `response`.
SourceRef FindInput(obs_data_t *request, obs_data_t *response) {
    std::string name, uuid, error;
    bool has_name = false, has_uuid = false;
    if (!TextField(request, "inputName", &name, &has_name, &error) ||
        !TextField(request, "inputUuid", &uuid, &has_uuid, &error)) {
        Fail(response, error);
        return nullptr;
    }
    if (has_name == has_uuid) {
        Fail(response, has_name ? "give inputName or inputUuid, not both"
                                : "inputName or inputUuid is required");
        return nullptr;
    }
    SourceRef source(Lookup(has_uuid ? uuid : name, has_uuid, &error));
    if (!source) {
        Fail(response, error);
        return nullptr;
    }
    const char *id = obs_source_get_id(source.get());
    if (id == nullptr || std::strcmp(id, kSourceId) != 0) {
        Fail(response, "input \"" + NameOf(source.get()) + "\" is of kind \"" +
                           (id != nullptr ? id : "") + "\", not \"" + kSourceId + "\"");
        return nullptr;
    }
    return source;
}

void SetInputOf(obs_data_t *data, obs_source_t *source) {
    SetInput(data, NameOf(source).c_str(), source_uuid::Of(source));
}

} // namespace

void SetInput(obs_data_t *data, const char *name, const char *uuid) {
    record_fields::Record input = {record_fields::String("inputName", name != nullptr ? name : "")};
    if (uuid != nullptr) {
        input.push_back(record_fields::String("inputUuid", uuid));
    }
    SetFields(data, input);
}

void SetFields(obs_data_t *data, const record_fields::Record &record) {
    for (const record_fields::Field &f : record) {
        switch (f.kind) {
        case record_fields::Kind::kString:
            obs_data_set_string(data, f.key.c_str(), f.text.c_str());
            break;
        case record_fields::Kind::kInt:
            obs_data_set_int(data, f.key.c_str(), f.integer);
            break;
        case record_fields::Kind::kBool:
            obs_data_set_bool(data, f.key.c_str(), f.flag);
            break;
        case record_fields::Kind::kFloat:
            obs_data_set_double(data, f.key.c_str(), f.number);
            break;
        }
    }
}

void GetStatus(obs_data_t *request, obs_data_t *response) {
    SourceRef source = FindInput(request, response);
    if (!source) {
        return;
    }
    record_fields::Record status;
    if (!status_calldata::Query(source.get(), &status)) {
        Fail(response, "the input did not answer get_status");
        return;
    }
    SetInputOf(response, source.get());
    SetFields(response, status);
}

void Reconnect(obs_data_t *request, obs_data_t *response) {
    SourceRef source = FindInput(request, response);
    if (!source) {
        return;
    }
    calldata_t cd;
    calldata_init(&cd);
    const bool called =
        proc_handler_call(obs_source_get_proc_handler(source.get()), "reconnect", &cd);
    const bool requested = called && calldata_bool(&cd, "requested");
    const bool folded = called && calldata_bool(&cd, "folded");
    calldata_free(&cd);
    if (!requested) {
        Fail(response, called ? "the input has no channel name" : "the input cannot reconnect");
        return;
    }
    SetInputOf(response, source.get());
    obs_data_set_bool(response, "requested", true);
    // A reopen was pending already (reopens come at most once a second): this one joined it.
    obs_data_set_bool(response, "folded", folded);
}

void ListChannels(obs_data_t *, obs_data_t *response) {
    std::vector<audio_shm_channel_info> found(kMaxChannels);
    uint32_t count = 0;
    const int result = audio_shm_list(found.data(), kMaxChannels, &count);
    if (result != AUDIO_SHM_OK) {
        Fail(response, "the channels could not be listed (" + std::to_string(result) + ")");
        return;
    }
    obs_data_array_t *channels = obs_data_array_create();
    for (uint32_t i = 0; i < count && i < kMaxChannels; ++i) {
        obs_data_t *channel = obs_data_create();
        SetFields(channel, record_fields::FromChannel(found[i]));
        obs_data_array_push_back(channels, channel);
        obs_data_release(channel);
    }
    obs_data_set_array(response, "channels", channels);
    obs_data_array_release(channels);
    // A cut list says so, and how many live channels there are in all.
    obs_data_set_bool(response, "truncated", count > kMaxChannels);
    obs_data_set_int(response, "count", count);
}

obs_data_t *StatusEvent(obs_source_t *source, const char *state, const char *reason) {
    obs_data_t *event = obs_data_create();
    SetInputOf(event, source);
    record_fields::Record status;
    if (!status_calldata::Query(source, &status)) {
        // Announced while the source is being made, before its "get_status" is there: nothing
        // counted yet, and the channel is the one of its settings.
        source_status::Snapshot fresh;
        obs_data_t *settings = obs_source_get_settings(source);
        const char *channel = obs_data_get_string(settings, settings_keys::kSharedMemoryName);
        fresh.channel = channel != nullptr ? channel : "";
        obs_data_release(settings);
        status = record_fields::FromSnapshot(fresh);
    }
    for (record_fields::Field &f : status) {
        if (f.key == "state") {
            f = record_fields::String("state", state != nullptr ? state : "");
        } else if (f.key == "reason") {
            f = record_fields::String("reason", reason != nullptr ? reason : "");
        }
    }
    SetFields(event, status);
    return event;
}

} // namespace vendor_requests
