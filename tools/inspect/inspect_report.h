// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-inspect's printed form of a report.
#pragma once

#include "channel_checks.h"

#include <cstdio>
#include <string>

namespace inspect {

void print_report(std::FILE *out, const std::string &name, const Snapshot &snap, const Report &r);

} // namespace inspect
