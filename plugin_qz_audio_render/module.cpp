// SPDX-License-Identifier: GPL-2.0-or-later
// The module's exports, its locale table and the "audio_render" source type.
//
// Written out instead of OBS_DECLARE_MODULE / OBS_MODULE_USE_DEFAULT_LOCALE so that the module
// exports exactly its eight obs_module_ functions and nothing else.
#include "audio_render.h"

#include "settings_keys.h"
#include "source_properties.h"
#include "status_binding.h"
#include "vendor.h"

#include <obs-module.h>

#include <memory>
#include <new>
#include <string>

// Named, so that `text_lookup` does not collide with libobs's struct of that name.
namespace module_state {
obs_module_t *module_pointer = nullptr;
lookup_t *text_lookup = nullptr;
} // namespace module_state

namespace {

using module_state::text_lookup;

// The key itself when there is no translation.
const char *ModuleText(const char *key) {
    const char *result = key;
    text_lookup_getstr(text_lookup, key, &result);
    return result;
}

// What the host keeps per source: the one strong reference to its AudioRender.
struct SourceData {
    std::shared_ptr<AudioRender> render;
    obs_source_t *source; // not owned: the host's source this record belongs to
};

const char *GetName(void *) {
    return ModuleText("AudioRender");
}

void *Create(obs_data_t *settings, obs_source_t *source) {
    // Before the render exists: its first state is announced while it is made.
    status_binding::DeclareSignal(source);
    vendor::Follow(source);
    try {
        auto render = std::make_shared<AudioRender>(settings, source);
        return new SourceData{std::move(render), source};
    } catch (const std::exception &e) {
        // Nothing may escape into the host; a null record is ignored by the other callbacks.
        blog(LOG_ERROR, "create audio render failed [%s]", e.what());
        return nullptr;
    }
}

void Destroy(void *data) {
    if (data != nullptr) {
        delete static_cast<SourceData *>(data);
    }
}

void Update(void *data, obs_data_t *settings) {
    if (data != nullptr) {
        static_cast<SourceData *>(data)->render->Update(settings);
    }
}

void GetDefaults(obs_data_t *settings) {
    obs_data_set_default_int(settings, settings_keys::kMonitoringType, 0);
    obs_data_set_default_bool(settings, settings_keys::kMute, false);
    obs_data_set_default_int(settings, settings_keys::kSyncOffset, 0);
    obs_data_set_default_int(settings, settings_keys::kReconnectIntervalMs,
                             reconnect::kDefaultIntervalMs);
    obs_data_set_default_bool(settings, settings_keys::kDriftCompensation, false);
}

bool UseTypedChannelName(obs_properties_t *props, obs_property_t *, void *data);
bool RefreshView(obs_properties_t *props, obs_property_t *, void *data);

// What the view shows of a source (`record` null: no source yet); `status` holds its snapshot.
source_properties::View ViewOf(const SourceData *record, source_status::Snapshot *status) {
    source_properties::View view;
    view.use_typed = UseTypedChannelName;
    view.refresh = RefreshView;
    if (record == nullptr) {
        return view;
    }
    view.data = const_cast<SourceData *>(record);
    *status = record->render->GetStatus();
    view.status = status;
    obs_data_t *settings = obs_source_get_settings(record->source);
    const char *chosen = obs_data_get_string(settings, settings_keys::kSharedMemoryName);
    view.chosen = chosen != nullptr ? chosen : "";
    obs_data_release(settings);
    return view;
}

// Refresh: the status and the list as they are now, in the properties object the dialog holds.
bool RefreshView(obs_properties_t *props, obs_property_t *, void *data) {
    source_status::Snapshot status;
    source_properties::Fill(props, ViewOf(static_cast<SourceData *>(data), &status), ModuleText);
    return true;
}

// The view's button for a typed name: the name becomes the source's channel in one update, as
// if a script had set "shared_memory_name", and the field empties. Nothing for an empty field.
// True makes the host redraw the view, with the name now chosen in the list.
bool UseTypedChannelName(obs_properties_t *props, obs_property_t *, void *data) {
    if (data == nullptr) {
        return false;
    }
    const auto *record = static_cast<SourceData *>(data);
    obs_data_t *settings = obs_source_get_settings(record->source);
    const char *typed = obs_data_get_string(settings, settings_keys::kTypedChannelName);
    const std::string name = typed != nullptr ? typed : "";
    obs_data_release(settings);
    if (name.empty()) {
        return false;
    }
    obs_data_t *change = obs_data_create();
    obs_data_set_string(change, settings_keys::kSharedMemoryName, name.c_str());
    obs_data_set_string(change, settings_keys::kTypedChannelName, "");
    obs_source_update(record->source, change);
    obs_data_release(change);
    source_status::Snapshot status;
    source_properties::Fill(props, ViewOf(record, &status), ModuleText);
    return true;
}

// `data` is null when the host asks before a source exists (its "+" menu).
obs_properties_t *GetProperties(void *data) {
    source_status::Snapshot status;
    return source_properties::Build(ViewOf(static_cast<SourceData *>(data), &status), ModuleText);
}

struct obs_source_info source_info = {};

} // namespace

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module) {
    module_state::module_pointer = module;
}

MODULE_EXPORT uint32_t obs_module_ver(void) {
    return LIBOBS_API_VER;
}

MODULE_EXPORT bool obs_module_load(void) {
    blog(LOG_INFO, "audio render module loaded [version %s]", AUDIO_RENDER_VERSION);
    source_info.id = "audio_render";
    source_info.type = OBS_SOURCE_TYPE_INPUT;
    // 0x87, the record hosts and their scene files know this type by. Asynchronous video as
    // well as audio, though the sources only ever output audio: the type is a media-style input
    // (libobs applies its updates on the video tick, on the graphics thread, so nothing on the
    // update path may wait on a producer). Not duplicated: libobs's duplicate of such a source is
    // one more reference to it, not a second source, since a second reader of one channel would
    // take half its blocks.
    source_info.output_flags =
        OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_ASYNC | OBS_SOURCE_DO_NOT_DUPLICATE;
    source_info.get_name = GetName;
    source_info.create = Create;
    source_info.destroy = Destroy;
    source_info.get_defaults = GetDefaults;
    source_info.get_properties = GetProperties;
    source_info.update = Update;
    source_info.icon_type = OBS_ICON_TYPE_AUDIO_INPUT;
    obs_register_source_s(&source_info, sizeof(source_info));
    vendor::Start();
    return true;
}

MODULE_EXPORT void obs_module_unload(void) {
    vendor::Stop();
}

MODULE_EXPORT void obs_module_set_locale(const char *locale) {
    if (module_state::text_lookup != nullptr) {
        text_lookup_destroy(module_state::text_lookup);
    }
    module_state::text_lookup =
        obs_module_load_locale(module_state::module_pointer, "en-US", locale);
}

MODULE_EXPORT void obs_module_free_locale(void) {
    text_lookup_destroy(module_state::text_lookup);
    module_state::text_lookup = nullptr;
}

MODULE_EXPORT bool obs_module_get_string(const char *key, const char **out) {
    return text_lookup_getstr(module_state::text_lookup, key, out);
}

MODULE_EXPORT const char *obs_module_description(void) {
    // In the host's language; the en-US text, and the text before any locale is loaded, is
    // "render raw audio data".
    const char *text = nullptr;
    if (text_lookup_getstr(module_state::text_lookup, "Description", &text) && text != nullptr) {
        return text;
    }
    return "render raw audio data";
}
