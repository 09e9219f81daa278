// SPDX-License-Identifier: GPL-2.0-or-later
// The obs-websocket vendor "audio_render": its requests (vendor_requests.h) and the event
// "StatusChanged", sent once per change of a source's status.
//
// When it registers: modules load in any order and this module exports no obs_module_post_load,
// so it registers at its own load when obs-websocket is loaded already, and otherwise at the next
// source that anything creates (libobs's global "source_create"). A host creates its sources once
// every module has loaded (OBS Studio its transitions and scenes, before obs-websocket starts
// listening), so the vendor is there before a client can ask. Without obs-websocket, or with one
// that has no vendor interface, nothing happens but one debug line.
#pragma once

#include <obs.h>

namespace vendor {

// At the module's load.
void Start();
// At the module's unload: no request or event reaches obs-websocket after it.
void Stop();
// Connects `source`'s "status_changed" to the event; before the source's first state.
void Follow(obs_source_t *source);

} // namespace vendor
