// SPDX-License-Identifier: GPL-2.0-or-later
// A source's properties view in the real libobs, as OBS Studio's dialog and obs-websocket's
// GetInputPropertiesListPropertyItems get it: the channel as a plain list of the live channels,
// sorted and marked, a field and its button for a name not live yet, the status in words with a
// Refresh button, the reconnect interval and drift compensation.
#include "obs_host.h"
#include "status_call.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace obs_host;

// Builds the source's properties view through the libobs API and checks what a user would read
// there: the channel list, the other fields and the status line. The helpers below turn a view
// into plain strings, so that a test can destroy the view and still compare what it held. Each
// test sets up live channels and sources first and takes the view afterwards, because the expected
// labels depend on which channels exist, what was written to them and which source reads them.
// Where a label names a reader or a playing state, the test plays the channel until the source
// reports that state.
struct Item {
    std::string label, value;
    bool disabled;
};

// Copies the strings into each Item, since libobs owns the returned pointers only as long as the
// properties object lives. Callers may therefore destroy the view before they look at the items.
std::vector<Item> ListItems(obs_property_t *list) {
    std::vector<Item> items;
    for (size_t i = 0; i < obs_property_list_item_count(list); ++i) {
        items.push_back({obs_property_list_item_name(list, i),
                         obs_property_list_item_string(list, i),
                         obs_property_list_item_disabled(list, i)});
    }
    return items;
}

// The items whose value starts with `prefix`, in the list's order.
std::vector<Item> ItemsOf(obs_properties_t *props, const std::string &prefix) {
    std::vector<Item> mine;
    for (const Item &item : ListItems(obs_properties_get(props, "shared_memory_name"))) {
        // The comparison starts at 0, so a value shorter than the prefix simply differs: "a"
        // against "ab_" is no match. The "(no channel)" item, whose value is empty, drops out for
        // any non-empty prefix.
        if (item.value.compare(0, prefix.size(), prefix) == 0) {
            mine.push_back(item);
        }
    }
    return mine;
}

// Each call builds a new view, so the text is the state at the moment of the call. A view without
// a "status" property gives "(none)", which fails a comparison readably. The line is copied before
// the view that owns it is destroyed.
std::string StatusLine(obs_source_t *source) {
    obs_properties_t *props = obs_source_properties(source);
    obs_property_t *status = obs_properties_get(props, "status");
    const std::string line = status != nullptr ? obs_property_description(status) : "(none)";
    obs_properties_destroy(props);
    return line;
}

