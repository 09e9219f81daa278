// SPDX-License-Identifier: GPL-2.0-or-later
// The keys of an "audio_render" source's settings, as the host stores them (obs-websocket and
// scene collections use the same names).
#pragma once

namespace settings_keys {

constexpr const char *kSharedMemoryName = "shared_memory_name";
constexpr const char *kMonitoringType = "monitoring_type";
constexpr const char *kMute = "mute";
constexpr const char *kSyncOffset = "sync_offset";
constexpr const char *kReconnectIntervalMs = "reconnect_interval_ms";
constexpr const char *kDriftCompensation = "drift_compensation";
// The properties view's field for a channel name not live yet: no update reads it; its button
// copies it into "shared_memory_name".
constexpr const char *kTypedChannelName = "typed_channel_name";

} // namespace settings_keys
