// SPDX-License-Identifier: GPL-2.0-or-later
// Block output: turns one block read from a channel into a host audio packet with a regulated
// time stamp, and hands it to the host.
//
// Free of threads and I/O: the host's output call, its logger and its clock come in through
// `Sink`, so the unit runs (and is tested) without a running libobs. The libobs headers are used
// only for the packet record and its enums.
#pragma once

#include "block_limits.h"
#include "repeat_limit.h"

#include <obs.h>

#include <cstdint>

namespace block_output {

// Time stamp regulation of one reader loop run. All zero at the start of a run.
struct RegulatorState {
    bool anchored = false;        // start_audio_pts is set (a stamp of 0 is an anchor too)
    uint64_t start_audio_pts = 0; // ns
    uint64_t elapsed_100ns = 0;   // audio handed over since the anchor
    uint64_t last_output_pts = 0; // ns
    uint64_t behind_100ns = 0;    // audio handed over in a row while the stamps stayed too small
    bool late = false;            // the latest stamp was more than 300 ms behind
    uint64_t clock_shift_ns = 0;  // added to the producer's stamps (wrapping) once they have
                                  // stayed behind for more than 300 ms of audio
    // The regulator's lines that a producer's stamps can make repeat with every block.
    repeat_limit::Line too_large, too_small, shifted, shift_cleared;
};

// Everything one reader loop run keeps: the regulator and the troubles already logged.
struct Run {
    RegulatorState regulator;
    // Host clock, ns: when the block after the last one handed over is due (0: none handed over
    // yet). The first wake from then on expects it ready and reads without a look first.
    uint64_t next_block_ns = 0;
    unsigned reported = 0;
};

using LogFn = void (*)(int level, const char *format, ...);
using OutputFn = void (*)(obs_source_t *source, const struct obs_source_audio *audio);
using ClockFn = uint64_t (*)(); // monotonic nanoseconds

// The host's side: `blog`, `obs_source_output_audio` and a monotonic clock in the module. The
// clock is asked only when a line that may repeat is about to be logged.
struct Sink {
    LogFn log;
    OutputFn output;
    ClockFn now_ns;
};

// Whether a format keeps each channel in a plane of its own (formats 5 to 8).
bool IsPlanar(uint32_t format);
// Bits of one sample of formats 1 to 8 (32 for any other value).
uint32_t SampleBits(uint32_t format);

// The packet for a block at `block`, without its time stamp. Needs a channel count with a
// speaker layout and bits_per_sample >= 8 (ValidateBlock).
obs_source_audio AssemblePacket(const uint8_t *block, const BlockValues &values);

// The trouble that keeps a block from being described safely to the host, or 0. A block with
// trouble must not be assembled or handed over. Needs only the values, so a block can be judged
// before it is copied. Of several, the first of: channels, layout, rate, bits, format, size.
unsigned ValidateBlock(const BlockValues &values);

// True the first time `trouble` is marked in this run: the caller logs it then, and only then.
bool MarkReported(Run &run, unsigned trouble);

// Logs the line for a block's `trouble` (with its values) unless this run has logged it already.
void ReportTrouble(Run &run, unsigned trouble, const BlockValues &values, LogFn log);

// The block's duration in nanoseconds, rounded down; needs a block ValidateBlock accepts.
uint64_t BlockDurationNs(const BlockValues &values);

// The packet time stamp for a block stamped `timestamp_ms`; logs the regulator's lines, those
// that may repeat at most once per 10 s of `now_ns` (repeat_limit).
uint64_t RegulateTimestamp(RegulatorState &state, uint64_t timestamp_ms, LogFn log, ClockFn now_ns);

// Counts a packet of `frames` at `sample_rate` as handed over. The packet's duration is counted
// in whole 100 ns; with `carry` (frames times 10^7 left over, below `sample_rate`) the remainders
// add up across packets instead of being lost, for packets whose lengths vary.
void AdvanceAfterOutput(RegulatorState &state, uint32_t frames, uint32_t sample_rate,
                        uint64_t *carry = nullptr);

// True when a block can be handed to the host; else logs its trouble, once per run.
bool AdmitBlock(Run &run, const BlockValues &values, LogFn log);

// Stamps `packet` (of a block stamped `timestamp_ms`), outputs it to `source` (skipped when null)
// and advances the regulator.
void OutputPacket(RegulatorState &regulator, obs_source_t *source, obs_source_audio &packet,
                  uint64_t timestamp_ms, const Sink &sink);

// The whole hand-over of one block as it is: admit, assemble, then OutputPacket. True when the
// block was handed over (false: refused, its trouble logged).
bool OutputBlock(Run &run, obs_source_t *source, const uint8_t *block, const BlockValues &values,
                 const Sink &sink);

} // namespace block_output
