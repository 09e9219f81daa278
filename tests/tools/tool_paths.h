// SPDX-License-Identifier: GPL-2.0-or-later
// Where the build put the programs under test (set by tests/tools/CMakeLists.txt).
#pragma once

namespace tooltest {

inline const char *play_tool = AUDIO_SHM_PLAY;
inline const char *inspect_tool = AUDIO_SHM_INSPECT;
inline const char *host_tool = AUDIO_RENDER_HOST;

} // namespace tooltest
