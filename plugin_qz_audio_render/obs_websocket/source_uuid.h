// SPDX-License-Identifier: GPL-2.0-or-later
// Sources' UUIDs where the running libobs has them (29.1 and newer), looked up in libobs at run
// time: the module builds against libobs 29.0's headers, which have none, and loads into both.
#pragma once

#include <obs.h>

namespace source_uuid {

// Whether the running libobs gives sources UUIDs.
bool Available();
// `source`'s UUID, or null when the running libobs has none.
const char *Of(obs_source_t *source);

} // namespace source_uuid
