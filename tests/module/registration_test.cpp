// SPDX-License-Identifier: GPL-2.0-or-later
// What the host sees of the module once it is loaded: the one source type, its record, its
// defaults, and the module's exports and locale table.
#ifdef _WIN32
// Before libobs's headers: their SSE emulation clashes with the intrinsics windows.h pulls in.
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "obs_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace obs_host;

TEST(Registration, RegistersExactlyOneSourceTypeAudioRender) {
    int found = 0;
    const char *id = nullptr;
    // The enumeration returns false past the last index, which ends the loop. Counting every
    // match, not stopping at the first, lets a double registration show up as 2.
    for (size_t i = 0; obs_enum_input_types(i, &id); ++i) {
        found += std::string(id) == "audio_render" ? 1 : 0;
    }
    EXPECT_EQ(found, 1);
    // The whole flag word is compared, so a flag added to the source type fails here just as a
    // dropped one does.
    EXPECT_EQ(obs_get_source_output_flags("audio_render"), 0x87u);
    EXPECT_EQ(obs_source_get_icon_type("audio_render"), OBS_ICON_TYPE_AUDIO_INPUT);
    EXPECT_STREQ(obs_source_get_display_name("audio_render"), "AudioRender");
    EXPECT_STREQ(obs_get_module_description(Module()), "render raw audio data");
    obs_properties_t *props = obs_get_source_properties("audio_render");
    EXPECT_NE(props, nullptr) << "a properties view";
    obs_properties_destroy(props);
}

TEST(Registration, TheModuleLogsItsVersionOnceAtLoad) {
    // The filter gives only the start of the line, and the result is compared as a whole list. A
    // missing line, a second one or another version each fail.
    EXPECT_EQ(
        Texts(Lines(), {"audio render module loaded"}),
        std::vector<std::string>{"audio render module loaded [version " AUDIO_RENDER_VERSION "]"});
}

TEST(Registration, DefaultsAreRegisteredAndNotUserValues) {
    obs_data_t *defaults = obs_get_source_defaults("audio_render");
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(obs_data_get_int(defaults, "monitoring_type"), 0);
    EXPECT_FALSE(obs_data_get_bool(defaults, "mute"));
    EXPECT_EQ(obs_data_get_int(defaults, "sync_offset"), 0);
    EXPECT_FALSE(obs_data_get_bool(defaults, "drift_compensation"));
    EXPECT_EQ(obs_data_get_int(defaults, "reconnect_interval_ms"), 1000);
    for (const char *key : {"monitoring_type", "mute", "sync_offset", "drift_compensation",
                            "reconnect_interval_ms"}) {
        // Reading an absent key also gives 0 or false, so the value checks above cannot tell a
        // registered zero from a missing default. This one can.
        EXPECT_TRUE(obs_data_has_default_value(defaults, key)) << key;
        EXPECT_FALSE(obs_data_has_user_value(defaults, key)) << key;
    }
    // The channel name has no default: a source created without one has no such setting to read.
    EXPECT_FALSE(obs_data_has_default_value(defaults, "shared_memory_name"));
    obs_data_release(defaults);
}

// The module's own exports, reached in the copy libobs has loaded.
class ModuleExports : public testing::Test {
  protected:
#ifdef _WIN32
    void SetUp() override {
        // GetModuleHandleA finds only a module that is already loaded and adds no reference to it,
        // so this variant needs no TearDown.
        handle_ = GetModuleHandleA(AUDIO_RENDER_MODULE_NAME ".dll");
        ASSERT_NE(handle_, nullptr) << GetLastError();
    }
    // Gives null for a name that is not exported. The caller must name the exact signature as F,
    // since nothing checks it.
    template <typename F> F Get(const char *name) {
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(handle_, name)));
    }
    HMODULE handle_ = nullptr;
#else
    void SetUp() override {
        // RTLD_NOLOAD gives a handle only if the library is already loaded, so the tests act on
        // the state libobs uses. It still takes a reference, which TearDown gives back.
        handle_ = dlopen(AUDIO_RENDER_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there is no handle to close.
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    template <typename F> F Get(const char *name) {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void *handle_ = nullptr;
#endif
};

TEST_F(ModuleExports, VersionIsTheHeadersApiVersion) {
    auto ver = Get<uint32_t (*)()>("obs_module_ver");
    ASSERT_NE(ver, nullptr);
    // The right side comes from the headers this test is built with, so module and test must be
    // built against the same libobs API version.
    EXPECT_EQ(ver(), uint32_t{LIBOBS_API_VER});
}

TEST_F(ModuleExports, LocaleTableCanBeFreedAndLoadedAgain) {
    auto get_string = Get<bool (*)(const char *, const char **)>("obs_module_get_string");
    auto free_locale = Get<void (*)()>("obs_module_free_locale");
    auto set_locale = Get<void (*)(const char *)>("obs_module_set_locale");
    ASSERT_TRUE(get_string && free_locale && set_locale);

    const char *text = nullptr;
    ASSERT_TRUE(get_string("AudioRender", &text));
    EXPECT_STREQ(text, "AudioRender");

    free_locale();
    // Cleared because the old pointer led into the table that was just freed.
    text = nullptr;
    EXPECT_FALSE(get_string("AudioRender", &text));
    // Without a table the display name falls back to the key.
    EXPECT_STREQ(obs_source_get_display_name("audio_render"), "AudioRender");

    // Loads the table again through the module's own export, which also restores it for tests that
    // run later in this process.
    set_locale("en-US");
    ASSERT_TRUE(get_string("AudioRender", &text));
    EXPECT_STREQ(text, "AudioRender");
    // A locale without its own file falls back to en-US.
    set_locale("de-DE");
    EXPECT_TRUE(get_string("AudioRender", &text));
}

} // namespace
