// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-inspect --list: the channels live on this machine, one JSON object a line, with the
// fields and keys of the obs-websocket vendor's ListChannels.
#pragma once

#include <cstdio>

namespace inspect {

// Prints the list to `out`; false (and a line on `err`) when the channels cannot be listed.
bool print_channel_list(std::FILE *out, std::FILE *err);

} // namespace inspect
