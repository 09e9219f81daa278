// SPDX-License-Identifier: GPL-2.0-or-later
#include "thread_name.h"

namespace thread_name {

std::string ForReader(const std::string &channel, size_t limit) {
    std::string name = (limit >= 64 ? "audio_render: " : "ar:") + channel;
    if (name.size() <= limit) {
        return name;
    }
    size_t end = limit;
    // Back over continuation bytes (10xxxxxx) to the start of the sequence that does not fit.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    name.resize(end);
    return name;
}

} // namespace thread_name
