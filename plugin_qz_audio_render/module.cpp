// SPDX-License-Identifier: GPL-2.0-or-later
// The module's exports, its locale table and the "audio_render" source type.
//
// Written out instead of OBS_DECLARE_MODULE / OBS_MODULE_USE_DEFAULT_LOCALE so that the module
// exports exactly its eight obs_module_ functions and nothing else.
#include "audio_render.h"

#include "settings_keys.h"
#include "source_properties.h"

#include <obs-module.h>

#include <memory>
#include <new>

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
};

const char *GetName(void *) {
    return ModuleText("AudioRender");
}

void *Create(obs_data_t *settings, obs_source_t *source) {
    try {
        auto render = std::make_shared<AudioRender>(settings, source);
        return new SourceData{std::move(render)};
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

// `data` is null when the host asks before a source exists (its "+" menu).
obs_properties_t *GetProperties(void *data) {
    if (data == nullptr) {
        return source_properties::Build(nullptr, ModuleText);
    }
    const source_status::Snapshot status = static_cast<SourceData *>(data)->render->GetStatus();
    return source_properties::Build(&status, ModuleText);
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
    return true;
}

MODULE_EXPORT void obs_module_unload(void) {}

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
    return "render raw audio data";
}
