// SPDX-License-Identifier: GPL-2.0-or-later
// Sleeping to an absolute deadline on the tools' clock (mono_clock.h), cut short by a stop
// request (stop_signal.h).
#pragma once

#include <cstdint>

namespace tools {

// Sleeps until `deadline_ns` (mono_now_ns); false when a stop request ended the sleep early.
bool sleep_until(uint64_t deadline_ns);

} // namespace tools
