// SPDX-License-Identifier: GPL-2.0-or-later
// The log lines of creation and update, in order, and the host's view of a source's settings.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace obs_host;
using Strings = std::vector<std::string>;

// Every line the source object logs about settings and its channel.
const Strings kSourceLines = {"audio render created",
                              "update audio render setting",
                              "get shared memory name",
                              "name changed",
                              "uninit audio shared memory",
                              "init audio shared memory",
                              "audio shared memory",
                              "open audio shared memory failed",
                              "get monitor type",
                              "get mute state",
                              "get sync offset"};

Strings SourceLinesSince(size_t mark) {
    return Texts(LinesSince(mark), kSourceLines);
}

int LevelOf(size_t mark, const std::string &text) {
    for (const LogLine &line : LinesSince(mark)) {
        if (line.text == text) {
            return line.level;
        }
    }
    return -1;
}

TEST(Settings, CreationWithAnExistingChannelOpensItInOrder) {
    TestChannel channel;
    obs_data_t *settings = ChannelSettings(channel.name());
    const size_t mark = LineCount();
    Source source(settings);
    obs_data_release(settings);
    const Strings expected = {"audio render created",
                              "update audio render setting",
                              "get shared memory name : " + channel.name(),
                              "name changed , open new shared memory",
                              "uninit audio shared memory",
                              "init audio shared memory",
                              "audio shared memory opened success[" + channel.name() + "]"};
    EXPECT_EQ(SourceLinesSince(mark), expected);
    for (const std::string &text : expected) {
        EXPECT_EQ(LevelOf(mark, text), LOG_DEBUG) << text;
    }
}

TEST(Settings, NonAsciiNameOpensTheChannelOfThatName) {
    TestChannel channel(64 * 1024, "ar_t\xC3\xABst_\xE2\x9C\x93");
    Source source;
    const size_t mark = LineCount();
    source.SetChannel(channel.name());
    EXPECT_EQ(
        CountSince(mark, "audio shared memory opened success[" + channel.name() + "]", LOG_DEBUG),
        1u);
}

TEST(Settings, CreationWithoutOrWithEmptyNameOpensNothing) {
    const size_t mark = LineCount();
    { Source source; }
    EXPECT_EQ(SourceLinesSince(mark),
              (Strings{"audio render created", "update audio render setting",
                       "uninit audio shared memory"}));

    obs_data_t *settings = ChannelSettings("");
    const size_t empty_mark = LineCount();
    { Source source(settings); }
    obs_data_release(settings);
    EXPECT_EQ(SourceLinesSince(empty_mark),
              (Strings{"audio render created", "update audio render setting",
                       "get shared memory name : ", "uninit audio shared memory"}));
}

TEST(Settings, MissingChannelIsLoggedOnceAndNotRetriedForTheSameName) {
    Source source;
    const std::string missing = unique_name("ar_missing");
    size_t mark = LineCount();
    source.SetChannel(missing);
    const std::string failed = "open audio shared memory failed [" + missing + "]";
    EXPECT_EQ(SourceLinesSince(mark),
              (Strings{"update audio render setting", "get shared memory name : " + missing,
                       "name changed , open new shared memory", "uninit audio shared memory",
                       "init audio shared memory", failed}));
    EXPECT_EQ(LevelOf(mark, failed), LOG_ERROR);

    // The channel appearing later does not help: the same name is not opened again.
    TestChannel late;
    mark = LineCount();
    source.SetChannel(missing);
    EXPECT_EQ(SourceLinesSince(mark),
              (Strings{"update audio render setting", "get shared memory name : " + missing}));
}

TEST(Settings, UserValuesReachTheHost) {
    struct Case {
        long long monitoring;
        bool mute;
        long long sync_ms;
        int64_t sync_ns;
    };
    const Case cases[] = {
        {OBS_MONITORING_TYPE_MONITOR_ONLY, true, -25, -25000000},
        {OBS_MONITORING_TYPE_NONE, false, 1500, 1500000000},
        // Milliseconds beyond the nanosecond range saturate.
        {OBS_MONITORING_TYPE_NONE, false, std::numeric_limits<long long>::max(),
         std::numeric_limits<int64_t>::max()},
        {OBS_MONITORING_TYPE_NONE, false, std::numeric_limits<long long>::min(),
         std::numeric_limits<int64_t>::min()},
    };
    Source source;
    for (const Case &c : cases) {
        obs_data_t *settings = obs_data_create();
        obs_data_set_int(settings, "monitoring_type", c.monitoring);
        obs_data_set_bool(settings, "mute", c.mute);
        obs_data_set_int(settings, "sync_offset", c.sync_ms);
        const size_t mark = LineCount();
        source.Update(settings);
        obs_data_release(settings);
        EXPECT_EQ(obs_source_get_monitoring_type(source.get()), c.monitoring);
        EXPECT_EQ(obs_source_muted(source.get()), c.mute);
        EXPECT_EQ(obs_source_get_sync_offset(source.get()), c.sync_ns);
        EXPECT_EQ(SourceLinesSince(mark),
                  (Strings{"update audio render setting",
                           "get monitor type :" + std::to_string(c.monitoring),
                           std::string("get mute state :") + (c.mute ? "1" : "0"),
                           "get sync offset :" + std::to_string(c.sync_ns)}));
    }
}

TEST(Settings, DefaultsAloneMakeNoHostCalls) {
    Source source;
    // Set by the host itself: a settings object with defaults only must leave them alone.
    obs_source_set_muted(source.get(), true);
    obs_source_set_sync_offset(source.get(), 7);
    obs_data_t *defaults = obs_get_source_defaults("audio_render");
    const size_t mark = LineCount();
    source.Update(defaults);
    obs_data_release(defaults);
    EXPECT_TRUE(obs_source_muted(source.get()));
    EXPECT_EQ(obs_source_get_sync_offset(source.get()), 7);
    EXPECT_EQ(SourceLinesSince(mark), Strings{"update audio render setting"});
}

} // namespace
