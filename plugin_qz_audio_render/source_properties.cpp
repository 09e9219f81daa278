// SPDX-License-Identifier: GPL-2.0-or-later
#include "source_properties.h"

#include "audio_shm.h"
#include "reconnect_watch.h"
#include "settings_keys.h"

#include <cstring>
#include <string>
#include <vector>

namespace source_properties {

namespace {

// The most channels the list offers.
constexpr uint32_t kMaxListed = 64;

// The channel list: every live channel, and the current name even when it is not live, so that
// the view never shows a name other than the source's.
void AddChannels(obs_property_t *list, const char *current) {
    std::vector<audio_shm_channel_info> live(kMaxListed);
    uint32_t found = 0;
    if (audio_shm_list(live.data(), kMaxListed, &found) != 0) {
        found = 0;
    }
    bool current_listed = current == nullptr || current[0] == '\0';
    for (uint32_t i = 0; i < found && i < kMaxListed; ++i) {
        // An editable list's value is its text: the name is the item's text and its value.
        obs_property_list_add_string(list, live[i].name, live[i].name);
        current_listed = current_listed || std::strcmp(current, live[i].name) == 0;
    }
    if (!current_listed) {
        obs_property_list_add_string(list, current, current);
    }
}

std::string StatusLine(const source_status::Snapshot &s, TextFn text) {
    std::string line = std::string(text("Status")) + ": " + source_status::StateId(s.state);
    const char *reason = source_status::ReasonText(s.reason);
    if (reason[0] != '\0') {
        line += std::string(" (") + reason + ")";
    }
    return line;
}

} // namespace

obs_properties_t *Build(const source_status::Snapshot *status, TextFn text) {
    obs_properties_t *props = obs_properties_create();
    obs_property_t *list =
        obs_properties_add_list(props, settings_keys::kSharedMemoryName, text("SharedMemoryName"),
                                OBS_COMBO_TYPE_EDITABLE, OBS_COMBO_FORMAT_STRING);
    obs_property_set_long_description(list, text("SharedMemoryName.Description"));
    AddChannels(list, status != nullptr ? status->channel.c_str() : nullptr);

    obs_property_t *interval = obs_properties_add_int(
        props, settings_keys::kReconnectIntervalMs, text("ReconnectInterval"), 0,
        static_cast<int>(reconnect::kMaxIntervalMs), static_cast<int>(reconnect::kMinIntervalMs));
    obs_property_int_set_suffix(interval, " ms");
    obs_property_set_long_description(interval, text("ReconnectInterval.Description"));

    obs_property_t *drift = obs_properties_add_bool(props, settings_keys::kDriftCompensation,
                                                    text("DriftCompensation"));
    obs_property_set_long_description(drift, text("DriftCompensation.Description"));

    if (status != nullptr) {
        // An info text with no value of its own shows its description across the view.
        obs_properties_add_text(props, kStatusKey, StatusLine(*status, text).c_str(),
                                OBS_TEXT_INFO);
    }
    return props;
}

} // namespace source_properties
