// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play's command line.
#pragma once

#include "sample_format.h"

#include <cstdint>
#include <optional>
#include <string>

namespace play {

struct Options {
    std::string name;        // the channel (mapping) name
    std::string lock;        // the lock name; NAME + "_lock" when not given
    std::string file;        // a sound file to play ("-": standard input); a tone when empty
    bool from_stdin = false; // raw interleaved PCM in `format` from standard input
    double tone_hz = 440.0;
    double level_dbfs = -6.0; // the tone's peak level
    uint32_t rate = 48000;    // 0: the file's own rate (or 48000 for a tone)
    uint32_t channels = 0;    // 0: the file's own count (or 2 for a tone)
    tools::SampleFormat format{2, "s16", 2, false};
    uint32_t block_ms = 10;
    std::optional<uint32_t> buffer_ms; // read ahead of the clock; by default 100 ms for a stream
    double duration_s = -1; // <0: the file's length (or 5 s for a tone); 0: until stopped
    bool loop = false;
    std::optional<uint64_t> start_ms; // first block's stamp; the clock's time when not given
    int64_t offset_ms = 0;            // added to every stamp
    uint32_t jitter_ms = 0;           // each stamp moves by a random amount within +-jitter_ms
    double drain_s = 2.0;             // how long to wait for the reader to take the last block
    bool quiet = false;               // no live status line
    bool hold = false;                // create the channel, then wait for SIGUSR1 before playing
    bool exclusive = false;           // refuse a closed or orphaned channel instead of reusing it
};

struct ParseResult {
    std::optional<Options> options; // nothing: exit with `exit_code` (help or a usage error)
    int exit_code = 0;
};

// True when the audio comes from standard input (--stdin or --file -).
bool from_stream(const Options &o);

// How far ahead of the clock the input is read: a pipe's jitter up to this much is absorbed.
uint32_t buffer_ms(const Options &o);

// Parses argv; prints help or the reason for a usage error itself.
ParseResult parse_options(int argc, char **argv);

} // namespace play
