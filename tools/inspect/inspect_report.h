// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-inspect's printed form of a report.
#pragma once

#include "channel_checks.h"

#include <cstdio>
#include <string>

namespace inspect {

// How the report names a format id ("s16", or "?9") and a mark ("yes", "no", "cannot tell").
std::string format_name(uint32_t id);
const char *mark_text(Mark m);

void print_report(std::FILE *out, const std::string &name, const Snapshot &snap, const Report &r);

} // namespace inspect
