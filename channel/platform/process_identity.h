// SPDX-License-Identifier: MIT
// Who created a channel: a process id and a stamp of the process's start, so that a process that
// has ended can be told from a later one given the same id. The producer records them in the
// header's reserved word; the reader never looks at them.
#pragma once

#include <cstdint>

namespace process_identity {

struct Creator {
    uint32_t pid = 0;
    uint32_t start_stamp = 0;
};

// This process; its start stamp keeps the 24 bits that the reserved word records.
Creator current();

// True only when the process recorded as `creator` has certainly ended: no process has its id,
// the one that has it started at another time, or it has exited and not yet been reaped. A
// creator that cannot be told (no record, no permission to ask) counts as alive.
bool gone(const Creator &creator);

// The reserved word's form: a tag in the top byte, the stamp's low 24 bits below it, the id in
// the low half. The word belongs to the producer, and other producers may keep anything there:
// a word without the tag records no creator.
constexpr uint64_t creator_tag = 0xA5;
constexpr uint32_t stamp_mask = 0xFFFFFF;

inline uint64_t pack(const Creator &c) {
    return (creator_tag << 56) | (uint64_t{c.start_stamp & stamp_mask} << 32) | c.pid;
}
inline Creator unpack(uint64_t word) {
    if ((word >> 56) != creator_tag) {
        return Creator{};
    }
    return Creator{static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32) & stamp_mask};
}

} // namespace process_identity
