// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play's work: create the channel, stream blocks in real time, close it.
#pragma once

#include "play_options.h"

namespace play {

// Runs to the end of the audio, the duration or a stop signal; returns the exit code.
int run(const Options &options);

} // namespace play
