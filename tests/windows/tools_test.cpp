// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-play.exe and audio-shm-inspect.exe under Wine, as a Windows user runs them: the tone
// in all eight formats, raw PCM from a redirected file, the summary line, names in use, and the
// inspector on a channel that a producer writes. Ctrl-C and the live status line need a console:
// tools_console_test.sh.
#include "tool_process.h"

#include "file_version.h"

#include "audio_shm_producer.h"
#include "channel_reader.h"
#include "left_channel.h"
#include "lock_holder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using tooltest::Block;
using wintool::Outcome;
using wintool::ToolProcess;

constexpr const char *play = "audio-shm-play.exe";
constexpr const char *inspect = "audio-shm-inspect.exe";

// Puts the channel name and -q before the options of the single test.
std::vector<std::string> play_args(const std::string &name, std::vector<std::string> more) {
    std::vector<std::string> args{"-n", name, "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The channel's names are gone: no process holds a handle to them any more.
bool gone(const std::string &name) {
    const std::wstring wide(name.begin(), name.end());
    audio_shm_handle *h = audio_shm_open(wide.c_str());
    audio_shm_close(h);
    return h == nullptr;
}

// Crossings of zero upwards in `samples`, per second: the tone's frequency.
double rising_crossings_hz(const std::vector<float> &samples, size_t stride, uint32_t rate) {
    // Looks at the first channel only: stepping by `stride`, the channel count, compares each
    // sample with the same channel's sample one frame earlier. This relies on interleaved samples.
    size_t crossings = 0;
    for (size_t i = stride; i < samples.size(); i += stride) {
        crossings += samples[i - stride] < 0 && samples[i] >= 0;
    }
    // Size / stride is the number of frames, so this is crossings per frame times frames per
    // second. Over 0.2 s at 48000 Hz (9600 frames), 199 crossings give 995 Hz.
    return static_cast<double>(crossings) * rate / (static_cast<double>(samples.size()) / stride);
}

// One row of the format table: the name given to the tool's --format, then the audio_format id,
// sample size, channel count and rate that its blocks must carry.
struct FormatCase {
    const char *format;
    uint32_t id, bits, channels, rate;
};

// googletest finds this by argument-dependent lookup and prints the format's name for a failing
// case instead of the struct's raw bytes.
void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.format;
}

class PlayFormats : public testing::TestWithParam<FormatCase> {};

// With --hold the tool waits for a line before it plays, so the reader is attached before the tone
// starts and no block can be missed. The blocks are read to the end first, and only then are the
// exit code and summary checked.
TEST_P(PlayFormats, HeldToneArrivesAsDescribedWithExactStamps) {
    const auto &c = GetParam();
    const std::string name = unique_name("ar_wintool_fmt");
    ToolProcess p(play,
                  play_args(name, {"--hold", "--format", c.format, "--channels",
                                   std::to_string(c.channels), "--rate", std::to_string(c.rate),
                                   "--tone", "1000", "--duration", "0.2", "--start-ms", "5000"}));
    ASSERT_TRUE(p.wait_for_output("waiting for a line on standard input"));
    tooltest::ChannelReader reader(name);
    ASSERT_TRUE(reader.is_open());
    ASSERT_TRUE(p.send_line());
    // Reading comes before p.wait(): the summary checked below says that the reader took every
    // block, which needs this reader to have emptied the ring.
    const auto blocks = reader.read_all(20);
    const Outcome o = p.wait();
    EXPECT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_NE(o.out.find("audio-shm-play: '" + name + "': 0.20 s of " + std::to_string(c.rate) +
                         " Hz, " + std::to_string(c.channels) + " ch, " + c.format +
                         " in 10 ms blocks: 20 written, 0 dropped"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("the reader took every block, channel closed"), std::string::npos)
        << o.out;

    // 0.2 s in 10 ms blocks makes 20.
    ASSERT_EQ(blocks.size(), 20u);
    std::vector<float> samples;
    for (size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE(k);
        const Block &b = blocks[k];
        // Stamps count on from --start-ms by the block length: 5000, 5010, up to 5190 for the last
        // block.
        EXPECT_EQ(b.timestamp_ms, 5000 + 10 * k);
        EXPECT_EQ(b.sample_rate, c.rate);
        EXPECT_EQ(b.channels, c.channels);
        EXPECT_EQ(b.bits_per_sample, c.bits);
        EXPECT_EQ(b.audio_format, c.id);
        // A 10 ms block has rate / 100 frames, which is whole for each rate in the table. For s32
        // at 44100 Hz with 6 channels: 441 * 6 * 32 / 8 = 10584 bytes.
        EXPECT_EQ(b.bytes.size(), c.rate / 100 * c.channels * c.bits / 8);
        const auto decoded = tooltest::decode(b);
        samples.insert(samples.end(), decoded.begin(), decoded.end());
    }
    // The tolerance covers crossings lost at the ends: over 0.2 s, one crossing more or less
    // shifts the result by 5 Hz.
    EXPECT_NEAR(rising_crossings_hz(samples, c.channels, c.rate), 1000.0, 20.0);
    // The tone is the same in all channels, so the last channel of a frame must equal the first
    // exactly. Mono compares a sample with itself. A planar block decoded in the wrong order would
    // show up here.
    for (size_t f = 0; f + c.channels <= samples.size(); f += c.channels) {
        ASSERT_EQ(samples[f + c.channels - 1], samples[f]) << "frame " << f / c.channels;
    }
    EXPECT_TRUE(gone(name + "_lock"));
}

// Ids 1 to 8 each appear once, with varied rates and channel counts. The lambda names each test
// after its format, which works because the names are distinct and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    AllEight, PlayFormats,
    testing::Values(FormatCase{"u8", 1, 8, 1, 8000}, FormatCase{"s16", 2, 16, 2, 48000},
                    FormatCase{"s32", 3, 32, 6, 44100}, FormatCase{"float", 4, 32, 2, 48000},
                    FormatCase{"u8p", 5, 8, 2, 16000}, FormatCase{"s16p", 6, 16, 2, 48000},
                    FormatCase{"s32p", 7, 32, 3, 32000}, FormatCase{"floatp", 8, 32, 8, 48000}),
    [](const auto &param_info) { return std::string(param_info.param.format); });

// Every byte value, and CR LF pairs and Ctrl-Z, which a text-mode input would change.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Offsets 0, 1 and 2 of every 97 bytes hold CR, LF and Ctrl-Z; the others take the low
        // byte of i * 7 + i / 251. At i = 300 that is 2100 + 1 = 2101, or 53. Without the i / 251
        // term, i * 7 would repeat every 256 bytes and could hide data shifted by that much.
        bytes[i] = i % 97 < 3 ? "\r\n\x1a"[i % 97] : static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// Feeds a file to the tool's standard input, reads the channel until it ends, and puts the samples
// back into the file's interleaved order. One case is interleaved and ends in a partial frame, the
// other is planar and ends on a whole one.
TEST(Tools, RawPcmFromARedirectedFileArrivesByteForByte) {
    struct Case {
        const char *format;
        uint32_t channels, bytes, frames, extra; // extra: bytes of a cut-off last frame
    } cases[] = {
        {"s16", 2, 2, 9600, 3},
        {"floatp", 2, 4, 9600, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const size_t frame_bytes = c.channels * c.bytes;
        // For s16 this is 9600 * 4 + 3 = 38403 bytes, the last 3 being less than a frame.
        const std::vector<uint8_t> input = pattern(c.frames * frame_bytes + c.extra);
        const std::string path = unique_name("ar_wintool_raw") + ".raw";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tool opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(input.data()),
                   static_cast<std::streamsize>(input.size()));
        const std::string name = unique_name("ar_wintool_stdin");
        // 100 ms blocks: the ring holds 400 ms while the reader opens the channel.
        ToolProcess p(play,
                      play_args(name, {"--stdin", "--format", c.format, "--channels",
                                       std::to_string(c.channels), "--block-ms", "100"}),
                      path);
        tooltest::ChannelReader reader(name);
        ASSERT_TRUE(reader.is_open());
        const auto blocks = reader.read_all();
        const Outcome o = p.wait();
        DeleteFileA(path.c_str());
        EXPECT_EQ(o.exit_code, 0u) << o.err;
        EXPECT_NE(o.out.find("0 dropped"), std::string::npos) << o.out;
        std::vector<uint8_t> got;
        const bool planar = std::string(c.format).back() == 'p';
        for (const Block &b : blocks) {
            const size_t frames = b.bytes.size() / frame_bytes;
            for (size_t f = 0; f < frames; ++f) {
                for (uint32_t ch = 0; ch < c.channels; ++ch) {
                    // Planar blocks hold one channel's samples after another's, so the offset
                    // depends on the frames in this block. With 4800 frames of floatp, channel 1
                    // of frame 2 lies at (4800 + 2) * 4 = 19208; in interleaved s16 it lies at 2 *
                    // 4 + 2 = 10.
                    const size_t at =
                        planar ? (ch * frames + f) * c.bytes : f * frame_bytes + ch * c.bytes;
                    got.insert(got.end(), b.bytes.begin() + at, b.bytes.begin() + at + c.bytes);
                }
            }
        }
        // The cut-off frame must not arrive: 38400 of the 38403 bytes for s16. The size needs its
        // own check because std::equal compares only as many bytes as `got` holds and would pass
        // on an empty one.
        EXPECT_EQ(got.size(), c.frames * frame_bytes);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin()));
        // Checks both ways: the note about the cut-off bytes must appear with 3 extra bytes and
        // must be absent without them.
        EXPECT_EQ(o.err.find("its last 3 bytes") != std::string::npos, c.extra == 3) << o.err;
    }
}

