// SPDX-License-Identifier: GPL-2.0-or-later
// Channel and lock names: typed as UTF-8 on the command line, carried as UTF-16 in the channel.
#pragma once

#include "audio_shm.h"

#include <optional>
#include <string>

namespace tools {

using ChannelName = std::basic_string<audio_shm_char>;

// Why `utf8` cannot name a channel or lock, or an empty string when it can: it must be non-empty
// valid UTF-8 of at most 255 bytes without '/', and neither "." nor "..".
std::string channel_name_problem(const std::string &utf8);

// The UTF-16 form of a name that passed channel_name_problem, or nothing.
std::optional<ChannelName> to_channel_name(const std::string &utf8);

// The UTF-8 form of UTF-16 code units; invalid sequences become U+FFFD.
std::string to_utf8(const char16_t *units, size_t count);

} // namespace tools
