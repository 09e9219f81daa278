// SPDX-License-Identifier: GPL-2.0-or-later
#include "inspect_report.h"

#include "audio_shm.h"
#include "sample_format.h"

namespace inspect {

// Formats channel data as text for people, from data gathered elsewhere: print_listing gives one
// line per live channel, print_report the full view of one snapshot with its Report. Both share
// format_name and mark_text, so that a format or a mark reads the same in either. print_report
// expects a Report made from the very snapshot it is given, because it mixes fields of the two. An
// unknown format id is shown as a question mark and its number, such as ?12.
std::string format_name(uint32_t id) {
    const auto f = tools::format_by_id(id);
    return f ? f->name : "?" + std::to_string(id);
}

const char *mark_text(Mark m) {
    switch (m) {
    case Mark::held:
        return "yes";
    case Mark::none:
        return "no";
    case Mark::foreign:
        return "no (a foreign lock on its byte)";
    case Mark::unknown:
        break;
    }
    // Also reached by a value outside the enumerators, so the function has a result for every
    // input.
    return "cannot tell";
}

namespace {

const char *state_name(SlotState s) {
    switch (s) {
    case SlotState::ready:
        return "ready";
    case SlotState::waiting:
        return "waiting for the next block";
    case SlotState::free:
        break;
    }
    return "free";
}

// The creator the project's producers record in the reserved word (a tag in the top byte, the
// process id in the low half), or "not recorded".
std::string creator_text(const std::vector<uint8_t> &bytes) {
    uint64_t word = 0;
    // The word takes bytes 192 to 199, so a shorter copy can't hold it.
    if (bytes.size() < 200) {
        return "not recorded";
    }
    // The word is stored low byte first, so the loop starts at the top byte. Bytes D2 04 00 00 00
    // 00 00 A5 pass the tag test and give pid 1234.
    for (int i = 7; i >= 0; --i) {
        word = (word << 8) | bytes[192 + static_cast<size_t>(i)];
    }
    if ((word >> 56) != 0xA5 || static_cast<uint32_t>(word) == 0) {
        return "not recorded";
    }
    return "pid " + std::to_string(static_cast<uint32_t>(word));
}

// Any value but 0 and 1 becomes unknown. The listing therefore never shows a foreign lock.
Mark mark_of(int value) {
    return value == 1 ? Mark::held : value == 0 ? Mark::none : Mark::unknown;
}

} // namespace

void print_listing(std::FILE *out, const audio_shm_channel_info *channels, uint32_t count,
                   uint32_t found) {
    if (found == 0) {
        std::fprintf(out, "no live channel found\n");
        return;
    }
    // count is the number of entries that can be read from the array, while found may be larger
    // and serves only the closing note.
    for (uint32_t i = 0; i < count; ++i) {
        const audio_shm_channel_info &c = channels[i];
        std::fprintf(out,
                     "%s: format %s, %u Hz, %u channels, block %u bytes, producer %s, reader %s\n",
                     c.name, c.block_bytes != 0 ? format_name(c.audio_format).c_str() : "none",
                     c.sample_rate, c.channels, c.block_bytes, mark_text(mark_of(c.producer)),
                     mark_text(mark_of(c.reader)));
    }
    if (found > count) {
        std::fprintf(out, "(%u more not shown)\n", found - count);
    }
}

void print_report(std::FILE *out, const std::string &name, const Snapshot &snap, const Report &r) {
    std::fprintf(out, "channel '%s': %llu bytes mapped%s\n", name.c_str(),
                 static_cast<unsigned long long>(snap.mapping_size),
                 snap.under_lock ? ", read under its lock" : ", read without its lock");
    if (r.has_header) {
        std::fprintf(out, "  write_index %u  read_index %u  state %u (%s)  unread %u\n",
                     r.write_index, r.read_index, r.state,
                     r.state == AUDIO_SHM_STATE_CLOSED ? "closed" : "open", r.unread);
        // The unterminated case comes first, since no lock is opened without a complete name. A
        // closed channel can show "(missing)" without a PROBLEM line, because its lock may already
        // be gone.
        std::fprintf(out, "  lock '%s'%s\n", r.lock_name.c_str(),
                     !r.lock_terminated ? " (unterminated)"
                     : snap.lock_opened ? ""
                                        : " (missing)");
        std::fprintf(out, "  creator %s  producer holds it: %s  reader holds it: %s\n",
                     creator_text(snap.bytes).c_str(), mark_text(snap.producer),
                     mark_text(snap.reader));
        std::fprintf(out, "  slot %10s %10s %7s %3s %4s %6s %14s %10s %12s %12s  %s\n", "offset",
                     "size", "rate", "ch", "bits", "format", "timestamp_ms", "extra_u32",
                     "extra_u64_a", "extra_u64_b", "state");
        for (uint32_t i = 0; i < AUDIO_SHM_SLOTS; ++i) {
            // The column widths must match those of the heading above.
            const SlotReport &s = r.slots[i];
            std::fprintf(out, "  %4u %10u %10u %7u %3u %4u %6s %14llu %10u %12llu %12llu  %s\n", i,
                         s.data_offset, s.data_size, s.sample_rate, s.channels, s.bits_per_sample,
                         format_name(s.audio_format).c_str(),
                         static_cast<unsigned long long>(s.timestamp_ms), s.extra_u32,
                         static_cast<unsigned long long>(s.extra_u64_a),
                         static_cast<unsigned long long>(s.extra_u64_b), state_name(s.state));
        }
    }
    // Only problems decide this line, so a WARNING can still follow it.
    if (r.problems.empty()) {
        std::fprintf(out, "  no problems: a reader and the output take every unread block\n");
    }
    for (const auto &p : r.problems) {
        std::fprintf(out, "  PROBLEM %s\n", p.c_str());
    }
    for (const auto &w : r.warnings) {
        std::fprintf(out, "  WARNING %s\n", w.c_str());
    }
    // Flushing lets a pipe or a log receive the report at once, before a watch starts to sleep.
    std::fflush(out);
}

} // namespace inspect
