// SPDX-License-Identifier: MIT
// Windows keeps named file mappings in the object manager's namespace, which no documented
// Win32 call enumerates: a scan finds nothing, and a user types the channel's name.
#include "channel_scan.h"

namespace shm_platform {

void scan_channels(ScanFound, void *) {}

} // namespace shm_platform
