// SPDX-License-Identifier: GPL-2.0-or-later
// What a snapshot of a channel says: the header's values, the state of each slot, and everything
// in it that a reader would reject or that the host's audio output would refuse.
#pragma once

#include "channel_snapshot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace inspect {

enum class SlotState {
    ready,   // unread, and the next slot is written too: the reader takes it next or soon
    waiting, // the newest block: readable once the next one is written
    free,    // already taken, or never written
};

struct SlotReport {
    uint32_t data_offset, data_size, sample_rate, channels, bits_per_sample, extra_u32,
        audio_format;
    uint64_t extra_u64_a, timestamp_ms, extra_u64_b;
    SlotState state = SlotState::free;
};

struct Report {
    bool has_header = false; // the mapping holds a whole header
    uint32_t write_index = 0, read_index = 0, state = 0;
    bool lock_terminated = false;
    std::string lock_name;
    uint32_t unread = 0; // blocks written and not yet taken, when both indices are 0 to 4
    SlotReport slots[5]{};
    std::vector<std::string> problems; // each a line: what is wrong and what follows from it
    std::vector<std::string> warnings; // each a line: what is not wrong in the channel itself
                                       // but keeps its audio from a host (nobody reads it)
};

Report check_snapshot(const Snapshot &snapshot);

} // namespace inspect
