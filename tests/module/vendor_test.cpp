// SPDX-License-Identifier: GPL-2.0-or-later
// The obs-websocket vendor's requests as functions of their data, against real sources of the
// module in the real libobs: every field, every bad request answered with an error, a reconnect
// on request, a source released while requests for it run, the event's fields, and the vendor
// doing nothing in a host without obs-websocket.
#include "obs_host.h"
#include "record_fields.h"
#include "source_uuid.h"
#include "status_call.h"
#include "status_calldata.h"
#include "status_signals.h"
#include "test_channel.h"
#include "vendor_requests.h"

#include <callback/decl.h>
#include <gtest/gtest.h>
#include <obs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;
using namespace std::chrono_literals;

// Request data from JSON, or null for "{}"-less requests.
OBSDataAutoRelease Json(const char *json) {
    return json != nullptr ? obs_data_create_from_json(json) : nullptr;
}

// The response data of `handler` for `request`, as JSON.
std::string Ask(void (*handler)(obs_data_t *, obs_data_t *), obs_data_t *request) {
    OBSDataAutoRelease response = obs_data_create();
    handler(request, response);
    // The JSON text belongs to `response`; the returned string copies it before the response is
    // released.
    return obs_data_get_json(response);
}

// Gives the handler's "error" text. A response without that field reads as "", so an empty result
// means that the request was accepted.
std::string Error(void (*handler)(obs_data_t *, obs_data_t *), obs_data_t *request) {
    OBSDataAutoRelease response = obs_data_create();
    handler(request, response);
    return obs_data_get_string(response, "error");
}

// Compares the vendor's answer with the source's own "get_status", field by field, while the
// source is playing.
TEST(Vendor, GetStatusAnswersEveryFieldOfGetStatus) {
    TestChannel channel;
    OBSDataAutoRelease source_settings = ChannelSettings(channel.name());
    Source source(source_settings, "vendor playing");
    // Waiting for three blocks gives the answer a count above zero to report, which the check of
    // blocks_read below relies on.
    ASSERT_TRUE(PlayUntil(channel, [&] { return GetStatus(source.get()).blocks_read >= 3; }));
    OBSDataAutoRelease request = Json(R"({"inputName": "vendor playing"})");
    OBSDataAutoRelease response = obs_data_create();
    vendor_requests::GetStatus(request, response);
    // Asked after the vendor's request, because the count may still grow between the two: the
    // vendor's number can be equal or smaller, not larger.
    const StatusAnswer direct = GetStatus(source.get());
    EXPECT_STREQ(obs_data_get_string(response, "error"), "");
    EXPECT_STREQ(obs_data_get_string(response, "inputName"), "vendor playing");
    EXPECT_STREQ(obs_data_get_string(response, "state"), "playing");
    EXPECT_STREQ(obs_data_get_string(response, "reason"), "");
    EXPECT_EQ(obs_data_get_string(response, "channel"), channel.name());
    EXPECT_GE(obs_data_get_int(response, "blocks_read"), 3);
    EXPECT_LE(obs_data_get_int(response, "blocks_read"), direct.blocks_read);
    // A missing integer would read as 0, just like a count of zero, so the test asks whether the
    // field was set at all.
    for (const char *key : {"blocks_refused", "blocks_skipped", "reconnects"}) {
        EXPECT_TRUE(obs_data_has_user_value(response, key)) << key;
    }
    EXPECT_FALSE(obs_data_get_bool(response, "drift_compensation"));
    EXPECT_TRUE(obs_data_has_user_value(response, "measured_ppm"));
    // Where libobs has UUIDs, the answer carries it and the UUID finds the same source.
#ifdef _WIN32
    EXPECT_TRUE(source_uuid::Available()) << "the Windows libobs of the suites has UUIDs";
#endif
    // The UUID from the first answer is sent back as the only key, which proves that it leads to
    // an input without the name's help.
    if (source_uuid::Available()) {
        const std::string uuid = obs_data_get_string(response, "inputUuid");
        EXPECT_EQ(uuid, source_uuid::Of(source.get()));
        OBSDataAutoRelease by_uuid = obs_data_create();
        obs_data_set_string(by_uuid, "inputUuid", uuid.c_str());
        EXPECT_EQ(Error(vendor_requests::GetStatus, by_uuid), "");
    } else {
        // Without UUIDs the field is left out of the answer, not sent empty.
        EXPECT_FALSE(obs_data_has_user_value(response, "inputUuid"));
    }
}

