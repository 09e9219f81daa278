// SPDX-License-Identifier: GPL-2.0-or-later
// The log lines of creation and update, in order, and the host's view of a source's settings.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

// Keeps the logged order and drops lines that start with none of the listed texts, so the tests
// can compare complete lists while libobs logs other things in between.
Strings SourceLinesSince(size_t mark) {
    return Texts(LinesSince(mark), kSourceLines);
}

// Needs the full text of the line, unlike the filter above, and takes the first match. The -1 for
// no match equals none of libobs's log levels, so a missing line fails the comparison.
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
    // Taken before the source exists, so that the lines of its creation count as well.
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
    // There is no wait before this comparison: the channel must be open by the time the
    // constructor returns. The uninit line comes before the init line even on a first open, as
    // closing precedes every opening.
    EXPECT_EQ(SourceLinesSince(mark), expected);
    for (const std::string &text : expected) {
        EXPECT_EQ(LevelOf(mark, text), LOG_DEBUG) << text;
    }
}

TEST(Settings, NonAsciiNameOpensTheChannelOfThatName) {
    // The name holds a two-byte and a three-byte UTF-8 sequence, written as escapes so that the
    // encoding of the source file does not matter.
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
    // The source has already been destroyed here, so the list covers its whole life. Without a
    // "name changed" or an "init" line, no open was tried.
    EXPECT_EQ(SourceLinesSince(mark),
              (Strings{"audio render created", "update audio render setting",
                       "uninit audio shared memory"}));

    obs_data_t *settings = ChannelSettings("");
    // A second mark keeps the first source's lines out of this comparison.
    const size_t empty_mark = LineCount();
    { Source source(settings); }
    obs_data_release(settings);
    EXPECT_EQ(SourceLinesSince(empty_mark),
              (Strings{"audio render created", "update audio render setting",
                       "get shared memory name : ", "uninit audio shared memory"}));
}

TEST(Settings, MissingChannelIsLoggedOnceAndNotRetriedForTheSameName) {
    // With reconnect off: the reader does not look again by itself.
    obs_data_t *off = obs_data_create();
    obs_data_set_int(off, "reconnect_interval_ms", 0);
    Source source(off);
    obs_data_release(off);
    const std::string missing = unique_name("ar_missing");
    size_t mark = LineCount();
    source.SetChannel(missing);
    const std::string failed = "open audio shared memory failed [" + missing + "]";
    EXPECT_EQ(SourceLinesSince(mark),
              (Strings{"update audio render setting", "get shared memory name : " + missing,
                       "name changed , open new shared memory", "uninit audio shared memory",
                       "init audio shared memory", failed}));
    // A failed open is logged as an error, while the lines of a successful one are debug lines.
    EXPECT_EQ(LevelOf(mark, failed), LOG_ERROR);

    // Setting the same name again opens nothing.
    mark = LineCount();
    // The name is remembered even though its open failed, so the same name does not count as a
    // change and the update stops after reading it.
    source.SetChannel(missing);
    EXPECT_EQ(SourceLinesSince(mark),
              (Strings{"update audio render setting", "get shared memory name : " + missing}));
}

TEST(Settings, UserValuesReachTheHost) {
    struct Case {
        long long monitoring;
        bool mute;
        long long sync_ms;
        // The expected offset in the host's unit: milliseconds times 1000000, so -25 ms becomes
        // -25000000 ns and 1500 ms becomes 1500000000 ns.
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
    // One source goes through all the cases, so their order matters: the lines expected of a case
    // depend on the one before it.
    Source source;
    const Case *previous = nullptr;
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
        // A value is applied, with its line, when it differs from the one applied last.
        Strings expected = {"update audio render setting"};
        // The first case expects all three lines, as nothing was applied before. The second
        // differs from it in all three values. The last two differ from their predecessor only in
        // the offset and so expect just that line.
        if (previous == nullptr || previous->monitoring != c.monitoring) {
            expected.push_back("get monitor type :" + std::to_string(c.monitoring));
        }
        if (previous == nullptr || previous->mute != c.mute) {
            expected.push_back(std::string("get mute state :") + (c.mute ? "1" : "0"));
        }
        // Compared in nanoseconds, after saturation, which is also the unit the log line prints.
        if (previous == nullptr || previous->sync_ns != c.sync_ns) {
            expected.push_back("get sync offset :" + std::to_string(c.sync_ns));
        }
        EXPECT_EQ(SourceLinesSince(mark), expected);
        previous = &c;
    }
}

