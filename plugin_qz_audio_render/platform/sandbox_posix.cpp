// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/sandbox.h"

#include <unistd.h>

namespace sandbox {

bool InFlatpak() {
    // Any failure of access, not just a missing file, counts as no sandbox.
    static const bool in_flatpak = access("/.flatpak-info", F_OK) == 0;
    return in_flatpak;
}

} // namespace sandbox
