// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_event.h"

#include "source_uuid.h"
#include "status_calldata.h"
#include "vendor_requests.h"

#include <type_traits>

namespace status_event {

static_assert(std::is_trivially_copyable_v<Change>, "a change moves between threads by copy");

namespace {

const char *TextOf(const record_fields::Record &record, const char *key) {
    for (const record_fields::Field &f : record) {
        if (f.key == key) {
            return f.text.c_str();
        }
    }
    return "";
}

} // namespace

void Take(obs_source_t *source, const calldata_t *cd, Change *out) {
    status_calldata::Read(cd, &out->status);
    out->input_name = out->status.Keep(obs_source_get_name(source));
    const char *uuid = source_uuid::Of(source);
    out->input_uuid = uuid != nullptr ? out->status.Keep(uuid) : status_copy::Copy::kLeftOut;
    // Taking a weak reference allocates nothing: libobs hands out the source's own.
    out->source = out->status.Whole() ? nullptr : obs_source_get_weak_source(source);
}

obs_data_t *Make(const Change &change) {
    const record_fields::Record status = change.status.ToRecord();
    if (!change.status.Whole()) {
        // Too long for the copy: the event as the source is now, with the state it announced.
        obs_source_t *source = obs_weak_source_get_source(change.source);
        if (source == nullptr) {
            return nullptr;
        }
        obs_data_t *event =
            vendor_requests::StatusEvent(source, TextOf(status, "state"), TextOf(status, "reason"));
        obs_source_release(source);
        return event;
    }
    obs_data_t *event = obs_data_create();
    vendor_requests::SetInput(event, change.status.Text(change.input_name),
                              change.status.Text(change.input_uuid));
    vendor_requests::SetFields(event, status);
    return event;
}

void Drop(Change *change) {
    if (change->source != nullptr) {
        obs_weak_source_release(change->source);
    }
    change->source = nullptr;
}

} // namespace status_event
