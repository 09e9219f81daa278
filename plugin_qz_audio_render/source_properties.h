// SPDX-License-Identifier: GPL-2.0-or-later
// The properties view of an "audio_render" source: the channel, as an editable list of the
// channels live on this machine, the reconnect interval, drift compensation, and a line with the
// source's status. Laid out as the host's own audio inputs lay out theirs: one property per
// setting, under the setting's own key, with texts from the module's locale.
#pragma once

#include "source_status.h"

#include <obs.h>

namespace source_properties {

// The property that shows the status; not a setting of its own.
constexpr const char *kStatusKey = "status";

using TextFn = const char *(*)(const char *key);

// A new properties object (the host destroys it). `status` is null for a view made before any
// source exists (the host's "+" menu): it then has no status line.
obs_properties_t *Build(const source_status::Snapshot *status, TextFn text);

} // namespace source_properties
