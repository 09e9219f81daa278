// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play --stdin: raw PCM piped in by a decoder (sox here, as ffmpeg would), passed on
// byte for byte, split into planes for the planar formats, ended with the input.
#include "audio_analysis.h"
#include "held_play.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

using tooltest::Block;
using tooltest::channel_of;
using tooltest::HeldPlay;

// sox making `seconds` of a sine per channel (`hz`) as raw PCM on its standard output.
std::vector<std::string> sox_tones(const std::vector<std::string> &encoding, uint32_t rate,
                                   const std::vector<int> &hz, double seconds) {
    std::vector<std::string> args{
        "sox", "-n", "-t", "raw", "-r", std::to_string(rate), "-c", std::to_string(hz.size())};
    args.insert(args.end(), encoding.begin(), encoding.end());
    args.insert(args.end(), {"-", "synth", std::to_string(seconds)});
    for (int f : hz) {
        args.insert(args.end(), {"sine", std::to_string(f)});
    }
    args.insert(args.end(), {"vol", "0.5"});
    return args;
}

TEST(PlayStdin, ADecoderPipedInArrivesChannelByChannel) {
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
        const auto blocks = p.reader.read_all();
        const auto o = p.play.wait();
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(o.out.find("the reader took every block"), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find("inside a frame"), std::string::npos) << o.err;
        ASSERT_FALSE(blocks.empty());
        for (const Block &b : blocks) {
            EXPECT_EQ(b.audio_format, c.id);
            EXPECT_EQ(b.sample_rate, c.rate);
            EXPECT_EQ(b.channels, channels);
        }
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const auto samples = channel_of(blocks, ch);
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
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

TEST(PlayStdin, BytesPassUnchangedAndAPartialLastFrameIsDropped) {
    tooltest::TempDir dir;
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
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(input.data()),
                   static_cast<std::streamsize>(input.size()));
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
            const size_t frames = b.bytes.size() / frame_bytes;
            const bool planar = std::string(c.format).back() == 'p';
            for (size_t f = 0; f < frames; ++f) {
                for (uint32_t ch = 0; ch < c.channels; ++ch) {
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
    ASSERT_TRUE(tooltest::wait_for_object(name + "_lock"));
    play.signal(SIGINT);
    const auto o = play.wait(); // a hang fails here, not a time
    EXPECT_EQ(o.exit_code, 128 + SIGINT) << o.err;
    EXPECT_NE(o.out.find("0 written, 0 dropped"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("stopped by a signal, channel closed"), std::string::npos) << o.out;
    EXPECT_FALSE(tooltest::object_exists(name));
    EXPECT_FALSE(tooltest::object_exists(name + "_lock"));
}

} // namespace