// Before any source exists (the "+" menu): the fields, no status.
TEST(Properties, TheTypesViewOffersAPlainListAndAFieldForANameNotLiveYet) {
    // Must exist before the view is built: the list entry and the hidden hint checked below both
    // depend on a live channel.
    TestChannel live;
    // Asks by type id, with no source instance, which is why the buttons below are clicked with a
    // null object.
    obs_properties_t *props = obs_get_source_properties("audio_render");
    ASSERT_NE(props, nullptr);

    obs_property_t *name = obs_properties_get(props, "shared_memory_name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(obs_property_get_type(name), OBS_PROPERTY_LIST);
    EXPECT_EQ(obs_property_list_type(name), OBS_COMBO_TYPE_LIST) << "never completes typed text";
    EXPECT_EQ(obs_property_list_format(name), OBS_COMBO_FORMAT_STRING);
    EXPECT_STREQ(obs_property_description(name), "Channel");
    const std::vector<Item> items = ListItems(name);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].value, "") << "a source without a channel shows none chosen";
    EXPECT_EQ(items[0].label, "(no channel)");
    EXPECT_EQ(ItemsOf(props, live.name()).size(), 1u);

    obs_property_t *typed = obs_properties_get(props, "typed_channel_name");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(obs_property_get_type(typed), OBS_PROPERTY_TEXT);
    EXPECT_EQ(obs_property_text_type(typed), OBS_TEXT_DEFAULT);
    obs_property_t *use = obs_properties_get(props, "use_typed_channel");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(obs_property_get_type(use), OBS_PROPERTY_BUTTON);
    EXPECT_FALSE(obs_property_button_clicked(use, nullptr)) << "no source to set";

    obs_property_t *refresh = obs_properties_get(props, "refresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(obs_property_button_clicked(refresh, nullptr)) << "the host redraws the view";
    obs_property_t *hint = obs_properties_get(props, "hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(obs_property_visible(hint)) << "a channel is live";

    obs_property_t *interval = obs_properties_get(props, "reconnect_interval_ms");
    ASSERT_NE(interval, nullptr);
    EXPECT_EQ(obs_property_get_type(interval), OBS_PROPERTY_INT);
    EXPECT_EQ(obs_property_int_min(interval), 0);
    EXPECT_EQ(obs_property_int_max(interval), 60000);
    EXPECT_STREQ(obs_property_int_suffix(interval), " ms");
    EXPECT_STREQ(obs_property_description(interval), "Look for the channel again every");

    obs_property_t *drift = obs_properties_get(props, "drift_compensation");
    ASSERT_NE(drift, nullptr);
    EXPECT_EQ(obs_property_get_type(drift), OBS_PROPERTY_BOOL);
    EXPECT_STREQ(obs_property_description(drift), "Drift compensation");

    EXPECT_EQ(obs_properties_get(props, "status"), nullptr);
    obs_properties_destroy(props);
}

// The list sorted by name, each item saying what it is: its format, another reader, the source's
// own channel kept while its producer is away; the source's own claim is no other reader.
TEST(Properties, TheListIsSortedAndSaysWhatEachChannelIs) {
    // The unique prefix lets ItemsOf leave out channels that other programs or tests have live at
    // the same time.
    const std::string p = unique_name("ar_props") + "_";
    auto channel = [&](const std::string &name) {
        return std::make_unique<TestChannel>(p + name, p + name + "_lock", 64 * 1024);
    };
    // The channels are created as c, b, a, d, so a list in creation order would fail the
    // comparison below.
    std::unique_ptr<TestChannel> c = channel("c"); // nothing written yet
    std::unique_ptr<TestChannel> b = channel("b");
    std::unique_ptr<TestChannel> a = channel("a");
    std::unique_ptr<TestChannel> d = channel("d");
    ASSERT_TRUE(b->Write(StereoBlock10ms(0), BlockInfo(2, 2, NowMs())));
    // 441 mono frames of two bytes are 882 bytes, 10 ms at the 44100 Hz set below; the label
    // shortens that rate to "44.1 kHz".
    const std::vector<uint8_t> mono(441 * 2, 0);
    audio_shm_block_info mono_info = BlockInfo(2, 1, NowMs());
    mono_info.sample_rate = 44100;
    ASSERT_TRUE(a->Write(mono, mono_info));

    obs_data_t *on_d = ChannelSettings(p + "d");
    Source reader(on_d, "props reader");
    obs_data_release(on_d);
    // The view must wait for this: the reader has to be playing before d can be shown as read by
    // another source.
    ASSERT_TRUE(PlayUntil(*d, [&] { return GetStatus(reader.get()).state == "playing"; }));
    // No channel named e is created, so its entry can come only from this source's own setting.
    obs_data_t *on_e = ChannelSettings(p + "e");
    Source waiting(on_e, "props waiting");
    obs_data_release(on_e);

    const std::string dash = " \u2014 ";
    obs_properties_t *props = obs_source_properties(waiting.get());
    const std::vector<Item> seen = ItemsOf(props, p);
    obs_properties_destroy(props);
    // The c entry has no dash or format, because no block was written that could tell one.
    const std::vector<std::string> expected = {
        p + "a" + dash + "44.1 kHz mono", p + "b" + dash + "48 kHz stereo", p + "c",
        p + "d" + dash + "48 kHz stereo (read by another source)", p + "e (no producer)"};
    // Stops the test on a different count, so that the loop can index both vectors with the same
    // i.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].label, expected[i]);
        EXPECT_FALSE(seen[i].disabled) << seen[i].label;
    }

    // The same channel d, now seen from the source that reads it: the format stays and the remark
    // about another source goes.
    props = obs_source_properties(reader.get());
    const std::vector<Item> own = ItemsOf(props, p + "d");
    obs_properties_destroy(props);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].label, p + "d" + dash + "48 kHz stereo") << "its own reader";
}

