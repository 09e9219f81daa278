// SPDX-License-Identifier: GPL-2.0-or-later
#include "channel_checks.h"

#include "audio_shm.h"
#include "block_limits.h"
#include "channel_name.h"
#include "lock_name_units.h"
#include "printable.h"
#include "sample_format.h"

#include <cstddef>
#include <cstring>

namespace inspect {
namespace {

// Starts each problem line about a block, so slot 3 gives "slot 3: " and the lines of several
// blocks can be told apart.
std::string slot_text(uint32_t slot) {
    return "slot " + std::to_string(slot) + ": ";
}

// Problems of one unread block: where it lies, and whether the output can describe it.
void check_block(uint32_t slot, const SlotReport &s, uint64_t mapping_size,
                 std::vector<std::string> *problems) {
    const std::string at = slot_text(slot);
    // The sum is made in 64 bits because both fields are 32-bit: 0xFFFFFFF0 + 0x20 would otherwise
    // wrap to 0x10 and pass as inside. A block that ends exactly at the mapping's end is accepted.
    if (static_cast<uint64_t>(s.data_offset) + s.data_size > mapping_size) {
        problems->push_back(at + "block " + std::to_string(s.data_offset) + "+" +
                            std::to_string(s.data_size) + " lies outside the mapping (" +
                            std::to_string(mapping_size) + " bytes): a reader rejects it");
    }
    const std::string refused = ": the output refuses the block";
    block_output::BlockValues values;
    values.data_size = s.data_size;
    values.sample_rate = s.sample_rate;
    values.channels = s.channels;
    values.bits_per_sample = s.bits_per_sample;
    values.audio_format = s.audio_format;
    // The result is a set of bits, so one block can yield several lines. The else-if chains below
    // keep it to one line per group: channels, rate, format, and bits or size.
    const unsigned troubles = block_output::BlockTroubles(values);
    if ((troubles & block_output::kNoChannels) != 0) {
        problems->push_back(at + "channels is 0" + refused);
    } else if ((troubles & block_output::kNoLayout) != 0) {
        problems->push_back(at + "channels " + std::to_string(s.channels) +
                            " has no speaker layout (1 to 6, or 8)" + refused);
    }
    if ((troubles & block_output::kNoSampleRate) != 0) {
        problems->push_back(at + "sample_rate is 0" + refused);
    } else if ((troubles & block_output::kRateOutOfRange) != 0) {
        problems->push_back(at + "sample_rate " + std::to_string(s.sample_rate) + " is outside " +
                            std::to_string(block_output::kMinSampleRate) + ".." +
                            std::to_string(block_output::kMaxSampleRate) + refused);
    }
    if ((troubles & block_output::kUnknownFormat) != 0) {
        problems->push_back(at + "audio_format " + std::to_string(s.audio_format) +
                            " is outside 1..8" + refused);
    }
    if ((troubles & block_output::kBitsTooSmall) != 0) {
        problems->push_back(at + "bits_per_sample " + std::to_string(s.bits_per_sample) +
                            " is below 8" + refused);
    } else if ((troubles & block_output::kBitsMismatch) != 0) {
        // The result is used without a check, which relies on BlockTroubles setting kBitsMismatch
        // only for an audio_format that format_by_id knows. A format of 4 bytes is shown as 32
        // bits.
        const auto format = tools::format_by_id(s.audio_format);
        problems->push_back(at + "bits_per_sample " + std::to_string(s.bits_per_sample) +
                            " does not match " + format->name + " (" +
                            std::to_string(format->bytes * 8) + ")" + refused);
    } else if ((troubles & block_output::kTooLarge) != 0) {
        problems->push_back(at + "the block of " + std::to_string(s.data_size) +
                            " bytes holds more than one second or 16 MiB" + refused);
    }
}

// Copies the header's per-slot arrays into one record per slot, free ones included. The
// initialiser is positional, so its order must follow the fields of SlotReport. Every slot starts
// as free; check_snapshot marks the unread ones afterwards.
void read_slots(const audio_shm_header &h, Report *r) {
    for (uint32_t i = 0; i < AUDIO_SHM_SLOTS; ++i) {
        r->slots[i] =
            SlotReport{h.data_offset[i],     h.data_size[i],   h.sample_rate[i],  h.channels[i],
                       h.bits_per_sample[i], h.extra_u32[i],   h.audio_format[i], h.extra_u64_a[i],
                       h.timestamp_ms[i],    h.extra_u64_b[i], SlotState::free};
    }
}

// An open channel whose reader's mark nobody holds: no source of ours reads it.
void check_reader(const Snapshot &snap, const Report &r, std::vector<std::string> *warnings) {
    // Needs r.unread to be set already. The ring counts as full one block short of its slots,
    // since equal indices mean empty: with 5 slots, 4 unread blocks fill it. A held or unknown
    // mark gives no warning.
    if (snap.reader == Mark::none) {
        warnings->push_back(
            r.unread + 1 >= AUDIO_SHM_SLOTS
                ? "nobody reads the channel: no reader holds it, and its ring is full (the "
                  "producer's next blocks find no room)"
                : "nobody reads the channel: no reader holds it");
    } else if (snap.reader == Mark::foreign) {
        warnings->push_back("a lock that is no reader's mark lies on the reader's byte: a source "
                            "reads the channel unclaimed, or nobody reads it");
    }
}

} // namespace

// Checks run from the outside in: size, header, lock name, state, indices, then blocks. Each early
// return leaves the later fields of the report at their defaults, so unread stays 0 and the slots
// stay free.
Report check_snapshot(const Snapshot &snap) {
    Report r;
    const auto &b = snap.bytes;
    if (snap.mapping_size < AUDIO_SHM_LOCK_NAME_OFFSET + 2 || b.size() < sizeof(audio_shm_header)) {
        r.problems.push_back("the mapping (" + std::to_string(snap.mapping_size) +
                             " bytes) is smaller than the header and a lock name (" +
                             std::to_string(AUDIO_SHM_LOCK_NAME_OFFSET + 2) +
                             "): a reader cannot open it");
        // Only a copy too short for the header ends the check here; with a whole header the values
        // are still reported beside the size problem.
        if (b.size() < sizeof(audio_shm_header)) {
            return r;
        }
    }
    audio_shm_header h;
    // Copied into a local because the byte vector's data is not an audio_shm_header object.
    std::memcpy(&h, b.data(), sizeof h);
    r.has_header = true;
    r.write_index = h.write_index;
    r.read_index = h.read_index;
    r.state = h.state;
    // Done before the state and index checks, so the slot values are reported even when one of
    // those returns early.
    read_slots(h, &r);

    std::u16string units;
    // The size test comes first because the unsigned subtraction below would wrap on a shorter
    // copy. When it fails, units stays empty and so does the lock name.
    r.lock_terminated =
        b.size() > AUDIO_SHM_LOCK_NAME_OFFSET &&
        audio_shm_layout::decode_lock_name(b.data() + AUDIO_SHM_LOCK_NAME_OFFSET,
                                           b.size() - AUDIO_SHM_LOCK_NAME_OFFSET, &units);
    r.lock_name = tools::printable(tools::to_utf8(units.data(), units.size()));
    if (!r.lock_terminated) {
        r.problems.push_back("the lock name has no terminating zero inside the mapping: a reader "
                             "cannot open it");
    } else if (!snap.lock_opened && h.state != AUDIO_SHM_STATE_CLOSED) {
        r.problems.push_back("the lock '" + r.lock_name +
                             "' does not exist or cannot be opened: a reader cannot open the "
                             "channel");
    }

    if (h.state == AUDIO_SHM_STATE_CLOSED) {
        return r; // a reader stops at the state: nothing else is read, and the lock may be gone
    }
    // Both indices must be below AUDIO_SHM_SLOTS before the ring arithmetic below, which assumes
    // it.
    if (h.read_index >= AUDIO_SHM_SLOTS) {
        r.problems.push_back("read_index " + std::to_string(h.read_index) +
                             " is above 4: a reader rejects every read");
        return r;
    }
    if (h.write_index >= AUDIO_SHM_SLOTS) {
        r.problems.push_back("write_index " + std::to_string(h.write_index) +
                             " is above 4: a reader rejects every read");
        return r;
    }
    // Adding the slot count first keeps the unsigned difference from wrapping. With 5 slots,
    // write_index 1 and read_index 4 give (1 + 5 - 4) % 5 = 2 unread blocks, in slots 4 and 0.
    r.unread = (h.write_index + AUDIO_SHM_SLOTS - h.read_index) % AUDIO_SHM_SLOTS;
    check_reader(snap, r, &r.warnings);
    for (uint32_t k = 0; k < r.unread; ++k) {
        const uint32_t slot = (h.read_index + k) % AUDIO_SHM_SLOTS;
        // The last unread block is the newest and is marked waiting, the ones before it ready: of
        // slots 4 and 0 above, 4 is ready and 0 waits. A single unread block is therefore waiting.
        r.slots[slot].state = k + 1 < r.unread ? SlotState::ready : SlotState::waiting;
        check_block(slot, r.slots[slot], snap.mapping_size, &r.problems);
    }
    return r;
}

} // namespace inspect
