// SPDX-License-Identifier: GPL-2.0-or-later
// OBS Studio's properties dialog as a person uses it, in the real libobs: the dialog applies
// every change at once (an update per keystroke), resets the source to the settings it had
// before on Cancel, and clears them on Defaults. The source plays only the channel its settings
// name, and a name half typed never opens a channel.
#include "obs_host.h"
#include "status_call.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace obs_host;

bool ReadsNothing(obs_source_t *source) {
    FrameCounter frames(source);
    const uint64_t before = frames.frames();
    // Ten reader periods and more: a reader still on a channel would have taken its blocks.
    std::this_thread::sleep_for(50ms);
    return frames.frames() == before;
}

// Cancel resets the source to its earlier settings, Defaults to none: either way it then plays
// what those settings say, and lets the channel it was shown go.
TEST(Dialog, CancelAndDefaultsLeaveTheSourceOnItsSavedChannel) {
    struct Case {
        const char *what;
        bool saved_channel; // the settings before the dialog name a channel
        bool defaults;      // Defaults, then OK, instead of Cancel
    };
    const Case cases[] = {
        {"Cancel on a new source", false, false},
        {"Cancel on a source with a channel", true, false},
        {"Defaults, then OK", true, true},
    };
    for (const Case &c : cases) {
        TestChannel saved;
        TestChannel picked;
        obs_data_t *created = c.saved_channel ? ChannelSettings(saved.name()) : obs_data_create();
        Source source(created);
        obs_data_release(created);
        // What the dialog keeps when it opens: a copy of the source's settings.
        obs_data_t *before = obs_data_create();
        obs_data_t *current = obs_source_get_settings(source.get());
        obs_data_apply(before, current);
        obs_data_release(current);
        source.SetChannel(picked.name()); // the pick in the dialog's list
        ASSERT_TRUE(PlayUntil(picked, [&] { return GetStatus(source.get()).state == "playing"; }))
            << c.what;
        if (c.defaults) {
            obs_data_t *empty = obs_data_create();
            source.Reset(empty);
            obs_data_release(empty);
        } else {
            source.Reset(before);
        }
        obs_data_release(before);
        const StatusAnswer a = GetStatus(source.get());
        if (c.saved_channel && !c.defaults) {
            EXPECT_EQ(a.channel, saved.name()) << c.what;
            EXPECT_TRUE(PlayUntil(saved, [&] {
                return GetStatus(source.get()).state == "playing";
            })) << c.what;
        } else {
            EXPECT_EQ(a.state, "no_name") << c.what;
            EXPECT_EQ(a.channel, "") << c.what;
        }
        // The picked channel is let go: a block written now stays unread, no claim on it.
        const uint32_t unread = audio_shm_producer_unread(picked.producer());
        ASSERT_LT(unread, 4u) << c.what;
        ASSERT_TRUE(picked.Write(StereoBlock10ms(0), BlockInfo(2, 2, NowMs()))) << c.what;
        EXPECT_TRUE(ReadsNothing(source.get()) || (c.saved_channel && !c.defaults)) << c.what;
        EXPECT_EQ(audio_shm_producer_unread(picked.producer()), unread + 1) << c.what;
        EXPECT_EQ(audio_shm_producer_reader(picked.producer()), AUDIO_SHM_PRODUCER_NO_READER)
            << c.what;
    }
}

// Typing a name that is not live yet, a keystroke an update, while channels whose names it
// passes through are live (one of them read by another host): none of them is opened, no block
// of theirs read, no claim taken; the name takes effect with the field's button.
TEST(Dialog, TypingANameOpensNoChannelOnTheWay) {
    const std::string prefix = unique_name("ar_dlg") + "_";
    auto live_channel = [&](const std::string &name) {
        return std::make_unique<TestChannel>(prefix + name, prefix + name + "_lock", 64 * 1024);
    };
    std::unique_ptr<TestChannel> studio = live_channel("studio");
    std::unique_ptr<TestChannel> stu = live_channel("stu");
    std::unique_ptr<TestChannel> studio_b = live_channel("studio_b");
    // Another host's reader on studio_b.
    const std::string studio_b_name = prefix + "studio_b";
    const std::u16string other_name(studio_b_name.begin(), studio_b_name.end());
    audio_shm_handle *other = audio_shm_open(other_name.c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(audio_shm_claim_reader(other), AUDIO_SHM_CLAIM_HELD);
    for (TestChannel *c : {studio.get(), stu.get(), studio_b.get()}) {
        ASSERT_TRUE(c->Write(StereoBlock10ms(0), BlockInfo(2, 2, NowMs())));
    }

    Source source;
    for (const char *typed : {"s", "st", "stu", "studio_x"}) {
        obs_data_t *keystroke = obs_data_create();
        obs_data_set_string(keystroke, "typed_channel_name", (prefix + typed).c_str());
        source.Update(keystroke);
        obs_data_release(keystroke);
        const StatusAnswer a = GetStatus(source.get());
        EXPECT_EQ(a.state, "no_name") << "after typing " << typed;
        for (TestChannel *c : {studio.get(), stu.get(), studio_b.get()}) {
            EXPECT_EQ(audio_shm_producer_unread(c->producer()), 1u)
                << c->name() << " after typing " << typed;
        }
        EXPECT_EQ(audio_shm_producer_reader(studio->producer()), AUDIO_SHM_PRODUCER_NO_READER);
        EXPECT_EQ(audio_shm_producer_reader(stu->producer()), AUDIO_SHM_PRODUCER_NO_READER);
    }

    // The field's button: the typed name becomes the channel, and the field empties.
    obs_properties_t *props = obs_source_properties(source.get());
    obs_property_t *use = obs_properties_get(props, "use_typed_channel");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(obs_property_get_type(use), OBS_PROPERTY_BUTTON);
    EXPECT_TRUE(obs_property_button_clicked(use, source.get())) << "the view is redrawn";
    // The dialog's own properties object now lists the name as chosen.
    obs_property_t *list = obs_properties_get(props, "shared_memory_name");
    bool listed = false;
    for (size_t i = 0; i < obs_property_list_item_count(list); ++i) {
        listed = listed || obs_property_list_item_string(list, i) == prefix + "studio_x";
    }
    EXPECT_TRUE(listed);
    obs_properties_destroy(props);
    EXPECT_TRUE(WaitFor([&] { return GetStatus(source.get()).channel == prefix + "studio_x"; }))
        << "channel: " << GetStatus(source.get()).channel;
    obs_data_t *settings = obs_source_get_settings(source.get());
    EXPECT_EQ(std::string(obs_data_get_string(settings, "shared_memory_name")),
              prefix + "studio_x");
    EXPECT_STREQ(obs_data_get_string(settings, "typed_channel_name"), "");
    obs_data_release(settings);
    for (TestChannel *c : {studio.get(), stu.get(), studio_b.get()}) {
        EXPECT_EQ(audio_shm_producer_unread(c->producer()), 1u) << c->name();
    }
    audio_shm_close(other);
}

// An empty field's button changes nothing.
TEST(Dialog, TheButtonOfAnEmptyFieldChangesNothing) {
    TestChannel channel;
    obs_data_t *settings = ChannelSettings(channel.name());
    Source source(settings);
    obs_data_release(settings);
    obs_properties_t *props = obs_source_properties(source.get());
    EXPECT_FALSE(
        obs_property_button_clicked(obs_properties_get(props, "use_typed_channel"), source.get()));
    obs_properties_destroy(props);
    EXPECT_EQ(GetStatus(source.get()).channel, channel.name());
}

} // namespace