TEST(Vendor, BadRequestsGetAnError) {
    OBSDataAutoRelease named_settings = ChannelSettings(unique_name("ar_test_vendor_missing"));
    Source named(named_settings, "vendor opening");
    OBSSourceAutoRelease scene = obs_source_create("scene", "vendor scene", nullptr, nullptr);
    // A private source has no name that clients see.
    OBSSourceAutoRelease hidden =
        obs_source_create_private("audio_render", "vendor private", nullptr);
    const std::string huge(vendor_requests::kMaxTextBytes + 1, 'x');
    const std::string huge_request = R"({"inputName": ")" + huge + R"("})";
    struct Case {
        const char *what;
        const char *json; // null: no request data at all
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no data", nullptr, "inputName or inputUuid is required"},
        {"empty data", "{}", "inputName or inputUuid is required"},
        {"a number", R"({"inputName": 7})", "inputName must be a string"},
        {"a list", R"({"inputName": ["vendor opening"]})", "inputName must be a string"},
        {"an object", R"({"inputUuid": {}})", "inputUuid must be a string"},
        {"a boolean", R"({"inputName": true})", "inputName must be a string"},
        {"empty", R"({"inputName": ""})", "inputName is empty"},
        {"too long", huge_request.c_str(), "inputName is longer than 4096 bytes"},
        {"both", R"({"inputName": "vendor opening", "inputUuid": "u"})",
         "give inputName or inputUuid, not both"},
        {"unknown", R"({"inputName": "no such input"})",
         R"(no input with the name "no such input")"},
        {"private", R"({"inputName": "vendor private"})",
         R"(no input with the name "vendor private")"},
        {"another kind", R"({"inputName": "vendor scene"})",
         R"(input "vendor scene" is of kind "scene", not "audio_render")"},
        {"unknown UUID", R"({"inputUuid": "no-such-uuid"})",
         source_uuid::Available() ? R"(no input with the UUID "no-such-uuid")"
                                  : "this host's libobs gives sources no UUIDs: use inputName"},
    };
    for (const Case &c : cases) {
        OBSDataAutoRelease request = Json(c.json);
        EXPECT_EQ(Error(vendor_requests::GetStatus, request), c.error) << c.what;
        EXPECT_EQ(Error(vendor_requests::Reconnect, request), c.error) << c.what;
    }
    // A good request still works after them all.
    OBSDataAutoRelease good = Json(R"({"inputName": "vendor opening"})");
    EXPECT_NE(Ask(vendor_requests::GetStatus, good).find(R"("state":"opening")"),
              std::string::npos);
}

// Asks a playing source to reconnect, then follows it through the log line and the counter until
// it plays again.
TEST(Vendor, ReconnectOpensTheChannelAgain) {
    TestChannel channel;
    OBSDataAutoRelease source_settings = ChannelSettings(channel.name());
    Source source(source_settings, "vendor reconnect");
    ASSERT_TRUE(PlayUntil(channel, [&] { return GetStatus(source.get()).state == "playing"; }));
    // Taken before the request, so that the searches below see only lines logged from here on.
    const size_t mark = LineCount();
    OBSDataAutoRelease request = Json(R"({"inputName": "vendor reconnect"})");
    OBSDataAutoRelease response = obs_data_create();
    vendor_requests::Reconnect(request, response);
    EXPECT_TRUE(obs_data_get_bool(response, "requested")) << obs_data_get_json(response);
    EXPECT_STREQ(obs_data_get_string(response, "inputName"), "vendor reconnect");
    const std::string line = "audio shared memory reopened on request [" + channel.name() + "]";
    // The handler only reports that the reconnect was requested; the reopening itself is awaited
    // through its log line.
    ASSERT_TRUE(WaitForLine(mark, line));
    // Blocks must keep coming for the source to return to "playing". Both conditions are read from
    // one answer, so they hold at the same moment.
    ASSERT_TRUE(PlayUntil(channel, [&] {
        const StatusAnswer a = GetStatus(source.get());
        return a.reconnects == 1 && a.state == "playing";
    }));
    // Counted after the source plays again, so a second reopening during that time would show up.
    EXPECT_EQ(CountSince(mark, line, LOG_INFO), 1u);

    // A source without a channel name has no reader to ask.
    Source unnamed(nullptr, "vendor unnamed");
    OBSDataAutoRelease unnamed_request = Json(R"({"inputName": "vendor unnamed"})");
    // The input itself is found here, so this error differs from the one for an unknown name.
    EXPECT_EQ(Error(vendor_requests::Reconnect, unnamed_request), "the input has no channel name");
}

