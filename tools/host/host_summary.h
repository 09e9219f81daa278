// SPDX-License-Identifier: GPL-2.0-or-later
// The demo host's closing summary of what it received.
#pragma once

#include "recorder.h"

#include <cstdio>
#include <string>

namespace host {

void print_summary(std::FILE *out, const Recording &rec, const std::string &wav_path);

} // namespace host
