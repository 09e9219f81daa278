// SPDX-License-Identifier: MIT
// The channels on this machine, as the platform can find them: each candidate's name, its ring
// header and the kernel marks on it. Bounded and never blocking; nothing found is mapped.
#pragma once

#include "audio_shm.h"

#include <string>

namespace shm_platform {

// A mark as a scan sees it: held, not held, or the system cannot tell.
enum class ScannedMark { held, none, unknown };

struct ScannedChannel {
    std::string name; // UTF-8
    audio_shm_header header{};
    ScannedMark producer = ScannedMark::unknown; // the producer's liveness mark
    ScannedMark reader = ScannedMark::unknown;   // a reader's claim
};

// The most directory entries a scan reads, and the most candidates (objects of this user whose
// status passes the checks) it opens. Only candidates count toward the second bound, so other
// users' objects, however many, never hide this user's channels; the first only ends a scan of a
// namespace flooded past any real use (one status look per entry, about a second at its bound).
constexpr unsigned scan_max_entries = 1u << 20;
constexpr unsigned scan_max_candidates = 4096;

using ScanFound = void (*)(const ScannedChannel &channel, void *context);

// Calls `found` for every object that passes the checks a reader's open makes (a regular object
// of this user that no other may write, a header and a terminated lock name long, a lock object
// that exists). Windows: finds nothing, the system having no public enumeration of mappings.
void scan_channels(ScanFound found, void *context);

} // namespace shm_platform