// A reconnect asked just as the producer closes its channel, before or after the reader saw
// the close: the source ends "closed" (not "opening"), as it does when it looks for a closed
// channel again by itself.
TEST(Vendor, AReconnectAfterTheProducerClosedLeavesTheSourceClosed) {
    TestChannel channel;
    OBSDataAutoRelease source_settings = ChannelSettings(channel.name());
    Source source(source_settings, "vendor reconnect closed");
    StatusSignals signals(source.get());
    ASSERT_TRUE(PlayUntil(channel, [&] { return GetStatus(source.get()).state == "playing"; }));
    [[maybe_unused]] const size_t mark = LineCount(); // the POSIX case reads the log from here
    channel.Close();
    [[maybe_unused]] const long long reconnects_before = GetStatus(source.get()).reconnects;
    OBSDataAutoRelease request = Json(R"({"inputName": "vendor reconnect closed"})");
    OBSDataAutoRelease response = obs_data_create();
    vendor_requests::Reconnect(request, response);
    ASSERT_TRUE(obs_data_get_bool(response, "requested")) << obs_data_get_json(response);
#ifdef _WIN32
    // The names live on while the source holds the mapping: the reopen finds the same closed
    // channel (a reconnect, counted) and reads the close again. The "waiting" between is held
    // by the pace of announcements and dropped once the state is back to the one announced.
    const bool ended = WaitFor([&] {
        const StatusAnswer status = GetStatus(source.get());
        return status.reconnects > reconnects_before && status.state == "closed";
    });
    ASSERT_TRUE(ended) << "announced: " << testing::PrintToString(signals.States());
#else
    // The names went with the channel: the reopen fails, the last thing the request does.
    const std::string failed = "open audio shared memory failed [" + channel.name() + "]";
    ASSERT_TRUE(WaitForLine(mark, failed))
        << "log since the close: " << testing::PrintToString(Texts(LinesSince(mark), {}));
#endif
    // The failure is logged before the reader sets the state it judged: wait for that state.
    // "opening" here would stay, so the bound only covers the reader's next few steps.
    EXPECT_TRUE(WaitFor([&] { return GetStatus(source.get()).state == "closed"; }))
        << "state: " << GetStatus(source.get()).state;
    // Announced at the pace of announcements: within 100 ms of the one before.
    EXPECT_TRUE(signals.WaitFor("closed"))
        << "announced: " << testing::PrintToString(signals.States());
}

// More live channels than the answer holds: it says it was cut, and how many there are.
TEST(Vendor, ListChannelsSaysWhenItsListWasCut) {
    std::vector<std::unique_ptr<TestChannel>> live;
    for (int i = 0; i < 300; ++i) {
        live.push_back(std::make_unique<TestChannel>(4096));
    }
    OBSDataAutoRelease response = obs_data_create();
    vendor_requests::ListChannels(nullptr, response);
    EXPECT_STREQ(obs_data_get_string(response, "error"), "");
    OBSDataArrayAutoRelease channels = obs_data_get_array(response, "channels");
#ifdef _WIN32
    // Windows offers no listing of named mappings: nothing, and nothing cut.
    EXPECT_FALSE(obs_data_get_bool(response, "truncated"));
    EXPECT_EQ(obs_data_get_int(response, "count"), 0);
    EXPECT_EQ(obs_data_array_count(channels), 0u);
#else
    EXPECT_TRUE(obs_data_get_bool(response, "truncated"));
    EXPECT_GE(obs_data_get_int(response, "count"), 300);
    EXPECT_EQ(obs_data_array_count(channels), 256u);
#endif
}

