// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-inspect's printed form of a report.
#pragma once

#include "audio_shm.h"
#include "channel_checks.h"

#include <cstdio>
#include <string>

namespace inspect {

// How the report names a format id ("s16", or "?9") and a mark ("yes", "no", "cannot tell").
std::string format_name(uint32_t id);
const char *mark_text(Mark m);

void print_report(std::FILE *out, const std::string &name, const Snapshot &snap, const Report &r);

// audio-shm-inspect --list: the `count` channels of `channels` found live on this machine, one a
// line (name, format, rate, channels, block size, producer, reader); `found` of them in all.
void print_listing(std::FILE *out, const audio_shm_channel_info *channels, uint32_t count,
                   uint32_t found);

} // namespace inspect
