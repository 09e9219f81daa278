// SPDX-License-Identifier: GPL-2.0-or-later
// The properties view of an "audio_render" source. The channel is chosen explicitly: from a list
// of the channels live on this machine (a plain list, which never completes typed text into one
// of them), or by a name typed into a field of its own that takes effect only with its button,
// so that a name half typed never opens another channel. Then the source's status in words with
// a Refresh button, a hint when no channel is live, the reconnect interval and drift
// compensation. Texts come from the module's locale.
#pragma once

#include "source_status.h"

#include <obs.h>

#include <string>

namespace source_properties {

// Properties that are no setting of their own.
constexpr const char *kStatusKey = "status";
constexpr const char *kHintKey = "hint";
constexpr const char *kRefreshKey = "refresh";
constexpr const char *kUseTypedKey = "use_typed_channel";

// The most items of the channel list, the source's own channel included; past it one more item
// says how many channels were left out.
constexpr size_t kMaxListed = 256;

using TextFn = const char *(*)(const char *key);

struct View {
    // Null for a view made before any source exists (the host's "+" menu): no status line.
    const source_status::Snapshot *status = nullptr;
    // The channel the source's settings name (selected in the list, and listed even when it is
    // not live).
    std::string chosen;
    // Called by the button that uses the typed name and by Refresh, with `data` (the source's
    // data; null for a view with no source) as their last argument.
    obs_property_clicked_t use_typed = nullptr;
    obs_property_clicked_t refresh = nullptr;
    void *data = nullptr;
};

// A new properties object (the host destroys it).
obs_properties_t *Build(const View &view, TextFn text);

// Fills the channel list, the status line and the hint of `props` (made by Build) again. A
// button whose callback returns true makes OBS's dialog redraw the properties object it holds,
// not ask for a new one: Refresh and the typed name's button bring it up to date with this.
void Fill(obs_properties_t *props, const View &view, TextFn text);

} // namespace source_properties
