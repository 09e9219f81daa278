// SPDX-License-Identifier: GPL-2.0-or-later
// The reader thread's name: the long form where the platform keeps long names, the short one
// where it keeps 15 bytes, never a UTF-8 sequence cut in two.
#include "thread_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char *what;
    std::string channel;
    size_t limit;
    std::string name;
};

TEST(ThreadName, CutToTheLimitOnACharacterBoundary) {
    const Case cases[] = {
        {"long form", "my_audio", 255, "audio_render: my_audio"},
        {"short form fits", "my_audio", 15, "ar:my_audio"},
        {"short form cut", "game_audio_left", 15, "ar:game_audio_l"},
        {"empty name", "", 15, "ar:"},
        // "ar:" + 6 x 'x' + twice the two bytes of U+0442 is 13 bytes; U+20AC's three do not fit.
        {"sequences before the cut kept whole", "xxxxxx\xd1\x82\xd1\x82\xe2\x82\xac", 15,
         "ar:xxxxxx\xd1\x82\xd1\x82"},
        {"two-byte sequence not split", "xxxxxxxxxxx\xd1\x82", 15, "ar:xxxxxxxxxxx"},
        {"three-byte sequence not split", "xxxxxxxxxx\xe2\x82\xac", 15, "ar:xxxxxxxxxx"},
        {"long form cut", std::string(300, 'a'), 255,
         "audio_render: " + std::string(255 - 14, 'a')},
    };
    for (const Case &c : cases) {
        const std::string name = thread_name::ForReader(c.channel, c.limit);
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_LE(name.size(), c.limit) << c.what;
    }
}

TEST(ThreadName, TheDefaultLimitIsThePlatforms) {
#ifdef _WIN32
    EXPECT_EQ(thread_name::ForReader("my_audio"), "audio_render: my_audio");
#else
    EXPECT_EQ(thread_name::ForReader("my_audio"), "ar:my_audio");
#endif
}

} // namespace
