// SPDX-License-Identifier: GPL-2.0-or-later
#include "play_options.h"

#include "channel_name.h"
#include "channel_name_option.h"
#include "exit_codes.h"
#include "stop_signal.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace play {
namespace {

#ifndef AUDIO_SHM_PLAY_NO_SNDFILE
// Standard input by the usual name, or a file that exists.
std::string check_file(const std::string &value) {
    std::string path = value;
    // "-" skips the test for an existing file. An empty result tells CLI11 that the value is
    // accepted; any other text is its error message.
    return path == "-" ? std::string{} : CLI::ExistingFile(path);
}
#endif

std::string check_name(const std::string &value) {
    const std::string problem = tools::channel_name_problem(value);
    return problem.empty() ? std::string{} : problem + ": '" + value + "'";
}

} // namespace

bool from_stream(const Options &o) {
    return o.from_stdin || o.file == "-";
}

uint32_t buffer_ms(const Options &o) {
    // value_or keeps an explicit 0, so --buffer-ms 0 turns the read-ahead off for a stream too,
    // instead of giving 100.
    return o.buffer_ms.value_or(from_stream(o) ? 100u : 0u);
}

// Works in three steps: declare the options, let CLI11 parse and check each value, then fill in
// what depends on several options and refuse combinations that CLI11 was not told about. `o` is
// returned only after the last check; each earlier return carries no options, just the exit code.
ParseResult parse_options(int argc, char **argv) {
    Options o;
    CLI::App app{"Plays a tone, a sound file or raw PCM from standard input into a shared-memory "
                 "audio channel, in real time."};
    app.name("audio-shm-play");
    std::string format_name = "s16";
    // 0 stands for "not given" here and for the channels. It cannot be mistaken for a given value,
    // as both ranges below start above 0.
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint64_t start_ms = 0;

    const tools::ChannelNameOption name(app, check_name);
    // The check covers a lock name that was given; a derived one gets its own length test after
    // parsing.
    app.add_option("--lock", o.lock, "Lock name (default: NAME_lock)")->check(check_name);
#ifdef AUDIO_SHM_PLAY_NO_SNDFILE
    // The option stays, so that a command line written for another build gets this answer.
    app.add_option("-f,--file", o.file,
                   "Not in this build (no libsndfile for it): decode the file with another "
                   "program and pipe raw PCM into --stdin");
#else
    app.add_option("-f,--file", o.file,
                   "Sound file to play (WAV, FLAC, anything libsndfile reads); - reads it from "
                   "standard input (formats that need no seeking: WAV, FLAC, AU, CAF, ...)")
        ->check(check_file);
#endif
    auto *from_stdin = app.add_flag(
        "--stdin", o.from_stdin,
        "Play raw PCM from standard input: interleaved frames in --format at --rate with "
        "--channels (planar formats are split into planes), e.g. from ffmpeg -f s16le -");
    auto *tone = app.add_option("-t,--tone", o.tone_hz, "Tone frequency in Hz (default 440)")
                     ->check(CLI::Range(1.0, 96000.0));
    // The player turns this into an amplitude of 10^(level/20): -6 gives about 0.5, and the upper
    // limit of 0 gives 1.0.
    app.add_option("--level", o.level_dbfs, "Tone peak level in dBFS (default -6)")
        ->check(CLI::Range(-120.0, 0.0));
    app.add_option("-r,--rate", rate, "Sample rate in Hz (default: the file's, else 48000)")
        ->check(CLI::Range(1000u, 384000u));
    app.add_option("-c,--channels", channels, "Channels (default: the file's, else 2)")
        ->check(CLI::Range(1u, 8u));
    app.add_option("--format", format_name, "Sample format: " + tools::format_names())
        ->check([](const std::string &v) {
            // Refusing unknown names here is what allows the lookup after parsing to be
            // dereferenced without a test.
            return tools::format_by_name(v)
                       ? std::string{}
                       : "unknown format '" + v + "' (use " + tools::format_names() + ")";
        });
    // With the limit on --rate, this keeps the player's 32-bit rate * block_ms in range: 384000 *
    // 1000 is 384000000.
    app.add_option("--block-ms", o.block_ms, "Block duration in ms (default 10)")
        ->check(CLI::Range(1u, 1000u));
    app.add_option("--buffer-ms", o.buffer_ms,
                   "Read standard input this far ahead of the clock, to absorb a pipe's jitter "
                   "(default 100 with --stdin or --file -, else 0)")
        ->check(CLI::Range(0u, 5000u));
    // Negative values are refused, which leaves the default of -1 free to mean "not given", apart
    // from an explicit 0.
    app.add_option("-d,--duration", o.duration_s,
                   "Seconds to play (default: the file's length, or 5 for a tone; 0: until "
                   "stopped)")
        ->check(CLI::Range(0.0, 1e7));
    app.add_flag("--loop", o.loop, "Play the file again and again until the duration is over");
    // The upper limit matters to the player, which multiplies the stamp by 1000000 to get ns:
    // 10^12 ms becomes 10^18, which still fits a signed 64-bit integer.
    auto *start = app.add_option("--start-ms", start_ms,
                                 "Stamp of the first block in ms (default: CLOCK_MONOTONIC now)")
                      ->check(CLI::Range(uint64_t{0}, uint64_t{1000000000000}));
    app.add_option("--offset-ms", o.offset_ms, "Add this many ms to every stamp (may be negative)")
        ->check(CLI::Range(int64_t{-1000000000000}, int64_t{1000000000000}));
    app.add_option("--jitter-ms", o.jitter_ms, "Move each stamp randomly by up to +-MS")
        ->check(CLI::Range(0u, 10000u));
    app.add_option("--drain", o.drain_s,
                   "Seconds to wait at the end for the reader to take the last block (default 2)")
        ->check(CLI::Range(0.0, 60.0));
    app.add_flag("-q,--quiet", o.quiet, "No live status line");
    app.add_flag("--hold", o.hold,
                 std::string("Create the channel, then wait for ") + tools::start_request_hint() +
                     " before playing (to let a host create its source first, so that no block "
                     "is dropped and no stamp is stale)");
    app.add_flag("--exclusive", o.exclusive,
                 "Refuse a channel or lock of that name that exists already, even one that is "
                 "closed or whose producer has ended (by default such a channel is taken back)");
    // Makes --file, --tone and --stdin exclude one another. Only options present on the command
    // line count, so the default tone of 440 Hz conflicts with nothing.
    tone->excludes(app.get_option("--file"));
    from_stdin->excludes(app.get_option("--file"))->excludes(tone);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // exit() prints the help or the error and returns 0 for help, which CLI11 also raises as a
        // ParseError. Its other codes are replaced by the tool's own usage code.
        const int rc = app.exit(e);
        return {std::nullopt, rc == 0 ? tools::exit_ok : tools::exit_usage};
    }
    // Has to come before the lock is derived from `o.name` and compared with it.
    if (!name.resolve("audio-shm-play", &o.name)) {
        return {std::nullopt, tools::exit_usage};
    }
    o.format = *tools::format_by_name(format_name);
    // Assigned even when 0, to replace the 48000 that Options starts with. Otherwise a 44100 Hz
    // file played without --rate would be refused as needing resampling.
    o.rate = rate;
    o.channels = channels;
    // True when the option was given, so --start-ms 0 is kept as a stamp and not taken for "use
    // the clock".
    if (*start) {
        o.start_ms = start_ms;
    }
    if (o.lock.empty()) {
        o.lock = o.name + "_lock";
        // The suffix adds 5 characters: a name of 250 gives a lock name of 255, which passes, and
        // one of 251 is refused.
        if (o.lock.size() > 255) {
            std::fprintf(stderr, "audio-shm-play: the name is too long to derive a lock name "
                                 "from; give --lock\n");
            return {std::nullopt, tools::exit_usage};
        }
    }