// A controller that sends Reconnect as fast as it can, while the producer plays in real time:
// the source reopens at most once a second, the answers say which requests joined a pending
// reopen, the reopen's line is logged once per 10 s, and the audio keeps flowing.
TEST(Vendor, AFloodOfReconnectsReopensAtMostOnceASecond) {
    TestChannel channel;
    OBSDataAutoRelease source_settings = ChannelSettings(channel.name());
    Source source(source_settings, "vendor reconnect flood");
    PacketCapture capture(source.get());
    ASSERT_TRUE(PlayUntil(channel, [&] { return GetStatus(source.get()).state == "playing"; }));
    const size_t mark = LineCount();
    const size_t before = capture.Count();

    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> requests{0}, folded{0}, refused{0};
    std::thread controller([&] {
        OBSDataAutoRelease request = Json(R"({"inputName": "vendor reconnect flood"})");
        while (flooding.load()) {
            OBSDataAutoRelease response = obs_data_create();
            vendor_requests::Reconnect(request, response);
            ++requests;
            refused += obs_data_get_bool(response, "requested") ? 0 : 1;
            folded += obs_data_get_bool(response, "folded") ? 1 : 0;
        }
    });
    // 2.5 s of 10 ms blocks in real time.
    constexpr int kBlocks = 250;
    const auto start = std::chrono::steady_clock::now();
    int written = 0;
    for (; written < kBlocks; ++written) {
        std::this_thread::sleep_until(start + written * 10ms);
        // Fails once the ring stays full: the source took nothing for a while.
        if (!channel.Write(StereoBlock10ms(written * 480u), BlockInfo(2, 2, NowMs()))) {
            break;
        }
    }
    flooding = false;
    controller.join();
    EXPECT_EQ(written, kBlocks) << "the producer's ring stayed full";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    uint64_t frames = 0;
    const std::vector<Packet> packets = capture.Packets();
    for (size_t k = before; k < packets.size(); ++k) {
        frames += packets[k].frames;
    }
    const std::string reopened = "audio shared memory reopened on request [" + channel.name() + "]";
    const std::vector<LogLine> lines = LinesSince(mark);
    const size_t reopens = GetStatus(source.get()).reconnects;
    std::printf("%llu requests (%llu folded) in %.2f s: %zu reopens, %.0f of 48000 frames a second "
                "kept, %.1f log lines a second\n",
                static_cast<unsigned long long>(requests.load()),
                static_cast<unsigned long long>(folded.load()), seconds, reopens, frames / seconds,
                lines.size() / seconds);
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_GE(requests.load(), 100u) << "the controller flooded";
    EXPECT_GT(folded.load(), requests.load() / 2) << "most requests joined a pending reopen";
    // One at the first request, then one a second at most.
    EXPECT_GE(reopens, 1u);
    EXPECT_LE(reopens, 2 + static_cast<size_t>(seconds));
    // Each reopen passes over the blocks in the ring, at most the four of a ring.
    EXPECT_GE(frames, (kBlocks - 4 * reopens) * 480u);
    EXPECT_EQ(Texts(lines, {reopened}).size(), 1u) << "one line per 10 s";
    EXPECT_EQ(CountSince(mark,
                         "audio shared memory reopen requests come faster than one a second, "
                         "reopened at most once a second [" +
                             channel.name() + "]",
                         LOG_INFO),
              1u);
    EXPECT_LE(lines.size(), 4 * reopens + 2);
}

// The same flood on a channel that is not there: each reopen fails as the open before it did,
// and says nothing new.
TEST(Vendor, AFloodOfReconnectsOnAMissingChannelLogsNoNewFailure) {
    const std::string missing = unique_name("ar_test_missing");
    OBSDataAutoRelease source_settings = ChannelSettings(missing);
    Source source(source_settings, "vendor reconnect missing");
    ASSERT_EQ(GetStatus(source.get()).state, "opening");
    const size_t mark = LineCount();
    OBSDataAutoRelease request = Json(R"({"inputName": "vendor reconnect missing"})");
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 1500ms) {
        OBSDataAutoRelease response = obs_data_create();
        vendor_requests::Reconnect(request, response);
        ASSERT_TRUE(obs_data_get_bool(response, "requested"));
    }
    // A moment for the reader to pass the last request it took.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(CountSince(mark, "open audio shared memory failed [" + missing + "]", LOG_ERROR), 0u);
    EXPECT_EQ(Texts(LinesSince(mark), {"audio shared memory reopened on request [" + missing + "]"})
                  .size(),
              1u);
    EXPECT_EQ(GetStatus(source.get()).state, "opening");
}

