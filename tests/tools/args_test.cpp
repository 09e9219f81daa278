// SPDX-License-Identifier: GPL-2.0-or-later
// The player's and the inspector's argument errors.
#include "bad_command_lines.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using tooltest::ToolArgs;

// Runs the player and the inspector through tables of command lines, one table per tool, and
// compares each outcome with a number and a piece of text. Each row holds a label, the arguments,
// the number and the text. The player's test first writes the sound files that its rows name,
// since some errors show only once a file has been found or opened. Rows with 2 are refused for
// what the arguments say, rows with 1 fail on what they refer to or, in the inspector, on a name
// with a slash, and the help rows expect 0.
TEST_F(ToolArgs, PlayRejectsBadCommandLines) {
    const std::string garbage = path("garbage.wav");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // tool looks at it. The file has to exist: a missing one is a different row, with 2 instead of
    // 1.
    std::ofstream(garbage) << "not a sound file";
    const std::string cd_rate = path("tone44k.wav");
    // A valid file, so the rows that combine it with --tone or --stdin can fail only on the
    // combination. Its 44100 also clashes with the --rate 48000 of another row.
    tooltest::write_tone_file(cd_rate, 44100, 1, 440, 0.1);
    const std::string ten = path("ten.wav");
    // Ten channels exceed the limit of 8 that the expected text names, in a file that is otherwise
    // well-formed.
    tooltest::write_tone_file(ten, 48000, 10, 440, 0.1);
    // Several rows sit just past a limit: 256 characters against 255 for a name, 9 channels.
    // Rewording a message in the tool means changing its row here.
    check(tooltest::play_tool,
          {
              {"no name", {}, 2, "which channel? give its name: --name NAME (or NAME alone)"},
              {"two names", {"-n", "A", "B"}, 2, "two channel names, --name 'A' and 'B'"},
              {"name with a slash", {"-n", "a/b"}, 2, "holds '/'"},
              {"positional name with a slash", {"a/b"}, 2, "holds '/'"},
              {"name '..'", {"-n", ".."}, 2, "'.' or '..'"},
              {"name too long", {"-n", std::string(256, 'x')}, 2, "longer than 255"},
              {"lock named as the channel", {"-n", "NAME", "--lock", "NAME"}, 2, "of its own"},
              {"unknown format", {"-n", "NAME", "--format", "s24"}, 2, "unknown format 's24'"},
              {"rate too low", {"-n", "NAME", "--rate", "10"}, 2, "--rate"},
              {"no channels", {"-n", "NAME", "--channels", "0"}, 2, "--channels"},
              {"nine channels", {"-n", "NAME", "--channels", "9"}, 2, "--channels"},
              {"zero block", {"-n", "NAME", "--block-ms", "0"}, 2, "--block-ms"},
              {"negative duration", {"-n", "NAME", "--duration", "-1"}, 2, "--duration"},
              {"tone and file", {"-n", "NAME", "--tone", "1", "--file", cd_rate}, 2, "excludes"},
              {"loop without file", {"-n", "NAME", "--loop"}, 2, "--loop needs --file"},
              {"stdin and file", {"-n", "NAME", "--stdin", "--file", cd_rate}, 2, "excludes"},
              {"stdin and tone", {"-n", "NAME", "--stdin", "--tone", "1"}, 2, "excludes"},
              {"missing file", {"-n", "NAME", "--file", path("none.wav")}, 2, "does not exist"},
              {"unreadable file", {"-n", "NAME", "--file", garbage}, 1, "cannot read"},
              {"file at another rate",
               {"-n", "NAME", "--file", cd_rate, "--rate", "48000"},
               2,
               "resampling is not supported"},
              {"ten channels from a file", {"-n", "NAME", "--file", ten}, 2, "at most 8"},
              {"stamp beyond the clock", {"-n", "NAME", "--start-ms", "1e13"}, 2, "--start-ms"},
              {"unknown option", {"-n", "NAME", "--frobnicate"}, 2, "frobnicate"},
              {"help", {"--help"}, 0, "--jitter-ms"},
          });
}

// The same name given twice is no conflict, unlike A and B: it gets as far as the lookup and ends
// with 1. A slash gives 1 here but 2 in the player.
TEST_F(ToolArgs, InspectRejectsBadCommandLines) {
    // The rows expecting "no such channel" need that no channel of that name exists while they
    // run.
    check(tooltest::inspect_tool,
          {
              {"no name", {}, 2, "which channel? give its name: --name NAME (or NAME alone)"},
              {"two names", {"-n", "A", "B"}, 2, "two channel names, --name 'A' and 'B'"},
              {"a name and --list", {"NAME", "--list"}, 2, "--list excludes a channel name"},
              {"no such channel", {"NAME"}, 1, "no such channel"},
              {"no such channel, by --name", {"--name", "NAME"}, 1, "no such channel"},
              {"the same name twice", {"--name", "NAME", "NAME"}, 1, "no such channel"},
              {"name with a slash", {"a/b"}, 1, "holds '/'"},
              {"interval too short", {"NAME", "--watch", "--interval-ms", "1"}, 2, "--interval-ms"},
              {"help", {"--help"}, 0, "--watch"},
          });
}

} // namespace
