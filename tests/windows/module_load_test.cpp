// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows module DLL under Wine, loaded beside the stand-in obs.dll (obs_stub.h): its
// imports resolve, its exports behave, it registers "audio_render", and a source plays a Win32
// channel whose name arrives as UTF-8 (MultiByteToWideChar, the Win32 layer, the reader thread).
#include "module_dll.h"

#include "file_version.h"

#include "audio_shm_producer.h"
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST_F(ModuleDll, ExportsResolveAndAnswer) {
    for (const char *name : {"obs_module_set_pointer", "obs_module_ver", "obs_module_load",
                             "obs_module_unload", "obs_module_set_locale", "obs_module_free_locale",
                             "obs_module_get_string", "obs_module_description"}) {
        EXPECT_NE(GetProcAddress(module_dll, name), nullptr) << name;
    }
    EXPECT_EQ(module_fn<uint32_t (*)()>("obs_module_ver")(), static_cast<uint32_t>(LIBOBS_API_VER));
    EXPECT_STREQ(module_fn<const char *(*)()>("obs_module_description")(), "render raw audio data");
    const char *text = "untouched";
    EXPECT_FALSE(module_fn<bool (*)(const char *, const char **)>("obs_module_get_string")(
        "AudioRender", &text));
}

TEST_F(ModuleDll, CarriesAndLogsTheProjectVersion) {
    const FileVersion v = file_version(L"" AUDIO_RENDER_MODULE_NAME ".dll");
    EXPECT_EQ(v.numbers, AUDIO_RENDER_VERSION ".0");
    EXPECT_EQ(v.product_version, AUDIO_RENDER_VERSION);
    EXPECT_GE(
        stub_log_find(LOG_INFO, "audio render module loaded [version " AUDIO_RENDER_VERSION "]"),
        0);
}

TEST_F(ModuleDll, LoadRegistersTheSourceType) {
    EXPECT_TRUE(loaded);
    size_t size = 0;
    int count = 0;
    const obs_source_info &info = *stub_registered(&size, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, sizeof(obs_source_info));
    EXPECT_STREQ(info.id, "audio_render");
    EXPECT_EQ(info.type, OBS_SOURCE_TYPE_INPUT);
    EXPECT_EQ(info.output_flags, 0x87u);
    EXPECT_EQ(info.icon_type, OBS_ICON_TYPE_AUDIO_INPUT);
    ASSERT_TRUE(info.get_name && info.create && info.destroy && info.update && info.get_defaults &&
                info.get_properties);
    EXPECT_STREQ(info.get_name(info.type_data), "AudioRender"); // no locale table: the key
    EXPECT_EQ(info.get_properties(nullptr), nullptr);

    obs_data_t *settings = stub_data_create();
    info.get_defaults(settings);
    EXPECT_EQ(obs_data_get_int(settings, "monitoring_type"), 0);
    EXPECT_EQ(obs_data_get_int(settings, "sync_offset"), 0);
    EXPECT_FALSE(obs_data_get_bool(settings, "mute"));
    EXPECT_FALSE(obs_data_has_user_value(settings, "mute"));
    stub_data_destroy(settings);
}

// 10 ms of 48 kHz stereo float, each block recognisable by its first sample.
std::vector<float> block_of(unsigned k) {
    std::vector<float> samples(2 * 480);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(k) + static_cast<float>(i) / 1024.0f;
    }
    return samples;
}

// Creates the channel `utf16` for 10 ms blocks of 48 kHz stereo float.
audio_shm_producer *create_producer(const std::wstring &utf16) {
    const std::wstring lock = utf16 + L"_lock";
    audio_shm_producer *producer = nullptr;
    if (audio_shm_producer_create(
            utf16.c_str(), lock.c_str(),
            audio_shm_producer_mapping_size(4096, static_cast<uint32_t>(lock.size())),
            &producer) != AUDIO_SHM_PRODUCER_OK) {
        return nullptr;
    }
    return producer;
}

