// SPDX-License-Identifier: GPL-2.0-or-later
// A source's status record over libobs calldata: written by the source's "get_status" and its
// "status_changed" signal, read back by whatever asks a source for it or hears the signal (the
// obs-websocket vendor, audio-render-host).
#pragma once

#include "record_fields.h"
#include "status_copy.h"

#include <obs.h>

#include <string>

namespace status_calldata {

// "void get_status(out string state, ...)": the procedure's declaration, one out parameter per
// status field in its order.
std::string GetStatusDeclaration();
// "void status_changed(ptr source, string state, ...)": the signal's, the source, then one
// parameter per status field in its order.
std::string StatusChangedDeclaration();

// Sets each field of `record` in `cd` under its key, as its kind.
void Write(calldata_t *cd, const record_fields::Record &record);
// Sets each status field of `s` in `cd`; allocates nothing but what `cd` itself may need.
void Write(calldata_t *cd, const source_status::Snapshot &s);
// The bytes a fixed calldata needs to hold `source` and every status field of `s`.
size_t BytesFor(const source_status::Snapshot &s);

// The status field `f` as `cd` holds it, without copying: a text points into `cd`, an absent
// one is "".
record_fields::Value Read(const calldata_t *cd, const record_fields::StatusField &f);

// Copies every status field of `cd` into `out` (emptied first). Allocates nothing.
void Read(const calldata_t *cd, status_copy::Copy *out);

// Calls `source`'s "get_status" and reads every field of a status record back; false (and
// `*out` empty) when the source answers no "get_status".
bool Query(obs_source_t *source, record_fields::Record *out);

} // namespace status_calldata
