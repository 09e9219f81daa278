// SPDX-License-Identifier: GPL-2.0-or-later
// A source's properties view in the real libobs, as OBS Studio's dialog and obs-websocket's
// GetInputPropertiesListPropertyItems get it: the channel as an editable list of the live
// channels, the reconnect interval, drift compensation, and the status line.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace obs_host;

// Collects the items by index, in list order. The name check does not stop the loop, so a mismatch
// fails the test but the whole list still comes back to the caller.
std::vector<std::string> ListItems(obs_property_t *list) {
    std::vector<std::string> items;
    for (size_t i = 0; i < obs_property_list_item_count(list); ++i) {
        EXPECT_STREQ(obs_property_list_item_name(list, i), obs_property_list_item_string(list, i))
            << "an editable list's value is its text";
        items.emplace_back(obs_property_list_item_string(list, i));
    }
    return items;
}

// Matches the whole item text, not a part of it. Each call reads the list anew through ListItems,
// so the check of names against values runs here too.
bool Lists(obs_property_t *list, const std::string &name) {
    const std::vector<std::string> items = ListItems(list);
    return std::find(items.begin(), items.end(), name) != items.end();
}

// Before any source exists (the "+" menu): the three settings, no status.
TEST(Properties, TheTypesViewOffersTheSettingsAndTheLiveChannels) {
    // Made before the view is asked for, so that the channel is live when the list is filled.
    TestChannel live;
    // Asked for by type id, with no source behind it. The caller owns the returned view and
    // destroys it at the end.
    obs_properties_t *props = obs_get_source_properties("audio_render");
    ASSERT_NE(props, nullptr);

    obs_property_t *name = obs_properties_get(props, "shared_memory_name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(obs_property_get_type(name), OBS_PROPERTY_LIST);
    EXPECT_EQ(obs_property_list_type(name), OBS_COMBO_TYPE_EDITABLE);
    EXPECT_EQ(obs_property_list_format(name), OBS_COMBO_FORMAT_STRING);
    EXPECT_STREQ(obs_property_description(name), "Channel");
    // Looks for this one channel and does not compare the whole list, so other channels live at
    // the same time do not disturb the test.
    EXPECT_TRUE(Lists(name, live.name()));

    obs_property_t *interval = obs_properties_get(props, "reconnect_interval_ms");
    ASSERT_NE(interval, nullptr);
    EXPECT_EQ(obs_property_get_type(interval), OBS_PROPERTY_INT);
    // Zero has to stay in the range, because it is the value that turns reconnecting off.
    EXPECT_EQ(obs_property_int_min(interval), 0);
    EXPECT_EQ(obs_property_int_max(interval), 60000);
    EXPECT_STREQ(obs_property_int_suffix(interval), " ms");
    EXPECT_STREQ(obs_property_description(interval), "Look for the channel again every");

    obs_property_t *drift = obs_properties_get(props, "drift_compensation");
    ASSERT_NE(drift, nullptr);
    EXPECT_EQ(obs_property_get_type(drift), OBS_PROPERTY_BOOL);
    EXPECT_STREQ(obs_property_description(drift), "Drift compensation");

    // obs_properties_get returns null for a name the view does not hold, so null here means that
    // there is no status line.
    EXPECT_EQ(obs_properties_get(props, "status"), nullptr);
    obs_properties_destroy(props);
}

// A source's view: the status line, and its channel listed even while it is not live.
TEST(Properties, ASourcesViewShowsItsStatusAndKeepsItsChannelListed) {
    struct Case {
        const char *what;
        bool live;
        std::string status;
    };
    const Case cases[] = {
        {"a live channel", true, "Status: waiting"},
        {"a channel not there", false, "Status: opening (no channel of that name)"},
    };
    for (const Case &c : cases) {
        TestChannel channel;
        // A live channel exists in both cases. In the second the source gets a fresh name instead,
        // so its item can come only from the source's own setting.
        const std::string name = c.live ? channel.name() : unique_name("ar_props_missing");
        obs_data_t *settings = ChannelSettings(name);
        Source source(settings);
        obs_data_release(settings);
        obs_properties_t *props = obs_source_properties(source.get());
        ASSERT_NE(props, nullptr) << c.what;
        EXPECT_TRUE(Lists(obs_properties_get(props, "shared_memory_name"), name)) << c.what;
        obs_property_t *status = obs_properties_get(props, "status");
        ASSERT_NE(status, nullptr) << c.what;
        EXPECT_EQ(obs_property_get_type(status), OBS_PROPERTY_TEXT) << c.what;
        EXPECT_EQ(obs_property_text_type(status), OBS_TEXT_INFO) << c.what;
        // The status text is carried as the property's description. The live case expects
        // "waiting" because nothing has been written to the channel. c.status is a std::string, so
        // the texts are compared, not pointers.
        EXPECT_EQ(obs_property_description(status), c.status) << c.what;
        obs_properties_destroy(props);
    }
}

} // namespace
