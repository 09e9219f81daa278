// SPDX-License-Identifier: GPL-2.0-or-later
#include "source_properties.h"

#include "audio_shm.h"
#include "reconnect_watch.h"
#include "settings_keys.h"
#include "status_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace source_properties {

namespace {

using source_status::State;

// Whether the system lets the channel library list channels (Windows has no public enumeration
// of named mappings): where it does not, a channel missing from the list says nothing of its
// producer.
#ifdef _WIN32
constexpr bool kListingKnowsProducers = false;
#else
constexpr bool kListingKnowsProducers = true;
#endif

// How many live channels the view looks at to sort them; the list shows the first of them.
constexpr uint32_t kLooked = 1024;

// The value of the item that says how many more there are: no channel can have it (a name never
// holds '/'), and the item is disabled.
constexpr const char *kMoreValue = "/more";

// "48 kHz stereo", "44.1 kHz 6 channels"; empty before the producer wrote a block.
std::string FormatWords(const audio_shm_channel_info &info, TextFn text) {
    if (info.sample_rate == 0 || info.channels == 0) {
        return {};
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g kHz", info.sample_rate / 1000.0);
    const std::string layout =
        info.channels == 1 ? text("Channel.Mono")
        : info.channels == 2
            ? text("Channel.Stereo")
            : status_words::Fill(text("Channel.Channels"), std::to_string(info.channels));
    return std::string(rate) + " " + layout;
}

struct Item {
    std::string name;
    std::string label;
};

// One live channel's item: its name, its format, and who else reads it. The source's own claim
// is no other reader: its own channel is marked only when the source says another one holds it.
Item LiveItem(const audio_shm_channel_info &info, const View &view, TextFn text) {
    Item item{std::string(info.name, strnlen(info.name, sizeof info.name)), {}};
    item.label = item.name;
    const std::string format = FormatWords(info, text);
    if (!format.empty()) {
        item.label += " \u2014 " + format;
    }
    const bool own = view.status != nullptr && item.name == view.status->channel;
    const bool read_elsewhere =
        own ? view.status->state == State::kHeldElsewhere : info.reader == 1;
    if (read_elsewhere) {
        item.label += std::string(" ") + text("Channel.ReadElsewhere");
    }
    return item;
}

// The list: a first item for no channel (so that a source without one never shows a channel as
// if chosen), the live channels sorted by name, the chosen channel even while its producer is
// away, and past the cap one disabled item that says how many more there are.
// Returns how many live channels there are.
uint32_t AddChannels(obs_property_t *list, const View &view, TextFn text) {
    obs_property_list_add_string(list, text("Channel.None"), "");
    std::vector<audio_shm_channel_info> live(kLooked);
    uint32_t found = 0;
    if (audio_shm_list(live.data(), kLooked, &found) != 0) {
        found = 0;
    }
    std::vector<Item> items;
    const uint32_t looked = std::min(found, kLooked);
    for (uint32_t i = 0; i < looked; ++i) {
        items.push_back(LiveItem(live[i], view, text));
    }
    const auto by_name = [](const Item &a, const Item &b) { return a.name < b.name; };
    std::sort(items.begin(), items.end(), by_name);
    const auto is_chosen = [&](const Item &item) { return item.name == view.chosen; };
    const bool chosen_live =
        !view.chosen.empty() && std::any_of(items.begin(), items.end(), is_chosen);
    const bool chosen_away = !view.chosen.empty() && !chosen_live;
    const size_t cap = kMaxListed - (chosen_away ? 1 : 0);
    if (items.size() > cap) {
        // The chosen channel stays in view: past the cap it takes the last place (it sorts
        // after every item kept).
        const auto chosen = std::find_if(items.begin(), items.end(), is_chosen);
        const bool past =
            chosen != items.end() && static_cast<size_t>(chosen - items.begin()) >= cap;
        Item kept = past ? *chosen : Item{};
        items.resize(cap);
        if (past) {
            items.back() = std::move(kept);
        }
    }
    const size_t shown_live = items.size();
    if (chosen_away) {
        // Not live: its producer is away (or it is among those the view did not look at).
        Item item{view.chosen, view.chosen};
        if (kListingKnowsProducers && found <= kLooked) {
            item.label += std::string(" ") + text("Channel.NoProducer");
        }
        items.insert(std::lower_bound(items.begin(), items.end(), item, by_name), item);
    }
    for (const Item &item : items) {
        obs_property_list_add_string(list, item.label.c_str(), item.name.c_str());
    }
    if (found > shown_live) {
        const std::string more =
            status_words::Fill(text("Channel.More"), std::to_string(found - shown_live));
        const size_t at = obs_property_list_add_string(list, more.c_str(), kMoreValue);
        obs_property_list_item_disable(list, at, true);
    }
    return found;
}

} // namespace

obs_properties_t *Build(const View &view, TextFn text) {
    obs_properties_t *props = obs_properties_create();
    obs_property_t *list =
        obs_properties_add_list(props, settings_keys::kSharedMemoryName, text("SharedMemoryName"),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_set_long_description(list, text("SharedMemoryName.Description"));

    obs_property_t *typed = obs_properties_add_text(props, settings_keys::kTypedChannelName,
                                                    text("TypedChannelName"), OBS_TEXT_DEFAULT);
    obs_property_set_long_description(typed, text("TypedChannelName.Description"));
    obs_properties_add_button2(props, kUseTypedKey, text("UseTypedChannelName"), view.use_typed,
                               view.data);

    if (view.status != nullptr) {
        // An info text with no value of its own shows its description across the view.
        obs_properties_add_text(props, kStatusKey, "", OBS_TEXT_INFO);
    }
    obs_properties_add_button2(props, kRefreshKey, text("Refresh"), view.refresh, view.data);
    obs_properties_add_text(props, kHintKey, text("Hint.NoChannel"), OBS_TEXT_INFO);

    obs_property_t *interval = obs_properties_add_int(
        props, settings_keys::kReconnectIntervalMs, text("ReconnectInterval"), 0,
        static_cast<int>(reconnect::kMaxIntervalMs), static_cast<int>(reconnect::kMinIntervalMs));
    obs_property_int_set_suffix(interval, " ms");
    obs_property_set_long_description(interval, text("ReconnectInterval.Description"));

    obs_property_t *drift = obs_properties_add_bool(props, settings_keys::kDriftCompensation,
                                                    text("DriftCompensation"));
    obs_property_set_long_description(drift, text("DriftCompensation.Description"));
    Fill(props, view, text);
    return props;
}

void Fill(obs_properties_t *props, const View &view, TextFn text) {
    obs_property_t *list = obs_properties_get(props, settings_keys::kSharedMemoryName);
    uint32_t live = 0;
    if (list != nullptr) {
        obs_property_list_clear(list);
        live = AddChannels(list, view, text);
    }
    obs_property_t *status = obs_properties_get(props, kStatusKey);
    if (status != nullptr && view.status != nullptr) {
        const std::string line =
            std::string(text("Status")) + ": " + status_words::Describe(*view.status, text);
        obs_property_set_description(status, line.c_str());
    }
    obs_property_t *hint = obs_properties_get(props, kHintKey);
    if (hint != nullptr) {
        obs_property_set_visible(hint, live == 0);
    }
}

} // namespace source_properties