// The user's own controls in the host (the mixer's mute, the advanced audio properties' offset
// and monitoring) stay as the user set them through updates that leave those settings as they
// were; a setting whose value changes is applied again.
TEST(Settings, AnUpdateLeavesTheUsersOwnControlsAlone) {
    TestChannel first;
    TestChannel second;
    obs_data_t *settings = ChannelSettings(first.name());
    obs_data_set_bool(settings, "mute", true);
    obs_data_set_int(settings, "sync_offset", 100);
    obs_data_set_int(settings, "monitoring_type", OBS_MONITORING_TYPE_MONITOR_ONLY);
    Source source(settings);
    obs_data_release(settings);
    // Confirms that creation applied the three settings, so that the changes by hand below really
    // move the host away from them.
    EXPECT_TRUE(obs_source_muted(source.get()));
    EXPECT_EQ(obs_source_get_sync_offset(source.get()), 100000000);
    EXPECT_EQ(obs_source_get_monitoring_type(source.get()), OBS_MONITORING_TYPE_MONITOR_ONLY);

    // By hand, as the mixer does.
    obs_source_set_muted(source.get(), false);
    // These calls go past the settings, which still say muted, 100 ms and monitor only. From here
    // on, an update that wrongly applies an unchanged setting shows up as a changed host value.
    obs_source_set_sync_offset(source.get(), 0);
    obs_source_set_monitoring_type(source.get(), OBS_MONITORING_TYPE_NONE);

    struct Step {
        const char *what;
        // Fills an empty settings object with just the keys of this step. The update merges them
        // into the source's settings, so keys left out keep their earlier values.
        std::function<void(obs_data_t *)> change;
        bool muted;
        int64_t sync_ns;
        Strings lines; // the host-side lines of the update
    };
    // The steps build on each other. The stored mute goes from true to false, which logs a line
    // although the host is already unmuted, then back to true, which mutes it. The stored offset
    // goes from 100 to 40 ms, so 40000000 ns is applied over the user's 0.
    const Step steps[] = {
        {"only the channel changes",
         [&](obs_data_t *s) {
             obs_data_set_string(s, "shared_memory_name", second.name().c_str());
         },
         false,
         0,
         {}},
        {"the same values again",
         [](obs_data_t *s) {
             // These equal the values applied at creation but not what the host holds now.
             // Expecting no change shows that an update compares with the value it applied last,
             // not with the host's state.
             obs_data_set_bool(s, "mute", true);
             obs_data_set_int(s, "sync_offset", 100);
         },
         false,
         0,
         {}},
        {"mute changes",
         [](obs_data_t *s) { obs_data_set_bool(s, "mute", false); },
         false,
         0,
         {"get mute state :0"}},
        {"mute changes back",
         [](obs_data_t *s) { obs_data_set_bool(s, "mute", true); },
         true,
         0,
         {"get mute state :1"}},
        {"the offset changes",
         [](obs_data_t *s) { obs_data_set_int(s, "sync_offset", 40); },
         true,
         40000000,
         {"get sync offset :40000000"}},
    };
    for (const Step &step : steps) {
        obs_data_t *update = obs_data_create();
        step.change(update);
        const size_t mark = LineCount();
        source.Update(update);
        obs_data_release(update);
        EXPECT_EQ(obs_source_muted(source.get()), step.muted) << step.what;
        EXPECT_EQ(obs_source_get_sync_offset(source.get()), step.sync_ns) << step.what;
        // No step touches the monitoring type, so the choice made by hand must last through all of
        // them.
        EXPECT_EQ(obs_source_get_monitoring_type(source.get()), OBS_MONITORING_TYPE_NONE)
            << step.what;
        // Narrower than SourceLinesSince: the first step also opens a channel, and those lines do
        // not matter here.
        EXPECT_EQ(
            Texts(LinesSince(mark), {"get monitor type", "get mute state", "get sync offset"}),
            step.lines)
            << step.what;
    }
}

TEST(Settings, DefaultsAloneMakeNoHostCalls) {
    Source source;
    // Set by the host itself: a settings object with defaults only must leave them alone.
    obs_source_set_muted(source.get(), true);
    // Neither this offset nor the mute equals its default, so applying the defaults would be seen
    // in both.
    obs_source_set_sync_offset(source.get(), 7);
    obs_data_t *defaults = obs_get_source_defaults("audio_render");
    const size_t mark = LineCount();
    // The object holds values such as mute false and offset 0, but only as defaults. The update
    // must tell these from values a user has set and pass none of them to the host.
    source.Update(defaults);
    obs_data_release(defaults);
    EXPECT_TRUE(obs_source_muted(source.get()));
    EXPECT_EQ(obs_source_get_sync_offset(source.get()), 7);
    // The line about the name is missing too, because the channel name has no default.
    EXPECT_EQ(SourceLinesSince(mark), Strings{"update audio render setting"});
}

} // namespace
