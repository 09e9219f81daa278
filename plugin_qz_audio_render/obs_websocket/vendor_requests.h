// SPDX-License-Identifier: GPL-2.0-or-later
// The requests of the obs-websocket vendor "audio_render", each a function of the request's data
// and the response to fill, free of obs-websocket. A bad request gets {"error": "..."}.
//
//   GetStatus    {inputName | inputUuid} -> {inputName, inputUuid?, then the status record:
//                record_fields::kStatusFields}
//   ListChannels {}                      -> {channels: [{name, sample_rate, channels,
//                bits_per_sample, audio_format, block_bytes, producer?, reader?}], truncated}
//   Reconnect    {inputName | inputUuid} -> {inputName, inputUuid?, requested: true, folded}
//
// They run on obs-websocket's thread and wait for nothing but libobs's short locks (its source
// list, the source's proc handler) and the status's own: never for a channel, its producer's
// lock or a source's reader. A source found is held by a reference for the request's length.
#pragma once

#include "record_fields.h"

#include <obs.h>

#include <cstddef>

namespace vendor_requests {

// The longest text a request may carry in a field.
constexpr size_t kMaxTextBytes = 4096;
// The most channels one ListChannels lists.
constexpr uint32_t kMaxChannels = 256;

void GetStatus(obs_data_t *request, obs_data_t *response);
void ListChannels(obs_data_t *request, obs_data_t *response);
void Reconnect(obs_data_t *request, obs_data_t *response);

// Sets each field of `record` in `data` under its key, as its kind.
void SetFields(obs_data_t *data, const record_fields::Record &record);
// inputName and, where libobs has them (`uuid` not null), inputUuid.
void SetInput(obs_data_t *data, const char *name, const char *uuid);

// The event "StatusChanged" of `source` as it is now: {inputName, inputUuid?} and its status
// record, with `state` and `reason` as its signal gave them (status_event.h makes the event from
// the signal alone while its texts fit a copy). The caller releases it.
obs_data_t *StatusEvent(obs_source_t *source, const char *state, const char *reason);

} // namespace vendor_requests
