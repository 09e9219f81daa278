// SPDX-License-Identifier: GPL-2.0-or-later
// Channel names arrive as UTF-8 (the host's settings) and are opened as UTF-16 strings.
#pragma once

#include "audio_shm.h"

#include <string>

namespace name_conversion {

using ChannelName = std::basic_string<audio_shm_char>;

// The UTF-16 form of `utf8`, up to its first zero byte. Invalid sequences become U+FFFD, as
// Windows's MultiByteToWideChar does; a conversion that yields nothing gives the empty string.
ChannelName Utf8ToChannelName(const std::string &utf8);

} // namespace name_conversion
