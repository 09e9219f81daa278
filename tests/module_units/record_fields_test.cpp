// SPDX-License-Identifier: GPL-2.0-or-later
// Status and channel records as the vendor and the tools show them: their keys in order, their
// JSON, strings escaped and malformed UTF-8 repaired, a channel's unknown holders left out.
#include "record_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace record_fields;

// Builds records with FromSnapshot, FromChannel or the single field makers and compares the exact
// text ToJson makes of them. Because whole strings are compared, the order of keys, the spacing
// and the number format are all fixed here: renaming or moving a key breaks these tests. Enum
// values appear as words, not as numbers.
TEST(RecordFields, AStatusInTheKeysOfGetStatus) {
    source_status::Snapshot s;
    s.state = source_status::State::kWaiting;
    s.reason = source_status::Reason::kLockBusy;
    s.channel = "my_audio";
    s.blocks_read = 12;
    s.blocks_refused = 1;
    s.blocks_skipped = 2;
    s.reconnects = 3;
    s.drift_compensation = true;
    s.measured_ppm = -12.5;
    EXPECT_EQ(
        ToJson(FromSnapshot(s)),
        R"({"state":"waiting","reason":"the producer's lock stays held","channel":"my_audio",)"
        R"("blocks_read":12,"blocks_refused":1,"blocks_skipped":2,"reconnects":3,)"
        R"("drift_compensation":true,"measured_ppm":-12.5})");
}

TEST(RecordFields, AChannelWithItsHoldersWhereKnown) {
    audio_shm_channel_info info{};
    std::strcpy(info.name, "a");
    info.sample_rate = 48000;
    info.channels = 2;
    info.bits_per_sample = 16;
    info.audio_format = 2;
    info.block_bytes = 1920;
    struct Case {
        // Three states: 1 is true, 0 is false, and -1 is unknown, which drops the key altogether
        // rather than writing false or null.
        int producer, reader;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {1, 0, R"(,"producer":true,"reader":false})"},
        {0, 1, R"(,"producer":false,"reader":true})"},
        {-1, 1, R"(,"reader":true})"},
        {-1, -1, "}"},
    };
    for (const Case &c : cases) {
        info.producer = c.producer;
        info.reader = c.reader;
        EXPECT_EQ(ToJson(FromChannel(info)),
                  R"({"name":"a","sample_rate":48000,"channels":2,"bits_per_sample":16,)"
                  R"("audio_format":2,"block_bytes":1920)" +
                      c.tail);
    }
    // A name that fills its array without a terminator stays within it.
    std::memset(info.name, 'n', sizeof info.name);
    // The name is the first field, hence front(); its length must be the full array size, with no
    // byte read beyond it.
    EXPECT_EQ(FromChannel(info).front().text, std::string(sizeof info.name, 'n'));
}

TEST(RecordFields, StringsEscapedAndRepaired) {
    struct Case {
        const char *what;
        std::string in, json;
    };
    const std::vector<Case> cases = {
        {"plain", "abc", R"("abc")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"control characters", std::string("a\nb\x01", 4) + std::string(1, '\0'),
         R"("a\u000ab\u0001\u0000")"},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\""},
        {"a stray continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut short", "ab\xE2\x82", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ToJson({String("k", c.in)}), "{\"k\":" + c.json + "}") << c.what;
    }
}

TEST(RecordFields, NumbersAndNonFiniteFloats) {
    // Floats carry up to 17 significant digits, enough to read the same double back, so 0.1 shows
    // its rounding while -12.5 above stays short. JSON has no NaN or infinity, so both become null
    // with their keys kept.
    EXPECT_EQ(
        ToJson({Int("i", std::numeric_limits<long long>::min()), Bool("b", false), Float("f", 0.1),
                Float("nan", std::numeric_limits<double>::quiet_NaN()),
                Float("inf", std::numeric_limits<double>::infinity())}),
        R"({"i":-9223372036854775808,"b":false,"f":0.10000000000000001,"nan":null,"inf":null})");
    EXPECT_EQ(ToJson({}), "{}");
}

} // namespace
