// SPDX-License-Identifier: GPL-2.0-or-later
// The example producers as their users run them: the C example built against the installed SDK
// (with find_package, and by hand with pkg-config's flags) and the Python one on the module
// installed with pip. Each plays its tone into the real module in libobs, stamps its blocks on
// the host's clock for the channel's reader, and closes its channel on Ctrl-C.
#include "audio_analysis.h"
#include "channel_reader.h"
#include "tone_check.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Producer {
    const char *label;
    std::vector<std::string> command;
};

const Producer producers[] = {
    {"c", {SDK_EXAMPLE}},
    {"c_pkg_config", {SDK_EXAMPLE_PKG_CONFIG}},
    {"python",
     {"/usr/bin/env", "PYTHONPATH=" SDK_PYTHON_SITE, "PYTHONDONTWRITEBYTECODE=1", SDK_PYTHON,
      SDK_PYTHON_EXAMPLE}},
};

void PrintTo(const Producer &p, std::ostream *os) {
    *os << p.label;
}

uint64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The producer's closing line: blocks written and dropped.
std::pair<size_t, size_t> counts(const std::string &out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("(\\d+) written, (\\d+) dropped"))) {
        ADD_FAILURE() << "no counts in: " << out;
        return {0, 0};
    }
    return {std::stoul(m[1]), std::stoul(m[2])};
}

void expect_names_removed(const std::string &name) {
    EXPECT_FALSE(tooltest::object_exists(name)) << name;
    EXPECT_FALSE(tooltest::object_exists(name + "_lock")) << name;
}

class Example : public testing::TestWithParam<Producer> {
  protected:
    std::vector<std::string> with(std::initializer_list<std::string> args) const {
        std::vector<std::string> argv = GetParam().command;
        argv.insert(argv.end(), args);
        return argv;
    }
    const std::string name = unique_name(std::string("ar_tools_") + GetParam().label);
};

TEST_P(Example, TheHostPlaysItsTone) {
    tooltest::TempDir out;
    const std::string wav = out.path() + "/received.wav";
    tooltest::Child host({AUDIO_RENDER_HOST, "-n", name, "-o", wav, "--idle", "0.5"});
    ASSERT_TRUE(host.wait_for_output("waiting for channel")) << host.wait().err;

    const auto played = tooltest::run(with({"--name", name, "--tone", "660", "--seconds", "1"}));
    ASSERT_EQ(played.exit_code, 0) << played.err;
    const auto [written, dropped] = counts(played.out);
    EXPECT_EQ(written + dropped, 100u) << played.out;
    // Only a host held up for longer than the ring holds (40 ms) drops a block.
    EXPECT_LE(dropped, 5u) << played.out;
    const auto o = host.wait();
    ASSERT_EQ(o.exit_code, 0) << o.err;
    tooltest::expect_tone(wav, 660, written * 0.01);
    expect_names_removed(name);
}

TEST_P(Example, StampsEachBlockWithItsFirstSampleOnTheHostsClock) {
    const uint64_t before = mono_ms();
    tooltest::Child producer(with({"--name", name, "--tone", "1000", "--seconds", "0.3"}));
    tooltest::ChannelReader reader(name);
    ASSERT_TRUE(reader.is_open());
    const auto blocks = reader.read_all(); // until the producer closes the channel
    const uint64_t after = mono_ms();
    const auto o = producer.wait();
    ASSERT_EQ(o.exit_code, 0) << o.err;
    ASSERT_EQ(blocks.size(), counts(o.out).first) << o.out;
    ASSERT_GE(blocks.size(), 20u) << o.out;

    std::vector<float> mono;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto &b = blocks[i];
        ASSERT_EQ(b.bytes.size(), 1920u) << i; // 10 ms of 48 kHz stereo s16
        EXPECT_EQ(b.sample_rate, 48000u);
        EXPECT_EQ(b.channels, 2u);
        EXPECT_EQ(b.bits_per_sample, 16u);
        EXPECT_EQ(b.audio_format, 2u);
        EXPECT_GE(b.timestamp_ms, before);
        EXPECT_LE(b.timestamp_ms, after);
        if (i > 0) { // 10 ms apart, or a multiple where the ring was full
            const uint64_t step = b.timestamp_ms - blocks[i - 1].timestamp_ms;
            EXPECT_TRUE(step > 0 && step % 10 == 0) << "block " << i << ": step " << step;
        }
        const auto samples = tooltest::decode(b);
        const auto m = analysis::mono_mix(samples.data(), samples.size() / 2, 2);
        mono.insert(mono.end(), m.begin(), m.end());
    }
    EXPECT_NEAR(analysis::dominant_hz(mono.data(), mono.size(), 48000), 1000, 2.0);
    EXPECT_NEAR(analysis::rms_dbfs(mono.data(), mono.size()), -9.03, 0.1);
}

TEST_P(Example, CtrlCClosesTheChannelAtOnceAndANameInUseIsRefused) {
    tooltest::Child producer(with({"--name", name, "--seconds", "0"}));
    ASSERT_TRUE(producer.wait_for_output("playing")); // its stop handler is in place
    tooltest::ChannelReader reader(name);
    ASSERT_TRUE(reader.is_open());

    const auto second = tooltest::run(with({"--name", name, "--seconds", "1"}));
    EXPECT_EQ(second.exit_code, 3) << second.err;

    producer.signal(SIGINT);
    const auto o = producer.wait(10);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find(", stopped"), std::string::npos) << o.out;
    EXPECT_EQ(reader.state(), 3u); // closed, seen through the reader's still-open mapping
    expect_names_removed(name);
}

TEST_P(Example, RefusesBadArgumentsWithoutMakingAChannel) {
    const std::vector<std::vector<std::string>> cases = {
        {"--tone", "0"},     {"--tone", "nan"},
        {"--tone", "30000"}, {"--seconds", "-1"},
        {"--seconds", "x"},  {"--bogus", "1"},
        {"--name"},          {"--name", ""},
        {"--name", "a/b"},   {"--name", std::string(300, 'n')},
    };
    for (const auto &args : cases) {
        auto argv = with({"--name", name, "--seconds", "0.1"}); // what a case leaves out
        argv.insert(argv.end(), args.begin(), args.end());
        const auto o = tooltest::run(argv);
        EXPECT_EQ(o.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << o.err;
    }
    expect_names_removed(name);
}

INSTANTIATE_TEST_SUITE_P(Sdk, Example, testing::ValuesIn(producers),
                         [](const testing::TestParamInfo<Producer> &p) { return p.param.label; });

} // namespace
