// SPDX-License-Identifier: GPL-2.0-or-later
// The module's locale files, read by libobs's own parser: every language has every key of
// en-US, keeps "AudioRender" as the display name and each "%1" of a text; and the view, in each
// language, shows no key where a text belongs.
#include "obs_host.h"

#include <gtest/gtest.h>
#include <util/text-lookup.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace obs_host;

// Takes en-US as the reference: Keys() reads its keys as plain text, and the tests look them up
// through libobs, first in the files themselves and then through the properties view of the
// source. The second test switches the host's locale, which all tests of the program share, and
// sets it back to en-US at the end. A new language has to be added to this list to be checked.
const std::vector<std::string> kLocales = {"en-US", "de-DE", "es-ES", "fr-FR",
                                           "ja-JP", "pt-BR", "ru-RU", "zh-CN"};

std::string LocaleFile(const std::string &locale) {
    return std::string(AUDIO_RENDER_MODULE_DATA) + "/locale/" + locale + ".ini";
}

// The keys of en-US, in file order.
std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    std::ifstream in(LocaleFile("en-US"));
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        // Cuts at the first '=', so a text may hold more of them: A="x=y" gives the key A. Blank
        // lines and section headers without '=' drop out.
        if (eq != std::string::npos && eq > 0) {
            keys.push_back(line.substr(0, eq));
        }
    }
    return keys;
}

TEST(Locales, EveryLanguageHasEveryKey) {
    const std::vector<std::string> keys = Keys();
    // A file that could not be opened gives no keys, and the loops below would then pass without
    // checking anything.
    ASSERT_GT(keys.size(), 30u);
    lookup_t *english = text_lookup_create(LocaleFile("en-US").c_str());
    ASSERT_NE(english, nullptr);
    for (const std::string &locale : kLocales) {
        lookup_t *lookup = text_lookup_create(LocaleFile(locale).c_str());
        ASSERT_NE(lookup, nullptr) << locale;
        for (const std::string &key : keys) {
            const char *text = nullptr;
            const char *en = nullptr;
            ASSERT_TRUE(text_lookup_getstr(english, key.c_str(), &en));
            EXPECT_TRUE(text_lookup_getstr(lookup, key.c_str(), &text) && text[0] != '\0')
                << locale << " lacks " << key;
            // The check above does not end the test when it fails, so the text may still be null
            // here.
            if (text != nullptr && std::string(en).find("%1") != std::string::npos) {
                EXPECT_NE(std::string(text).find("%1"), std::string::npos) << locale << " " << key;
            }
        }
        const char *display = nullptr;
        ASSERT_TRUE(text_lookup_getstr(lookup, "AudioRender", &display)) << locale;
        EXPECT_STREQ(display, "AudioRender") << locale;
        text_lookup_destroy(lookup);
    }
    text_lookup_destroy(english);
}

TEST(Locales, TheViewShowsTextsInEveryLanguage) {
    // The keys that are not their own English text.
    std::vector<std::string> keys;
    lookup_t *english = text_lookup_create(LocaleFile("en-US").c_str());
    ASSERT_NE(english, nullptr);
    for (const std::string &key : Keys()) {
        const char *en = nullptr;
        // A text equal to its key would look like an untranslated key in the view below, so such
        // keys are left out.
        if (text_lookup_getstr(english, key.c_str(), &en) && key != en) {
            keys.push_back(key);
        }
    }
    text_lookup_destroy(english);
    for (const std::string &locale : kLocales) {
        // Has to come before the view is built, since the properties take their texts as they are
        // created.
        obs_set_locale(locale.c_str());
        obs_properties_t *props = obs_get_source_properties("audio_render");
        ASSERT_NE(props, nullptr);
        for (obs_property_t *p = obs_properties_first(props); p != nullptr;) {
            const std::string description = obs_property_description(p);
            for (const std::string &key : keys) {
                EXPECT_NE(description, key) << locale << ": a key shown";
            }
            if (!obs_property_next(&p)) {
                break;
            }
        }
        const std::string channel =
            obs_property_description(obs_properties_get(props, "shared_memory_name"));
        // Checks both directions: en-US must read "Channel", and no other language may.
        EXPECT_EQ(channel == "Channel", locale == "en-US") << locale << ": " << channel;
        obs_properties_destroy(props);
        EXPECT_STREQ(obs_source_get_display_name("audio_render"), "AudioRender") << locale;
    }
    obs_set_locale("en-US");
}

} // namespace