// Writes `blocks` blocks of block_of(k), block k stamped `stamp_ms(k)`, waiting while the ring is
// full, then waits until the source has handed over all but the last; false on a time-out.
// Packets already recorded count as before.
template <typename StampFn>
bool play_blocks(audio_shm_producer *producer, unsigned blocks, StampFn stamp_ms) {
    const int expected = stub_packet_count() + static_cast<int>(blocks) - 1;
    audio_shm_block_info block{};
    block.sample_rate = 48000;
    block.channels = 2;
    block.bits_per_sample = 32;
    block.audio_format = AUDIO_FORMAT_FLOAT;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (unsigned k = 0; k < blocks && std::chrono::steady_clock::now() < deadline;) {
        const std::vector<float> samples = block_of(k);
        block.timestamp_ms = stamp_ms(k);
        if (audio_shm_producer_write(producer, samples.data(),
                                     static_cast<uint32_t>(samples.size() * sizeof(float)),
                                     &block) == AUDIO_SHM_PRODUCER_OK) {
            ++k;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    while (stub_packet_count() < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return stub_packet_count() == expected;
}

TEST_F(ModuleDll, SourcePlaysAChannelNamedInUtf8) {
    ASSERT_TRUE(loaded);
    // The same name twice, written independently: UTF-8 for the settings, UTF-16 for the producer.
    const std::string suffix = unique_name(""); // _<pid>_<n>
    const std::string utf8 = u8"ar_\u0442\u0435\u0441\u0442" + suffix;
    const std::wstring utf16 =
        L"ar_\u0442\u0435\u0441\u0442" + std::wstring(suffix.begin(), suffix.end());
    audio_shm_producer *producer = create_producer(utf16);
    ASSERT_NE(producer, nullptr);

    const int earlier = stub_packet_count(); // packets of the suite's other sources
    obs_data_t *settings = stub_data_create();
    stub_data_set_string(settings, "shared_memory_name", utf8.c_str());
    int fake_source = 0;
    const obs_source_info &info = source_type();
    void *data = info.create(settings, reinterpret_cast<obs_source_t *>(&fake_source));
    ASSERT_NE(data, nullptr);
    EXPECT_GE(
        stub_log_find(LOG_DEBUG, ("audio shared memory opened success[" + utf8 + "]").c_str()), 0);

    constexpr unsigned blocks = 6; // the last one only lets the fifth be taken
    EXPECT_TRUE(play_blocks(producer, blocks, [](unsigned k) { return 1000 + 10 * k; }));
    info.destroy(data); // joins the reader thread and closes the channel
    const int delivered = stub_packet_count() - earlier;
    EXPECT_EQ(delivered, static_cast<int>(blocks) - 1);

    for (int k = 0; k < delivered; ++k) {
        obs_source_audio packet{};
        std::vector<float> plane(2 * 480 + 1);
        size_t plane_size = 0;
        ASSERT_TRUE(stub_packet(earlier + k, &packet, plane.data(), plane.size() * sizeof(float),
                                &plane_size));
        EXPECT_EQ(packet.frames, 480u);
        EXPECT_EQ(packet.format, AUDIO_FORMAT_FLOAT);
        EXPECT_EQ(packet.speakers, SPEAKERS_STEREO);
        EXPECT_EQ(packet.samples_per_sec, 48000u);
        // Stamped from the first block on, by the duration delivered: 10 ms each.
        EXPECT_EQ(packet.timestamp, 1000000000ull + 10000000ull * static_cast<unsigned>(k));
        const std::vector<float> sent = block_of(static_cast<unsigned>(k));
        ASSERT_EQ(plane_size, sent.size() * sizeof(float));
        EXPECT_EQ(std::memcmp(plane.data(), sent.data(), plane_size), 0) << "block " << k;
    }
    EXPECT_GE(stub_log_find(LOG_DEBUG, "uninit audio shared memory"), 0);
    // The reader named itself after its channel, and waited on the high-resolution timer (the
    // line comes with the first reader of the process).
    EXPECT_TRUE(stub_thread_named(("audio_render: " + utf8).c_str()));
    EXPECT_GE(stub_log_find(LOG_INFO,
                            "audio render reader waits 1 ms with [high-resolution waitable timer]"),
              0);
    stub_data_destroy(settings);
    audio_shm_producer_close(producer);
}

// Writes blocks stamped from `stamp_ms` until `count` more packets have been output; false after
// the deadline.
bool feed_until(audio_shm_producer *producer, uint64_t stamp_ms, int count) {
    const int target = stub_packet_count() + count;
    audio_shm_block_info block{};
    block.sample_rate = 48000;
    block.channels = 2;
    block.bits_per_sample = 32;
    block.audio_format = AUDIO_FORMAT_FLOAT;
    const std::vector<float> samples = block_of(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stub_packet_count() < target && std::chrono::steady_clock::now() < deadline) {
        block.timestamp_ms = stamp_ms;
        if (audio_shm_producer_write(producer, samples.data(),
                                     static_cast<uint32_t>(samples.size() * sizeof(float)),
                                     &block) == AUDIO_SHM_PRODUCER_OK) {
            stamp_ms += 10;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return stub_packet_count() >= target;
}

// With "reconnect_interval_ms" a source waits for a producer that starts late, and lets go of
// a closed channel, so that the name is free again and the producer's next run is heard.
TEST_F(ModuleDll, ReconnectWaitsForTheProducerAndLetsGoOfAClosedChannel) {
    ASSERT_TRUE(loaded);
    const std::string name = unique_name("ar_reconnect");
    const std::wstring map(name.begin(), name.end()), lock = map + L"_lock";
    const uint32_t size = audio_shm_producer_mapping_size(4096, static_cast<uint32_t>(lock.size()));
    obs_data_t *settings = stub_data_create();
    stub_data_set_string(settings, "shared_memory_name", name.c_str());
    stub_data_set_int(settings, "reconnect_interval_ms", 100);
    int fake_source = 0;
    const obs_source_info &info = source_type();
    void *data = info.create(settings, reinterpret_cast<obs_source_t *>(&fake_source));
    ASSERT_NE(data, nullptr);
    EXPECT_GE(stub_log_find(LOG_ERROR, ("open audio shared memory failed [" + name + "]").c_str()),
              0);

    audio_shm_producer *first = nullptr;
    ASSERT_EQ(audio_shm_producer_create(map.c_str(), lock.c_str(), size, &first),
              AUDIO_SHM_PRODUCER_OK);
    EXPECT_TRUE(feed_until(first, 1000, 2));
    EXPECT_GE(
        stub_log_find(LOG_INFO, ("audio shared memory opened on retry [" + name + "]").c_str()), 0);
    audio_shm_producer_close(first);

    // The source held the objects; once it lets go of the closed channel, the names are free.
    audio_shm_producer *second = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (audio_shm_producer_create(map.c_str(), lock.c_str(), size, &second) !=
               AUDIO_SHM_PRODUCER_OK &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(feed_until(second, 5000, 2));
    EXPECT_GE(stub_log_find(LOG_INFO, ("audio shared memory reconnected [" + name + "]").c_str()),
              0);
    info.destroy(data);
    stub_data_destroy(settings);
    audio_shm_producer_close(second);
}

// "drift_compensation" in the DLL: a producer 5000 ppm fast (blocks 10 ms long, stamped 9.95 ms
// apart) is measured, and its audio resampled onto the host's clock: libobs is told one rate,
// the block's own, and gets fewer frames.
TEST_F(ModuleDll, DriftCompensationResamplesAtOneDeclaredRate) {
    ASSERT_TRUE(loaded);
    const int before = stub_packet_count();
    const std::string name = unique_name("ar_drift");
    audio_shm_producer *producer = create_producer(std::wstring(name.begin(), name.end()));
    ASSERT_NE(producer, nullptr);
    obs_data_t *settings = stub_data_create();
    stub_data_set_string(settings, "shared_memory_name", name.c_str());
    stub_data_set_bool(settings, "drift_compensation", true);
    int fake_source = 0;
    const obs_source_info &info = source_type();
    void *data = info.create(settings, reinterpret_cast<obs_source_t *>(&fake_source));
    ASSERT_NE(data, nullptr);
    constexpr unsigned blocks = 801; // 8 s of audio, fed as fast as the reader takes it
    EXPECT_TRUE(play_blocks(producer, blocks, [](unsigned k) { return 1000 + k * 995 / 100; }));
    info.destroy(data);

    EXPECT_GE(
        stub_log_find_prefix(
            LOG_INFO, ("drift compensation locked [" + name + "] measured rate 4823").c_str()),
        0);
    float plane[1];
    size_t plane_size = 0;
    // The last 2 s, well after the lock (about 2 s in): 0.5 % fewer frames than the blocks
    // hold, give or take what the delay's correction adds.
    uint64_t frames = 0;
    for (unsigned k = blocks - 201; k < blocks - 1; ++k) {
        obs_source_audio packet{};
        ASSERT_TRUE(stub_packet(before + static_cast<int>(k), &packet, plane, 0, &plane_size));
        ASSERT_EQ(packet.samples_per_sec, 48000u) << k;
        ASSERT_EQ(packet.format, AUDIO_FORMAT_FLOAT_PLANAR) << k;
        frames += packet.frames;
    }
    EXPECT_NEAR(static_cast<double>(frames), 200 * 480 / 1.005, 200.0);
    stub_data_destroy(settings);
    audio_shm_producer_close(producer);
}

} // namespace
