// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/sandbox.h"

namespace sandbox {

// Flatpak is Linux's; Windows file mappings are shared by the whole session.
bool InFlatpak() {
    return false;
}

} // namespace sandbox
