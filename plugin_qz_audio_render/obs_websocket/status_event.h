// SPDX-License-Identifier: GPL-2.0-or-later
// The vendor's event "StatusChanged" in two steps: a source's "status_changed" copied, on the
// thread that announced it (a source's reader), without allocating; the event made from the
// copy on the relay's thread.
#pragma once

#include "status_copy.h"

#include <obs.h>

namespace status_event {

// One status change: the fields its signal carried, and the input's name and UUID as they were.
struct Change {
    status_copy::Copy status; // the input's name and UUID in its pool too
    status_copy::Copy::TextAt input_name;
    status_copy::Copy::TextAt input_uuid; // in a whole copy, kLeftOut: libobs has no UUIDs
    obs_weak_source_t *source;            // when a text did not fit: the event asks the source
};

// Copies `cd` (a "status_changed" of `source`) into `out`. Allocates nothing.
void Take(obs_source_t *source, const calldata_t *cd, Change *out);
// The event's data, or null when a text did not fit and the source is gone. The caller
// releases it.
obs_data_t *Make(const Change &change);
// Lets go of what `change` holds (the source's weak reference).
void Drop(Change *change);

} // namespace status_event
