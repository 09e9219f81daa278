// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the host runs inside a Flatpak sandbox, where /dev/shm is the sandbox's own unless the
// app was granted the host's: a producer outside then writes channels that no source can see.
#pragma once

namespace sandbox {

// True when the process runs in a Flatpak sandbox (the file /.flatpak-info that Flatpak puts
// there); never on Windows. Looked up once.
bool InFlatpak();

// What a Flatpak user runs to give OBS the host's /dev/shm.
constexpr const char *kFlatpakRemedy = "flatpak override --user --device=shm com.obsproject.Studio";

} // namespace sandbox
