// SPDX-License-Identifier: GPL-2.0-or-later
// The name a reader thread carries, so that a profiler or `top -H` tells the threads of many
// sources apart.
#pragma once

#include <cstddef>
#include <string>

namespace thread_name {

// The longest thread name the platform keeps, in bytes: 15 on Linux (16 with the terminator);
// Windows's thread descriptions have no such limit, 255 bytes holds any channel name.
#ifdef _WIN32
constexpr size_t kLimit = 255;
#else
constexpr size_t kLimit = 15;
#endif

// "audio_render: CHANNEL" where the limit leaves room for a channel name, "ar:CHANNEL" where it
// is short, cut to `limit` bytes without splitting a UTF-8 sequence.
std::string ForReader(const std::string &channel, size_t limit = kLimit);

} // namespace thread_name
