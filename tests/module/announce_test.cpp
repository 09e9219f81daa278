// SPDX-License-Identifier: GPL-2.0-or-later
// A source's announcement of its status, in the real libobs with the module's sources: the
// "status_changed" signal carries the whole status record, the vendor's StatusChanged event is
// made from it alone (without asking the source back) and sent from the vendor's thread, texts
// too long for the vendor's copy still arrive whole, the vendor's queue holds its capacity and
// drops the rest, and the announcing thread allocates nothing.
//
// The vendor here is this program's own copy of the module's vendor code, registered with a
// stand-in for obs-websocket (websocket_stand_in.h) before any source exists; the module's own
// copy then finds the name taken and stays out.
#include "event_relay.h"
#include "obs_host.h"
#include "record_fields.h"
#include "source_uuid.h"
#include "status_binding.h"
#include "status_calldata.h"
#include "status_signals.h"
#include "test_channel.h"
#include "vendor.h"
#include "vendor_requests.h"
#include "websocket_stand_in.h"
#ifdef AUDIO_RENDER_COUNTS_ALLOCATIONS
#include "allocation_count.h"
#endif

#include <callback/decl.h>
#include <gtest/gtest.h>
#include <obs.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace obs_host;

// A status record as a client receives it: its fields in an obs_data, as JSON.
std::string AsData(const record_fields::Record &record) {
    OBSDataAutoRelease data = obs_data_create();
    vendor_requests::SetFields(data, record);
    return obs_data_get_json(data);
}

// The status fields of an event, as JSON: the event without its input.
std::string StatusOf(const WebsocketStandIn::Event &event) {
    OBSDataAutoRelease data = obs_data_create_from_json(event.json.c_str());
    obs_data_erase(data, "inputName");
    obs_data_erase(data, "inputUuid");
    return obs_data_get_json(data);
}

std::string TextOf(const record_fields::Record &record, const char *key) {
    for (const record_fields::Field &f : record) {
        if (f.key == key) {
            return f.text;
        }
    }
    return "";
}

std::string TextOf(const WebsocketStandIn::Event &event, const char *key) {
    OBSDataAutoRelease data = obs_data_create_from_json(event.json.c_str());
    return obs_data_get_string(data, key);
}

class Announce : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        stand_in_ = new WebsocketStandIn();
        vendor::Start();
    }
    static void TearDownTestSuite() {
        vendor::Stop();
        delete stand_in_;
        stand_in_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(stand_in_->Vendors(), std::vector<std::string>{"audio_render"})
            << "this program's vendor registered first, and alone";
    }

    // Every event of `source` is the signal's record of the same change, with the input's name
    // and UUID; `name` is its name.
    static void ExpectEventsAreTheSignals(obs_source_t *source, const std::string &name,
                                          StatusSignals &signals) {
        const std::vector<record_fields::Record> records = signals.Records();
        ASSERT_FALSE(records.empty());
        const std::vector<WebsocketStandIn::Event> events =
            stand_in_->WaitForEventsOf(name, records.size());
        ASSERT_EQ(events.size(), records.size()) << "one event per signal";
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].type, "StatusChanged");
            EXPECT_EQ(StatusOf(events[i]), AsData(records[i])) << "event " << i;
            EXPECT_EQ(TextOf(events[i], "inputName"), name);
            OBSDataAutoRelease data = obs_data_create_from_json(events[i].json.c_str());
            EXPECT_EQ(obs_data_has_user_value(data, "inputUuid"), source_uuid::Available());
            if (source_uuid::Available()) {
                EXPECT_EQ(TextOf(events[i], "inputUuid"), source_uuid::Of(source));
            }
        }
    }

    static WebsocketStandIn *stand_in_;
};

WebsocketStandIn *Announce::stand_in_ = nullptr;

// The signal's declaration: the source, then every status field in get_status's order and kinds.
TEST_F(Announce, TheSignalDeclaresTheSourceAndEveryStatusField) {
    const std::string decl = status_calldata::StatusChangedDeclaration();
    EXPECT_EQ(decl, "void status_changed(ptr source, string state, string reason, string channel, "
                    "int blocks_read, int blocks_refused, int blocks_skipped, int reconnects, "
                    "bool drift_compensation, float measured_ppm)");
    decl_info info = {};
    ASSERT_TRUE(parse_decl_string(&info, decl.c_str()));
    ASSERT_EQ(info.params.num, std::size(record_fields::kStatusFields) + 1);
    EXPECT_STREQ(info.params.array[0].name, "source");
    for (size_t i = 1; i < info.params.num; ++i) {
        EXPECT_STREQ(info.params.array[i].name, record_fields::kStatusFields[i - 1].key);
    }
    decl_info_free(&info);
}

// A source that plays: each change's signal carries what get_status answers, and the vendor's
// event carries the signal's record.
TEST_F(Announce, APlayingSourceAnnouncesItsWholeRecordOnce) {
    TestChannel channel;
    Source source(nullptr, "announce playing");
    vendor::Follow(source.get());
    StatusSignals signals(source.get());
    source.SetChannel(channel.name());
    ASSERT_TRUE(PlayUntil(channel, [&] {
        const std::vector<std::string> states = signals.States();
        return !states.empty() && states.back() == "playing";
    }));
    EXPECT_EQ(TextOf(signals.Records().back(), "channel"), channel.name());
    ExpectEventsAreTheSignals(source.get(), "announce playing", signals);
}

