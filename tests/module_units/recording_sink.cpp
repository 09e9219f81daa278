// SPDX-License-Identifier: GPL-2.0-or-later
// Records what the block output hands to the host.
#include "recording_sink.h"

#include <cstdarg>
#include <cstdio>

namespace recording_sink {

// Three free functions bundled in kSink stand in for the host and append to these globals, which
// tests read directly. The state is shared by all tests in the program, so each needs Reset first.
std::vector<Line> lines;
std::vector<obs_source_audio> packets;
uint64_t now_ns = 0;

namespace {

void Log(int level, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    lines.push_back({level, text});
}

void Output(obs_source_t *, const struct obs_source_audio *audio) {
    // Copies the struct only: its data pointers still refer to the caller's block.
    packets.push_back(*audio);
}

uint64_t Now() {
    return now_ns;
}

const block_output::Sink kSink = {Log, Output, Now};
int fake_source_storage;

} // namespace

void Reset() {
    lines.clear();
    packets.clear();
    now_ns = 0;
}

const block_output::Sink &Sink() {
    return kSink;
}

obs_source_t *FakeSource() {
    return reinterpret_cast<obs_source_t *>(&fake_source_storage);
}

} // namespace recording_sink
