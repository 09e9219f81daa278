// SPDX-License-Identifier: GPL-2.0-or-later
// The host's mix clock: the window of its timeline that libobs mixed last, and when. libobs mixes
// its ticks in order, each a little after the tick has ended (several milliseconds late on a
// loaded machine), and how far the window it mixed lags its clock is its audio buffering: a run's
// start lead is timed from it (output/start_lead.h).
//
// Followed while a source lives: the first Holder connects a listener to the host's main mix,
// the last disconnects it. While it is connected libobs counts its audio output as active, so a
// host cannot reset its audio then (OBS Studio resets it only as it starts, before any source).
#pragma once

#include "start_lead.h"

namespace host_mix_clock {

class Holder {
  public:
    Holder();
    ~Holder();
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
};

// The last mix seen; all zero before the first.
start_lead::LastMix Latest();

} // namespace host_mix_clock
