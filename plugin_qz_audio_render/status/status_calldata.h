// SPDX-License-Identifier: GPL-2.0-or-later
// A source's status record over libobs calldata: written by the source's "get_status", read back
// by whatever asks a source for it (the obs-websocket vendor, audio-render-host).
#pragma once

#include "record_fields.h"

#include <obs.h>

#include <string>

namespace status_calldata {

// "void get_status(out string state, ...)": the procedure's declaration, one out parameter per
// status field in its order.
std::string GetStatusDeclaration();

// Sets each field of `record` in `cd` under its key, as its kind.
void Write(calldata_t *cd, const record_fields::Record &record);

// Calls `source`'s "get_status" and reads every field of a status record back; false (and
// `*out` empty) when the source answers no "get_status".
bool Query(obs_source_t *source, record_fields::Record *out);

} // namespace status_calldata