#ifdef AUDIO_SHM_PLAY_NO_SNDFILE
    if (!o.file.empty()) {
        std::fprintf(stderr, "audio-shm-play: this build reads no sound files (libsndfile is not "
                             "available for it); pipe raw PCM into --stdin instead, e.g. ffmpeg -i "
                             "FILE -f s16le -ar 48000 -ac 2 - | audio-shm-play -n NAME --stdin\n");
        return {std::nullopt, tools::exit_usage};
    }
#endif
#ifdef _WIN32
    if (o.hold && o.from_stdin) {
        std::fprintf(stderr, "audio-shm-play: --hold waits for a line on standard input here, so "
                             "it cannot go with --stdin\n");
        return {std::nullopt, tools::exit_usage};
    }
#endif
    // An empty `file` covers both the tone and --stdin, since --stdin cannot be combined with
    // --file.
    if (o.loop && (o.file.empty() || o.file == "-")) {
        std::fprintf(stderr, "audio-shm-play: --loop needs --file with a file (standard input "
                             "cannot start over)\n");
        return {std::nullopt, tools::exit_usage};
    }
    // Only a lock given with --lock can fail this, as a derived one is always longer than the
    // name.
    if (o.lock == o.name) {
        std::fprintf(stderr, "audio-shm-play: the lock needs a name of its own\n");
        return {std::nullopt, tools::exit_usage};
    }
    return {o, tools::exit_ok};
}

} // namespace play