TEST(Vendor, ListChannelsListsALiveChannelWithItsFormat) {
    TestChannel channel;
    ASSERT_TRUE(channel.Write(StereoBlock10ms(0), BlockInfo(2, 2, NowMs())));
    OBSDataAutoRelease response = obs_data_create();
    vendor_requests::ListChannels(nullptr, response);
    EXPECT_STREQ(obs_data_get_string(response, "error"), "");
    // Cut exactly when there are more live channels than it holds (other suites' channels count).
    const bool truncated = obs_data_get_bool(response, "truncated");
    EXPECT_EQ(truncated, obs_data_get_int(response, "count") > 256) << obs_data_get_json(response);
    OBSDataArrayAutoRelease channels = obs_data_get_array(response, "channels");
    bool listed = false;
    for (size_t i = 0; i < obs_data_array_count(channels); ++i) {
        OBSDataAutoRelease c = obs_data_array_item(channels, i);
        if (obs_data_get_string(c, "name") != channel.name()) {
            continue;
        }
        listed = true;
        EXPECT_EQ(obs_data_get_int(c, "sample_rate"), 48000);
        EXPECT_EQ(obs_data_get_int(c, "channels"), 2);
        EXPECT_EQ(obs_data_get_int(c, "bits_per_sample"), 16);
        EXPECT_EQ(obs_data_get_int(c, "audio_format"), 2);
        EXPECT_EQ(obs_data_get_int(c, "block_bytes"), 1920);
#ifndef _WIN32
        EXPECT_TRUE(obs_data_get_bool(c, "producer"));
        EXPECT_FALSE(obs_data_get_bool(c, "reader"));
        EXPECT_TRUE(obs_data_has_user_value(c, "reader"));
#endif
    }
#ifdef _WIN32
    EXPECT_FALSE(listed) << "Windows offers no listing of named mappings";
#else
    // A cut list may leave out this one channel among the others on the machine.
    EXPECT_TRUE(listed || truncated) << obs_data_get_json(response);
#endif
}

// Requests for a source on other threads while the source is released: each gets the source's
// answer or "no input", never a crash or a hang.
TEST(Vendor, ASourceReleasedUnderRequests) {
    TestChannel channel;
    OBSDataAutoRelease source_settings = ChannelSettings(channel.name());
    // Held by pointer so that it can be released in the middle of the test, while the threads are
    // still asking.
    auto source = std::make_unique<Source>(source_settings, "vendor released");
    ASSERT_TRUE(PlayUntil(channel, [&] { return GetStatus(source->get()).state == "playing"; }));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, gone{0}, other{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        // `t` is copied because the loop goes on changing it; the counters and the stop flag are
        // shared by reference, which is why they are atomic.
        askers.emplace_back([&, t] {
            OBSDataAutoRelease request = Json(R"({"inputName": "vendor released"})");
            while (!stop.load()) {
                // Threads 1 and 3 ask for the status while 0 and 2 ask for a reconnect, so both
                // handlers meet the release.
                OBSDataAutoRelease response = obs_data_create();
                (t % 2 ? vendor_requests::GetStatus : vendor_requests::Reconnect)(request,
                                                                                  response);
                const std::string error = obs_data_get_string(response, "error");
                if (error.empty()) {
                    ++answered;
                } else if (error == R"(no input with the name "vendor released")") {
                    ++gone;
                } else {
                    // Any error but "no input" lands here, for instance one from a source caught
                    // half torn down; the test ends by requiring none.
                    ++other;
                }
            }
        });
    }
    // A hundred good answers first show that the threads are busy, so the release below falls
    // among running requests.
    ASSERT_TRUE(WaitFor([&] { return answered.load() >= 100; }));
    source.reset(); // released, and destroyed once the last request lets go of it
    // Keeps the threads asking well past the release, so that answers for the missing input are
    // tested as well.
    ASSERT_TRUE(WaitFor([&] { return gone.load() >= 100; }));
    stop.store(true);
    for (std::thread &t : askers) {
        // All threads must have ended before `other` is read and the locals they refer to go away.
        t.join();
    }
    EXPECT_EQ(other.load(), 0);
}