// Runs the inspector three times on one channel: with three good blocks (exit code 0), with a bad
// fourth one (4), and after the producer has closed it (1).
TEST(Tools, InspectShowsWhatAProducerWritesAndFlagsABadBlock) {
    const std::string name = unique_name("ar_wintool_insp");
    const std::wstring map(name.begin(), name.end());
    const std::wstring lock = map + L"_lock";
    audio_shm_producer *producer = nullptr;
    ASSERT_EQ(audio_shm_producer_create(
                  map.c_str(), lock.c_str(),
                  audio_shm_producer_mapping_size(1920, static_cast<uint32_t>(lock.size())),
                  &producer),
              AUDIO_SHM_PRODUCER_OK);
    // 480 frames of stereo s16, which is 10 ms at 48 kHz and matches the step of the stamps below.
    const std::vector<uint8_t> block(1920, 0);
    audio_shm_block_info info{};
    info.sample_rate = 48000;
    info.channels = 2;
    info.bits_per_sample = 16;
    info.audio_format = 2;
    for (uint64_t k = 0; k < 3; ++k) {
        info.timestamp_ms = 7000 + 10 * k;
        ASSERT_EQ(audio_shm_producer_write(producer, block.data(), 1920, &info),
                  AUDIO_SHM_PRODUCER_OK);
    }
    Outcome o = wintool::run(inspect, {name});
    EXPECT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_NE(o.out.find("read under its lock"), std::string::npos) << o.out;
    // Three writes and no read: this test never opens a reader, so read_index stays 0.
    EXPECT_NE(o.out.find("write_index 3  read_index 0  state 0 (open)  unread 3"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("lock '" + name + "_lock'"), std::string::npos) << o.out;
    // Windows keeps no producer mark (the creator record tells); no reader owns the reader's mutex.
    EXPECT_NE(o.out.find("creator pid " + std::to_string(GetCurrentProcessId()) +
                         "  producer holds it: cannot tell  reader holds it: no"),
              std::string::npos)
        << o.out;
    // The row of the last block, whose stamp is 7000 + 10 * 2 = 7020.
    EXPECT_NE(o.out.find("1920   48000   2   16    s16           7020"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("no problems"), std::string::npos) << o.out;

    // The producer's write accepts the mismatch, so the bad description gets into the ring, as the
    // fourth block in slot 3, for the inspector to find.
    info.bits_per_sample = 24; // not s16's size: the output would read past the block
    ASSERT_EQ(audio_shm_producer_write(producer, block.data(), 1920, &info), AUDIO_SHM_PRODUCER_OK);
    o = wintool::run(inspect, {name});
    EXPECT_EQ(o.exit_code, 4u) << o.err;
    EXPECT_NE(o.out.find("PROBLEM slot 3: bits_per_sample 24 does not match s16"),
              std::string::npos)
        << o.out;
    // Read-only: nothing was taken.
    EXPECT_EQ(audio_shm_producer_unread(producer), 4u);
    // This was the last handle to the channel, as each inspector run has ended, so its name
    // disappears and the next run cannot find it.
    audio_shm_producer_close(producer);

    o = wintool::run(inspect, {name});
    EXPECT_EQ(o.exit_code, 1u);
    EXPECT_NE(o.err.find("no such channel"), std::string::npos) << o.err;
}

// The channel is closed and could be reused, but another holder keeps its lock. The tool has to
// give up after its 1000 ms limit with exit code 5 instead of hanging or changing the channel.
TEST(Tools, PlayEndsBusyWhenTheLockOfAChannelToTakeBackStaysHeld) {
    const std::string name = unique_name("ar_wintool_busy");
    const ChannelNames n{shm_string(name.begin(), name.end()),
                         shm_string(name.begin(), name.end()) + L"_lock"};
    LeftChannel left(n, 3200); // closed: free to take back, once its lock is free
    LockHolder holder(n);
    ASSERT_TRUE(holder.held());
    const Outcome o = wintool::run(play, {"-n", name, "-q", "--duration", "0.05"});
    EXPECT_EQ(o.exit_code, 5u) << o.err;
    EXPECT_NE(o.err.find("stayed held by another process for 1000 ms: busy"), std::string::npos)
        << o.err;
    EXPECT_EQ(left.header()->state, AUDIO_SHM_STATE_CLOSED); // untouched
}

// Each case is one run of the tool, checked by its exit code and a piece of its message. The
// channel created here gives the last case a name that is in use; the cases with the name "x" are
// refused for their options with code 2.
TEST(Tools, CommandLinesOfThisBuild) {
    const std::string name = unique_name("ar_wintool_args");
    const std::wstring map(name.begin(), name.end());
    const std::wstring lock = map + L"_lock";
    audio_shm_producer *owner = nullptr;
    ASSERT_EQ(audio_shm_producer_create(map.c_str(), lock.c_str(), 4096, &owner),
              AUDIO_SHM_PRODUCER_OK);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        DWORD exit_code;
        const char *message;
    } cases[] = {
        {"help", {"--help"}, 0, "libsndfile"},
        {"help offers stdin", {"--help"}, 0, "--stdin"},
        {"a sound file", {"-n", "x", "--file", "song.flac"}, 2, "pipe raw PCM into --stdin"},
        {"hold with stdin", {"-n", "x", "--stdin", "--hold"}, 2, "cannot go with --stdin"},
        {"a name in use", {"-n", name, "--duration", "0.1"}, 3, "exists already"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = wintool::run(play, c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
        // Both streams are searched, as the table does not say which one carries the message.
        EXPECT_NE((o.out + o.err).find(c.message), std::string::npos) << o.out << o.err;
    }
    // State 0 is open: the refused run must not have closed or taken over the channel.
    EXPECT_EQ(audio_shm_producer_header(owner)->state, 0u); // the owner's channel is intact
    audio_shm_producer_close(owner);
}

TEST(Tools, CarryTheProjectVersion) {
    for (const char *tool : {play, inspect}) {
        SCOPED_TRACE(tool);
        const std::string name(tool);
        const FileVersion v = file_version(std::wstring(name.begin(), name.end()));
        EXPECT_EQ(v.numbers, AUDIO_RENDER_VERSION ".0");
        EXPECT_EQ(v.product_version, AUDIO_RENDER_VERSION);
    }
}

} // namespace