// Texts longer than the vendor's copy holds, and a channel name longer than an announcement's
// calldata on the stack holds (no system opens such a name): every signal and event still
// carries them whole, and libobs refuses no parameter.
TEST_F(Announce, LongTextsArriveWhole) {
    struct Case {
        size_t channel_bytes, name_bytes;
        const char *what;
    };
    const std::vector<Case> cases = {
        {40, 40, "short texts"},
        {1500, 40, "a channel name longer than the vendor's copy"},
        {3000, 40, "a channel name longer than the stack's calldata"},
        {40, 1500, "an input name longer than the vendor's copy"},
    };
    const size_t from = LineCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string channel = unique_name("ar_announce");
        channel.resize(c.channel_bytes, 'c');
        std::string name = unique_name("announce long");
        name.resize(c.name_bytes, 'n');
        Source source(nullptr, name.c_str());
        vendor::Follow(source.get());
        StatusSignals signals(source.get());
        source.SetChannel(channel);
        ASSERT_TRUE(WaitFor([&] { return !signals.Records().empty(); }));
        // The source stays as it announced: it looks for the channel again, in vain.
        record_fields::Record now;
        ASSERT_TRUE(status_calldata::Query(source.get(), &now));
        EXPECT_EQ(AsData(signals.Records().back()), AsData(now)) << "what get_status answers";
        EXPECT_EQ(TextOf(now, "channel"), channel);
        ExpectEventsAreTheSignals(source.get(), name, signals);
    }
    EXPECT_TRUE(Texts(LinesSince(from), {"Tried to go above fixed calldata"}).empty());
}

// The vendor's queue: with its thread held in a send, kCapacity changes wait and the rest are
// dropped; once it goes on, the waiting ones arrive in order, and so does the next one.
TEST_F(Announce, TheQueueHoldsItsCapacityAndDropsTheRest) {
    constexpr size_t kCapacity = event_relay::Relay::kCapacity;
    Source source(nullptr, "announce queue");
    vendor::Follow(source.get());
    source_status::Status status; // the source's own has no writer: it has no channel
    status.StartChannel("queued");
    status.Set(source_status::State::kPlaying);
    stand_in_->Hold();
    status_binding::Announce(source.get(), status);
    ASSERT_TRUE(stand_in_->WaitForHeldEmit()) << "the vendor's thread took the first change";
    for (size_t i = 0; i < kCapacity + 10; ++i) {
        status.CountRead();
        status_binding::Announce(source.get(), status);
    }
    stand_in_->Release();
    status.Set(source_status::State::kClosed);
    std::vector<WebsocketStandIn::Event> events =
        stand_in_->WaitForEventsOf("announce queue", kCapacity + 1);
    ASSERT_EQ(events.size(), kCapacity + 1);
    status_binding::Announce(source.get(), status);
    events = stand_in_->WaitForEventsOf("announce queue", kCapacity + 2);
    ASSERT_EQ(events.size(), kCapacity + 2) << "the one after the dropped ones";
    for (size_t i = 0; i <= kCapacity; ++i) {
        OBSDataAutoRelease data = obs_data_create_from_json(events[i].json.c_str());
        ASSERT_EQ(obs_data_get_int(data, "blocks_read"), static_cast<long long>(i)) << i;
    }
    OBSDataAutoRelease last = obs_data_create_from_json(events.back().json.c_str());
    EXPECT_STREQ(obs_data_get_string(last, "state"), "closed");
    EXPECT_EQ(obs_data_get_int(last, "blocks_read"), static_cast<long long>(kCapacity + 10));
}

#ifdef AUDIO_RENDER_COUNTS_ALLOCATIONS
// An announcement, with the vendor following the source, allocates nothing on the announcing
// thread (a source's reader): the signal's calldata is on the stack, the vendor copies into a
// slot of its ring, and the event is made on the vendor's own thread.
TEST_F(Announce, NothingAllocatesOnTheAnnouncingThread) {
    {
        allocation_count::Scope probe;
        obs_data_release(obs_data_create());
        const auto text = std::make_unique<std::string>(100, 'x');
        ASSERT_GE(probe.count(), 2u) << "the counter sees libobs's and operator new's allocations";
    }
    Source source(nullptr, "announce counted");
    vendor::Follow(source.get());
    source_status::Status status; // the source's own has no writer: it has no channel
    // Longer than a string holds without the heap, as channel names often are.
    const std::string channel = unique_name("ar_announce_counted_channel_of_a_producer");
    status.StartChannel(channel);
    status.SetDrift(true, -3.5);
    struct Step {
        source_status::State state;
        source_status::Reason reason;
    };
    const std::vector<Step> steps = {
        {source_status::State::kOpening, source_status::Reason::kNotFound},
        {source_status::State::kPlaying, source_status::Reason::kNone},
        {source_status::State::kWaiting, source_status::Reason::kLockBusy},
    };
    for (const Step &step : steps) {
        status.Set(step.state, step.reason);
        status.CountRead();
        size_t allocations = 0;
        {
            allocation_count::Scope scope;
            status_binding::Announce(source.get(), status);
            allocations = scope.count();
        }
        EXPECT_EQ(allocations, 0u) << source_status::StateId(step.state);
    }
    const std::vector<WebsocketStandIn::Event> events =
        stand_in_->WaitForEventsOf("announce counted", steps.size());
    ASSERT_EQ(events.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(TextOf(events[i], "state"), source_status::StateId(steps[i].state));
        EXPECT_EQ(TextOf(events[i], "channel"), channel);
    }
}
#endif

} // namespace
