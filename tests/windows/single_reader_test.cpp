// SPDX-License-Identifier: GPL-2.0-or-later
// One reader per channel in the Windows DLL, under Wine beside the stand-in obs.dll: of two
// sources on one Win32 channel the first gets every block and the second none, logs it once and
// takes over once the first is destroyed; each source answers "get_status" and signals its
// changes.
#include "module_dll.h"

#include "audio_shm_producer.h"
#include "unique_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string StatusOf(const obs_source_t *source) {
    char state[64] = {};
    return stub_call_string(source, "get_status", "state", state, sizeof state) ? state : "-";
}

// Writes 10 ms float blocks, waiting while the ring is full, until `done` holds; false after
// the deadline.
template <typename Done> bool FeedUntil(audio_shm_producer *producer, Done done) {
    audio_shm_block_info block{};
    block.sample_rate = 48000;
    block.channels = 2;
    block.bits_per_sample = 32;
    block.audio_format = AUDIO_FORMAT_FLOAT;
    const std::vector<float> samples(2 * 480, 0.25f);
    uint64_t stamp = 1000;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        block.timestamp_ms = stamp;
        if (audio_shm_producer_write(producer, samples.data(),
                                     static_cast<uint32_t>(samples.size() * sizeof(float)),
                                     &block) == AUDIO_SHM_PRODUCER_OK) {
            stamp += 10;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST_F(ModuleDll, SecondSourceOnAChannelStaysSilentThenTakesOver) {
    ASSERT_TRUE(loaded);
    const std::string name = unique_name("ar_single");
    const std::wstring map(name.begin(), name.end()), lock = map + L"_lock";
    audio_shm_producer *producer = nullptr;
    ASSERT_EQ(audio_shm_producer_create(
                  map.c_str(), lock.c_str(),
                  audio_shm_producer_mapping_size(8192, static_cast<uint32_t>(lock.size())),
                  &producer),
              AUDIO_SHM_PRODUCER_OK);
    obs_data_t *settings = stub_data_create();
    stub_data_set_string(settings, "shared_memory_name", name.c_str());
    const obs_source_info &info = source_type();
    int first_source = 0, second_source = 0;
    auto *first = reinterpret_cast<obs_source_t *>(&first_source);
    auto *second = reinterpret_cast<obs_source_t *>(&second_source);

    void *first_data = info.create(settings, first);
    ASSERT_NE(first_data, nullptr);
    EXPECT_TRUE(stub_signal_declared(first, "status_changed"));
    ASSERT_TRUE(FeedUntil(producer, [&] { return stub_packet_count_of(first) > 0; }));
    void *second_data = info.create(settings, second);
    ASSERT_NE(second_data, nullptr);
    const std::string held = "audio shared memory read by another source [" + name + "]";
    ASSERT_TRUE(FeedUntil(producer, [&] { return stub_log_find(LOG_WARNING, held.c_str()) >= 0; }));
    const int before = stub_packet_count_of(first);
    ASSERT_TRUE(FeedUntil(producer, [&] { return stub_packet_count_of(first) >= before + 50; }));
    EXPECT_EQ(stub_packet_count_of(second), 0);
    EXPECT_EQ(StatusOf(second), "held_by_another_source");
    EXPECT_EQ(StatusOf(first), "playing");
    long long read = 0;
    ASSERT_TRUE(stub_call_int(first, "get_status", "blocks_read", &read));
    // The reader counts a block just after handing it over: one may be on its way.
    const long long packets = stub_packet_count_of(first);
    EXPECT_TRUE(read == packets || read + 1 == packets) << read << " of " << packets;

    // The first source goes (its reader thread lets go of the mutex): the second takes over.
    info.destroy(first_data);
    ASSERT_TRUE(FeedUntil(producer, [&] { return stub_packet_count_of(second) > 0; }));
    EXPECT_GE(stub_log_find(
                  LOG_INFO,
                  ("audio shared memory taken over from another source [" + name + "]").c_str()),
              0);
    EXPECT_EQ(StatusOf(second), "playing");
    char states[256] = {};
    ASSERT_TRUE(stub_signal_states(second, "status_changed", states, sizeof states));
    // Waiting on the new channel, kept out, then playing (waiting again between the two when
    // the ring was empty at the take-over).
    const std::string seen = states;
    EXPECT_EQ(seen.rfind("waiting held_by_another_source ", 0), 0u) << seen;
    EXPECT_EQ(seen.substr(seen.size() - 8), " playing") << seen;
    info.destroy(second_data);
    stub_data_destroy(settings);
    audio_shm_producer_close(producer);
}

} // namespace
