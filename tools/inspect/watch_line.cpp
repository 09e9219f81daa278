// SPDX-License-Identifier: GPL-2.0-or-later
#include "watch_line.h"

#include "audio_shm.h"
#include "inspect_report.h"

#include <algorithm>
#include <cstdio>

namespace inspect {
namespace {

// Appends "  WHAT FROM -> TO" when the values differ.
template <typename T, typename Text>
void note(std::string *line, const char *what, const T &from, const T &to, Text text) {
    // The values themselves are compared, and `text` runs only on a difference, so two unequal
    // values that print alike would still be noted.
    if (from != to) {
        *line += std::string("  ") + what + " " + text(from) + " -> " + text(to);
    }
}

std::string number(uint64_t value) {
    return std::to_string(value);
}

// Any value other than AUDIO_SHM_STATE_CLOSED is worded as open; the number in front shows which
// one it was.
std::string state_text(uint32_t state) {
    return number(state) + (state == AUDIO_SHM_STATE_CLOSED ? " (closed)" : " (open)");
}

// An unterminated name takes precedence: whether the lock could be opened is mentioned only for a
// terminated one.
std::string lock_text(const Look &l) {
    return "'" + l.report.lock_name + "'" +
           (!l.report.lock_terminated ? " (unterminated)"
            : l.snap.lock_opened      ? ""
                                      : " (missing)");
}

// The newest block: the slot before write_index, as "STAMP ms, RATE Hz, CH ch, FORMAT, SIZE
// bytes", or "none" when that slot was never written.
std::string newest_text(const Report &r) {
    // Adding AUDIO_SHM_SLOTS - 1 steps back one slot without going below zero: write_index 0 leads
    // to the last slot. The modulo also keeps the subscript below AUDIO_SHM_SLOTS when write_index
    // itself is out of range, which the next test turns into "none".
    const SlotReport &s = r.slots[(r.write_index + AUDIO_SHM_SLOTS - 1) % AUDIO_SHM_SLOTS];
    if (r.write_index >= AUDIO_SHM_SLOTS || s.data_offset == 0) {
        return "none";
    }
    char text[160];
    std::snprintf(text, sizeof text, "%llu ms, %u Hz, %u ch, %s, %u bytes",
                  static_cast<unsigned long long>(s.timestamp_ms), s.sample_rate, s.channels,
                  format_name(s.audio_format).c_str(), s.data_size);
    return text;
}

// The header's fields, when both looks have a header.
void note_header(std::string *line, const Look &before, const Look &now) {
    const Report &a = before.report, &b = now.report;
    note(line, "write_index", a.write_index, b.write_index, number);
    note(line, "read_index", a.read_index, b.read_index, number);
    // Only the new count is printed, since the index changes noted before it already tell how it
    // moved.
    if (a.unread != b.unread) {
        *line += "  unread " + number(b.unread);
    }
    note(line, "state", a.state, b.state, state_text);
    // The rendered texts are compared, so a change of stamp, rate, channels, format or size
    // counts, while a new block with the same five values shows up only through write_index.
    const std::string newest = newest_text(b);
    if (newest != newest_text(a)) {
        *line += "  newest block " + newest;
    }
    note(line, "lock", lock_text(before), lock_text(now), [](const std::string &t) { return t; });
}

} // namespace

std::string change_line(const Look &before, const Look &now, double elapsed_s) {
    std::string line;
    note(&line, "mapped", before.snap.mapping_size, now.snap.mapping_size, number);
    // A header that came or went is reported by itself, because one of the two looks has no fields
    // to compare. When neither has one, nothing is added.
    if (before.report.has_header != now.report.has_header) {
        line += now.report.has_header ? "  header back" : "  no whole header";
    } else if (now.report.has_header) {
        note_header(&line, before, now);
    }
    note(&line, "producer holds it:", before.snap.producer, now.snap.producer, mark_text);
    note(&line, "reader holds it:", before.snap.reader, now.snap.reader, mark_text);
    // Collected apart from `line`, so that the problem lines follow every other change, including
    // the ones added below.
    std::string problems;
    for (const auto &p : now.report.problems) {
        const auto &old = before.report.problems;
        // Problems are matched by their whole text, so one whose wording changed is printed as
        // new.
        if (std::find(old.begin(), old.end(), p) == old.end()) {
            problems += "\n  PROBLEM " + p;
        }
    }
    if (now.report.problems.empty() && !before.report.problems.empty()) {
        line += "  no problems left";
    }
    // Tested before the time is put in front, as the result would otherwise never be empty.
    if (line.empty() && problems.empty()) {
        return {};
    }
    // 1.5 gives "+1.50 s". No separator is needed after it, since each change starts with two
    // spaces and each problem with a line break.
    char head[32];
    std::snprintf(head, sizeof head, "+%.2f s", elapsed_s);
    return head + line + problems;
}

} // namespace inspect