// A removed input is gone for clients at once, though libobs still finds it by name while
// references to it remain.
TEST(Vendor, ARemovedInputIsNoInput) {
    Source source(nullptr, "vendor removed");
    OBSDataAutoRelease request = Json(R"({"inputName": "vendor removed"})");
    // Succeeds before the removal, so the errors below can only come from the removal.
    EXPECT_EQ(Error(vendor_requests::GetStatus, request), "");
    // `source` still holds its reference, so the object lives on although it is marked as removed.
    obs_source_remove(source.get());
    EXPECT_EQ(Error(vendor_requests::GetStatus, request),
              R"(no input with the name "vendor removed")");
    EXPECT_EQ(Error(vendor_requests::Reconnect, request),
              R"(no input with the name "vendor removed")");
}

TEST(Vendor, TheEventCarriesTheInputAndItsStatus) {
    TestChannel channel;
    OBSDataAutoRelease source_settings = ChannelSettings(channel.name());
    Source source(source_settings, "vendor event");
    ASSERT_TRUE(PlayUntil(channel, [&] { return GetStatus(source.get()).state == "playing"; }));
    // State and reason are handed in by the caller; the name, channel and counts are not, so they
    // have to come from the source.
    OBSDataAutoRelease event = vendor_requests::StatusEvent(source.get(), "playing", "");
    EXPECT_STREQ(obs_data_get_string(event, "inputName"), "vendor event");
    EXPECT_STREQ(obs_data_get_string(event, "state"), "playing");
    EXPECT_EQ(obs_data_get_string(event, "channel"), channel.name());
    EXPECT_GE(obs_data_get_int(event, "blocks_read"), 1);
    // Comparing the two booleans covers both kinds of host: the field is there exactly when libobs
    // has UUIDs.
    EXPECT_EQ(obs_data_has_user_value(event, "inputUuid"), source_uuid::Available());
}

// No obs-websocket in this host: nothing registers, one debug line says so, and sources made
// after it (each a new look) add none.
TEST(Vendor, NothingWithoutObsWebsocket) {
    calldata_t cd;
    calldata_init(&cd);
    // A failed call means that no such procedure is registered, which confirms the condition this
    // test depends on.
    EXPECT_FALSE(proc_handler_call(obs_get_proc_handler(), "obs_websocket_api_get_ph", &cd));
    calldata_free(&cd);
    Source a(nullptr, "vendor a");
    Source b(nullptr, "vendor b");
    // Searched from the start of the log, since the line may come from a look made before this
    // test's own sources.
    EXPECT_EQ(CountSince(0, "audio render vendor: no obs-websocket (yet)", LOG_DEBUG), 1u);
    EXPECT_TRUE(Texts(Lines(), {"audio render vendor registered"}).empty());
}

// The procedure's declaration, written from the status fields, is the one hosts have always seen,
// and libobs reads one out parameter per field from it.
TEST(Vendor, TheGetStatusDeclarationNamesEveryStatusField) {
    const std::string decl = status_calldata::GetStatusDeclaration();
    EXPECT_EQ(decl, "void get_status(out string state, out string reason, out string channel, "
                    "out int blocks_read, out int blocks_refused, out int blocks_skipped, "
                    "out int reconnects, out bool drift_compensation, out float measured_ppm)");
    decl_info info = {};
    ASSERT_TRUE(parse_decl_string(&info, decl.c_str()));
    ASSERT_EQ(info.params.num, std::size(record_fields::kStatusFields));
    for (size_t i = 0; i < info.params.num; ++i) {
        EXPECT_STREQ(info.params.array[i].name, record_fields::kStatusFields[i].key);
        EXPECT_TRUE(info.params.array[i].flags & CALL_PARAM_OUT);
    }
    decl_info_free(&info);
}

} // namespace
