// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play --stdin: raw PCM piped in by a decoder (sox and ffmpeg), passed on byte for byte,
// split into planes for the planar formats, ended with the input; paced from its first data, its
// stalls counted. And --file -: a sound file read from standard input.
#include "audio_analysis.h"
#include "held_play.h"
#include "tool_runner.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using tooltest::Block;
using tooltest::channel_of;
using tooltest::HeldPlay;

// sox making `seconds` of a sine per channel (`hz`) as raw PCM on its standard output.
std::vector<std::string> sox_tones(const std::vector<std::string> &encoding, uint32_t rate,
                                   const std::vector<int> &hz, double seconds) {
    // Sox is given no input file (-n) and makes the sound itself. The channel count comes from the
    // number of tones, so the two can't disagree.
    std::vector<std::string> args{
        "sox", "-n", "-t", "raw", "-r", std::to_string(rate), "-c", std::to_string(hz.size())};
    // Sox applies format options to the file named after them, so the encoding must come before
    // the "-" that stands for standard output.
    args.insert(args.end(), encoding.begin(), encoding.end());
    args.insert(args.end(), {"-", "synth", std::to_string(seconds)});
    // One sine per channel, in order: {500, 1500} puts 500 Hz on the first channel and 1500 Hz on
    // the second.
    for (int f : hz) {
        args.insert(args.end(), {"sine", std::to_string(f)});
    }
    args.insert(args.end(), {"vol", "0.5"});
    return args;
}