// Past the cap one disabled item says how many channels were left out, and the source's own
// channel stays listed.
TEST(Properties, PastTheCapOneItemSaysHowManyMore) {
    const std::string p = unique_name("ar_cap") + "_";
    std::vector<std::unique_ptr<TestChannel>> live;
    for (int i = 0; i < 300; ++i) {
        // Pads to three digits, 7 to "007" and 42 to "042", so that the order by name is also the
        // order by number.
        const std::string name = p + (i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
        live.push_back(std::make_unique<TestChannel>(name, name + "_lock", 4096));
    }
    // Number 299 sorts last of the test's names, beyond the first 256, so only the rule for the
    // source's own channel can keep it listed.
    obs_data_t *settings = ChannelSettings(live.back()->name());
    Source source(settings);
    obs_data_release(settings);
    obs_properties_t *props = obs_source_properties(source.get());
    const std::vector<Item> items = ListItems(obs_properties_get(props, "shared_memory_name"));
    obs_properties_destroy(props);
    ASSERT_EQ(items.size(), 1u + 256u + 1u) << "no channel, 256 channels, how many more";
    const Item &more = items.back();
    EXPECT_TRUE(more.disabled);
    // atoi stops at the first character that is no digit, so "44 more channels not listed" gives
    // 44.
    const int left_out = std::atoi(more.label.c_str());
    // 300 channels less the 256 listed leave 44; other channels live on the machine can only raise
    // the number.
    EXPECT_GE(left_out, 44) << more.label;
    EXPECT_EQ(more.label, std::to_string(left_out) + " more channels not listed");
    bool own_listed = false;
    for (const Item &item : items) {
        own_listed = own_listed || item.value == live.back()->name();
    }
    EXPECT_TRUE(own_listed);
}

// The status in words with its reason, as each state has it.
TEST(Properties, TheStatusSaysInWordsWhatTheSourceDoes) {
    Source unnamed(nullptr, "props unnamed");
    EXPECT_EQ(StatusLine(unnamed.get()), "Status: No channel chosen");

    const std::string missing = unique_name("ar_props_missing");
    obs_data_t *settings = ChannelSettings(missing);
    Source opening(settings, "props opening");
    obs_data_release(settings);
    EXPECT_EQ(StatusLine(opening.get()),
              "Status: Waiting for the producer of " + missing + " (no channel of that name yet)");

    TestChannel channel;
    // This settings object serves both first and second, and is released only once second has been
    // created.
    settings = ChannelSettings(channel.name());
    Source first(settings, "props first");
    EXPECT_EQ(StatusLine(first.get()), "Status: Waiting for the producer of " + channel.name());
    // The dialog keeps its properties object: Refresh brings that one up to date.
    obs_properties_t *shown = obs_source_properties(first.get());
    // The view in shown was taken before playback, so its status text is out of date until the
    // click on Refresh.
    ASSERT_TRUE(PlayUntil(channel, [&] { return GetStatus(first.get()).state == "playing"; }));
    EXPECT_TRUE(obs_property_button_clicked(obs_properties_get(shown, "refresh"), first.get()));
    EXPECT_EQ(std::string(obs_property_description(obs_properties_get(shown, "status"))),
              "Status: Playing " + channel.name());
    obs_properties_destroy(shown);
    EXPECT_EQ(StatusLine(first.get()), "Status: Playing " + channel.name());

    // Created only after first is playing, so that first already holds the channel and second is
    // the one refused.
    Source second(settings, "props second");
    obs_data_release(settings);
    ASSERT_TRUE(PlayUntil(
        channel, [&] { return GetStatus(second.get()).state == "held_by_another_source"; }));
    EXPECT_EQ(StatusLine(second.get()), "Status: Read by another source: " + channel.name());
}

} // namespace