TEST(PlayStdin, ADecoderPipedInArrivesChannelByChannel) {
    // `id` is the audio_format number expected in each block for the format's name on the command
    // line. Where the tones differ between channels, a swapped or mixed channel shows as a wrong
    // frequency; the planar rows need this, since the player splits the interleaved input itself.
    struct Case {
        const char *format;
        std::vector<std::string> encoding; // sox's options for the same samples
        uint32_t rate, id;
        std::vector<int> hz; // one tone per channel
    } cases[] = {
        {"s16", {"-b", "16", "-e", "signed-integer"}, 48000, 2, {1000, 1000}},
        {"floatp", {"-b", "32", "-e", "floating-point"}, 48000, 8, {500, 1500}},
        {"u8", {"-b", "8", "-e", "unsigned-integer"}, 8000, 1, {700}},
        {"s32p", {"-b", "32", "-e", "signed-integer"}, 44100, 7, {300, 900, 2000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string name = unique_name("ar_tools_stdin");
        const auto channels = static_cast<uint32_t>(c.hz.size());
        HeldPlay p(name,
                   {"--stdin", "--format", c.format, "--rate", std::to_string(c.rate), "--channels",
                    std::to_string(channels)},
                   sox_tones(c.encoding, c.rate, c.hz, 0.25));
        ASSERT_TRUE(p.reader.is_open());
        // The blocks are read before the player is waited for: the ring holds only a few, and a
        // player without an active reader would drop the rest.
        const auto blocks = p.reader.read_all();
        const auto o = p.play.wait();
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(o.out.find("the reader took every block"), std::string::npos) << o.out;
        // A quarter of a second is a whole number of frames at each of these rates, so there must
        // be no message about a cut-off frame.
        EXPECT_EQ(o.err.find("inside a frame"), std::string::npos) << o.err;
        ASSERT_FALSE(blocks.empty());
        for (const Block &b : blocks) {
            EXPECT_EQ(b.audio_format, c.id);
            EXPECT_EQ(b.sample_rate, c.rate);
            EXPECT_EQ(b.channels, channels);
        }
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const auto samples = channel_of(blocks, ch);
            // The exact count shows that the end of the input arrives too: 11025 samples at 44.1
            // kHz, 2000 at 8 kHz.
            EXPECT_EQ(samples.size(), c.rate / 4) << "channel " << ch; // the input's 0.25 s
            EXPECT_NEAR(analysis::dominant_hz(samples.data(), samples.size(), c.rate), c.hz[ch],
                        3.0)
                << "channel " << ch;
        }
    }
}

// Bytes that differ from frame to frame and channel to channel.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The cast keeps the low eight bits. With i * 7 alone the bytes would repeat every 256;
        // the slow second term shifts them, so byte 0 is 0 but byte 256 is 1. Data moved by such a
        // distance is then noticed.
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a feeder opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(PlayStdin, BytesPassUnchangedAndAPartialLastFrameIsDropped) {
    tooltest::TempDir dir;
    // 777 frames don't fill whole blocks of 480: the second one carries 297, which must arrive
    // without padding. The `extra` bytes are fewer than a frame, so they can't be played: 3 of the
    // 4 that s16p stereo needs.
    struct Case {
        const char *format;
        uint32_t channels, bytes, frames, extra; // extra: bytes of a cut-off last frame
    } cases[] = {
        {"s32", 3, 4, 1000, 0}, // every bit of a 32-bit sample, not a float's 24
        {"s16p", 2, 2, 777, 3},
        {"float", 1, 4, 480, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const size_t frame_bytes = c.channels * c.bytes;
        const std::vector<uint8_t> input = pattern(c.frames * frame_bytes + c.extra);
        const std::string path = dir.path() + "/" + c.format + ".raw";
        write_file(path, input);
        const std::string name = unique_name("ar_tools_stdin");
        HeldPlay p(name,
                   {"--stdin", "--format", c.format, "--channels", std::to_string(c.channels)},
                   {"cat", path});
        ASSERT_TRUE(p.reader.is_open());
        const auto blocks = p.reader.read_all();
        const auto o = p.play.wait();
        EXPECT_EQ(o.exit_code, 0) << o.err;

        // Back to interleaved frames, block by block.
        std::vector<uint8_t> got;
        for (const Block &b : blocks) {
            // Taken from the block's own size, because the last block can be shorter than the
            // others and the distance between planes depends on it.
            const size_t frames = b.bytes.size() / frame_bytes;
            const bool planar = std::string(c.format).back() == 'p';
            for (size_t f = 0; f < frames; ++f) {
                for (uint32_t ch = 0; ch < c.channels; ++ch) {
                    // Planar blocks hold all of one channel before the next: in 480 frames of
                    // s16p, the second channel starts at byte 960. Interleaved, the third channel
                    // of the second s32 frame is at 12 + 8 = 20.
                    const size_t at =
                        planar ? (ch * frames + f) * c.bytes : f * frame_bytes + ch * c.bytes;
                    got.insert(got.end(), b.bytes.begin() + at, b.bytes.begin() + at + c.bytes);
                }
            }
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin()) &&
                    got.size() == c.frames * frame_bytes)
            << got.size() << " bytes arrived";
        if (c.extra != 0) {
            // The warning must name the exact number of bytes left over, not just say that the
            // input was cut off.
            EXPECT_NE(o.err.find("its last " + std::to_string(c.extra) + " bytes"),
                      std::string::npos)
                << o.err;
        } else {
            EXPECT_EQ(o.err.find("inside a frame"), std::string::npos) << o.err;
        }
    }
}

TEST(PlayStdin, ASignalStopsAPlayerWaitingOnASilentInput) {
    const std::string name = unique_name("ar_tools_stdin");
    // A decoder that writes nothing: the player sits in its read.
    tooltest::Child play(tooltest::play_args(name, {"--stdin"}), {"sleep", "3"});
    // The player has to have created its channel before the signal is sent, or the checks that
    // both objects are gone would prove nothing.
    ASSERT_TRUE(tooltest::wait_for_object(name + "_lock"));
    play.signal(SIGINT);
    const auto o = play.wait(); // a hang fails here, not a time
    // The shell's convention for an end by signal: SIGINT is 2, so 130.
    EXPECT_EQ(o.exit_code, 128 + SIGINT) << o.err;
    EXPECT_NE(o.out.find("0 written, 0 dropped"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("stopped by a signal, channel closed"), std::string::npos) << o.out;
    EXPECT_FALSE(tooltest::object_exists(name));
    EXPECT_FALSE(tooltest::object_exists(name + "_lock"));
}

// The stall count the summary gives for a stream.
int stalls_in(const std::string &summary) {
    std::smatch m;
    // Gives -1 when the summary has no stall count, so that a missing count can't pass for a
    // stream without stalls.
    return std::regex_search(summary, m, std::regex("; (\\d+) input stalls \\(")) ? std::stoi(m[1])
                                                                                  : -1;
}

TEST(PlayStdin, APipeThatStartsLateOrInBurstsLosesNothing) {
    tooltest::TempDir dir;
    const std::string raw = dir.path() + "/tone.raw";
    write_file(raw, pattern(192000)); // 1 s of 48 kHz stereo s16
    struct Case {
        const char *what;
        std::vector<std::string> feeder; // 1 s of 48 kHz stereo s16
    } cases[] = {
        {"ffmpeg",
         {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=1:sample_rate=48000", "-ac", "2", "-f", "s16le", "-"}},
        {"sox",
         {"sox", "-n", "-t", "raw", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer",
          "-", "synth", "1", "sine", "440"}},
        {"cat after half a second", {"sh", "-c", "sleep 0.5; exec cat \"$0\"", raw}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = unique_name("ar_tools_stdin");
        // No format is given: the player's defaults, 48 kHz stereo s16, have to match what all
        // three feeders send.
        HeldPlay p(name, {"--stdin"}, c.feeder);
        ASSERT_TRUE(p.reader.is_open());
        const auto blocks = p.reader.read_all();
        const auto o = p.play.wait();
        EXPECT_EQ(o.exit_code, 0) << o.err;
        // One second in blocks of 480 frames. The half second before cat's first byte must add
        // neither blocks nor a stall, since the player's clock starts with the data.
        EXPECT_NE(o.out.find("100 written, 0 dropped"), std::string::npos) << o.out;
        EXPECT_EQ(stalls_in(o.out), 0) << o.out;
        EXPECT_EQ(channel_of(blocks, 0).size(), 48000u);
    }
}

TEST(PlayStdin, AStallLongerThanTheBufferIsCountedAndNothingIsDropped) {
    tooltest::TempDir dir;
    const std::string raw = dir.path() + "/tone.raw";
    write_file(raw, pattern(96000)); // 0.5 s of 48 kHz stereo s16
    // 12 blocks of the input, a pause far longer than the 50 ms buffer, then the rest.
    const std::string name = unique_name("ar_tools_stdin");
    // A block is 480 frames of 4 bytes, 1920 in all, so 23040 bytes are 12 blocks. tail counts
    // bytes from 1: starting at 23041 it goes on right after head's last byte, with nothing lost
    // or sent twice.
    HeldPlay p(name, {"--stdin", "--buffer-ms", "50"},
               {"sh", "-c", "head -c 23040 \"$0\"; sleep 1; tail -c +23041 \"$0\"", raw});
    ASSERT_TRUE(p.reader.is_open());
    const auto blocks = p.reader.read_all();
    const auto o = p.play.wait();
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find("50 written, 0 dropped"), std::string::npos) << o.out;
    // One pause is one stall, however many blocks were due while it lasted.
    EXPECT_EQ(stalls_in(o.out), 1) << o.out;
    EXPECT_EQ(channel_of(blocks, 0).size(), 24000u);
    // The blocks after the stall are stamped on the clock as it went on, not in the past.
    ASSERT_EQ(blocks.size(), 50u);
    // Block 11 is the last before the pause and block 12 the first after it. Without a stall they
    // would be 10 ms apart; half of the one-second pause is asked for, which leaves room for the
    // buffer and for timing.
    EXPECT_GE(blocks[12].timestamp_ms - blocks[11].timestamp_ms, 500u);
}

TEST(PlayStdin, ASoundFileOnStandardInputIsReadAsAFile) {
    tooltest::TempDir dir;
    const std::string wav = dir.path() + "/tone.wav";
    tooltest::write_tone_file(wav, 44100, 1, 1000, 0.5);
    const std::string flac = dir.path() + "/tone.flac";
    tooltest::write_tone_file(flac, 44100, 1, 1000, 0.5);
    // Each feeder sends the same half second through a pipe, where the player can't seek. The cat
    // rows pass on a finished file; sox and ffmpeg write the format as a stream, without being
    // able to go back and fill in lengths in its header.
    struct Case {
        const char *what;
        std::vector<std::string> play;
        std::vector<std::string> feeder;
        int exit_code;
        const char *err; // what stderr must say
    } cases[] = {
        {"a WAV file, by cat", {"--file", "-"}, {"cat", wav}, 0, ""},
        {"a WAV stream, by sox", {"--file", "-"}, {"sox", wav, "-t", "wav", "-"}, 0, ""},
        {"a WAV stream, by ffmpeg",
         {"--file", "-"},
         {"ffmpeg", "-loglevel", "error", "-i", wav, "-f", "wav", "-"},
         0,
         ""},
        {"a FLAC file, by cat", {"--file", "-"}, {"cat", flac}, 0, ""},
        {"a FLAC stream, by sox", {"--file", "-"}, {"sox", wav, "-t", "flac", "-"}, 0, ""},
        {"a FLAC stream, by ffmpeg",
         {"--file", "-"},
         {"ffmpeg", "-loglevel", "error", "-i", wav, "-f", "flac", "-"},
         0,
         ""},
        {"an AU stream, by sox", {"--file", "-"}, {"sox", wav, "-t", "au", "-"}, 0, ""},
        {"no sound file", {"--file", "-"}, {"echo", "not a sound file"}, 1, "cannot read '-'"},
        {"a WAV file as raw PCM",
         {"--stdin", "--channels", "1", "--rate", "44100"},
         {"cat", wav},
         0,
         "standard input starts with a WAV header, played as raw PCM (--stdin): to play it as a "
         "file, use --file - instead"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = unique_name("ar_tools_stdin");
        // A player that is expected to fail is started without HeldPlay, which would expect its
        // message about the signal and then a channel to open.
        if (c.exit_code != 0) {
            tooltest::Child play(tooltest::play_args(name, c.play), c.feeder);
            const auto o = play.wait();
            EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
            EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
            continue;
        }
        HeldPlay p(name, c.play, c.feeder);
        ASSERT_TRUE(p.reader.is_open());
        const auto blocks = p.reader.read_all();
        const auto o = p.play.wait();
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        ASSERT_FALSE(blocks.empty());
        // For --file the rate has to come out of the sound file's own header, as no --rate is
        // given.
        EXPECT_EQ(blocks[0].sample_rate, 44100u);
        const auto samples = channel_of(blocks, 0);
        // Length and tone are checked for --file alone: played as raw PCM, the WAV header's bytes
        // become samples as well.
        if (c.play[0] == std::string("--file")) {
            EXPECT_EQ(samples.size(), 22050u);
            EXPECT_NEAR(analysis::dominant_hz(samples.data(), samples.size(), 44100), 1000, 3.0);
        }
    }
}

// Past the first MiB that --file - keeps of its input for looking back: 1 s of 96 kHz 8-channel
// audio is 1.5 MB as WAV.
TEST(PlayStdin, ASoundFileLongerThanTheKeptStartPlaysToItsEnd) {
    tooltest::TempDir dir;
    for (const char *kind : {"wav", "flac"}) {
        SCOPED_TRACE(kind);
        const std::string path = dir.path() + "/long." + kind;
        tooltest::write_tone_file(path, 96000, 8, 1000, 1.0);
        const std::string name = unique_name("ar_tools_stdin");
        HeldPlay p(name, {"--file", "-"}, {"cat", path});
        ASSERT_TRUE(p.reader.is_open());
        const auto blocks = p.reader.read_all();
        const auto o = p.play.wait();
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(o.out.find("100 written, 0 dropped"), std::string::npos) << o.out;
        // The last of the eight channels, so a shift in the interleaved samples past the kept
        // start would show. All 96000 samples must be there, one second without a gap or a repeat.
        const auto samples = channel_of(blocks, 7);
        EXPECT_EQ(samples.size(), 96000u);
        EXPECT_NEAR(analysis::dominant_hz(samples.data(), samples.size(), 96000), 1000, 3.0);
    }
}

// One FLAC metadata block's header: its type, whether it is the last, its length.
std::vector<uint8_t> metadata_header(uint8_t type, bool last, uint32_t length) {
    return {static_cast<uint8_t>(type | (last ? 0x80 : 0)), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

// `flac` with `padding` bytes of PADDING blocks put after its STREAMINFO: metadata as long as
// cover art makes it.
std::vector<uint8_t> padded_flac(const std::vector<uint8_t> &flac, size_t padding) {
    constexpr size_t streaminfo_end = 4 + 4 + 34;
    std::vector<uint8_t> out(flac.begin(), flac.begin() + streaminfo_end);
    const bool streaminfo_last = (out[4] & 0x80) != 0;
    out[4] &= 0x7f;
    constexpr uint32_t block = 1 << 20;
    for (size_t left = padding; left > 0;) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(left, block));
        left -= length;
        const auto header = metadata_header(1, left == 0 && streaminfo_last, length);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), length, 0);
    }
    out.insert(out.end(), flac.begin() + streaminfo_end, flac.end());
    return out;
}

std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A FLAC stream whose metadata never ends (PADDING block after PADDING block, none the last) is
// refused once it passes the bound, rather than read until the pipe ends; metadata of 8 MiB, far
// past the part of the stream kept for looking back, still plays.
TEST(PlayStdin, AStreamWhoseMetadataNeverEndsIsRefused) {
    tooltest::TempDir dir;
    const std::string tone = dir.path() + "/tone.flac";
    tooltest::write_tone_file(tone, 48000, 2, 1000, 0.5);
    const std::vector<uint8_t> flac = read_bytes(tone);
    ASSERT_GT(flac.size(), 42u);
    ASSERT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
    const std::string padded = dir.path() + "/padded.flac";
    write_file(padded, padded_flac(flac, size_t{8} << 20));

    // The stream's start, then 1 MiB of PADDING blocks sent again and again.
    const std::string start = dir.path() + "/start.bin";
    std::vector<uint8_t> start_bytes(flac.begin(), flac.begin() + 42);
    start_bytes[4] &= 0x7f; // STREAMINFO is not the last block
    write_file(start, start_bytes);
    std::vector<uint8_t> pads;
    for (int i = 0; i < 256; ++i) {
        const auto header = metadata_header(1, false, 4092);
        pads.insert(pads.end(), header.begin(), header.end());
        pads.insert(pads.end(), 4092, 0);
    }
    const std::string more = dir.path() + "/pads.bin";
    write_file(more, pads);
    const std::string name = unique_name("ar_tools_stdin");
    tooltest::Child play(tooltest::play_args(name, {"--file", "-"}),
                         {"sh", "-c", "cat \"$0\" && while cat \"$1\"; do :; done", start, more});
    const auto o = play.wait(60); // read until the pipe ends, it would never end
    std::printf("TABLE\tendless metadata\texit %d\t%s\n", o.exit_code, o.err.c_str());
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find("cannot read '-': its header goes on past 64 MiB before any audio "
                         "(metadata that never ends): refused"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(tooltest::object_exists(name));
    EXPECT_FALSE(tooltest::object_exists(name + "_lock"));

    const std::string played = unique_name("ar_tools_stdin");
    HeldPlay p(played, {"--file", "-"}, {"cat", padded});
    ASSERT_TRUE(p.reader.is_open());
    const auto blocks = p.reader.read_all();
    const auto ok = p.play.wait();
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    const auto samples = channel_of(blocks, 0);
    EXPECT_EQ(samples.size(), 24000u);
    EXPECT_NEAR(analysis::dominant_hz(samples.data(), samples.size(), 48000), 1000, 3.0);
}

} // namespace
