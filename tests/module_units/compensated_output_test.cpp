// SPDX-License-Identifier: GPL-2.0-or-later
// The compensated output's conversion of all eight formats, and the packets with compensation
// off pinned by a hash of their stamps, layout and audio.
#include "block_output.h"
#include "compensated_output.h"
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrames = 480;

uint32_t BytesOf(uint32_t format) {
    return block_output::SampleBits(format) / 8;
}

bool Planar(uint32_t format) {
    return format >= AUDIO_FORMAT_U8BIT_PLANAR;
}

// Sample `i` of channel `ch` as the format stores it, and the float it stands for (exactly
// representable, so that the comparison can be exact).
struct Sample {
    uint8_t bytes[4];
    float value;
};
Sample SampleAt(uint32_t format, uint64_t i, uint32_t ch) {
    const int level = static_cast<int>((i * 7 + ch * 31) % 201) - 100; // -100 .. 100
    Sample s{};
    switch (BytesOf(format)) {
    case 1: {
        const auto v = static_cast<uint8_t>(128 + level);
        std::memcpy(s.bytes, &v, 1);
        s.value = static_cast<float>(level) / 128.0f;
        break;
    }
    case 2: {
        const auto v = static_cast<int16_t>(level * 300);
        std::memcpy(s.bytes, &v, 2);
        s.value = static_cast<float>(level * 300) / 32768.0f;
        break;
    }
    default:
        if (format == AUDIO_FORMAT_FLOAT || format == AUDIO_FORMAT_FLOAT_PLANAR) {
            const float v = static_cast<float>(level) / 128.0f;
            std::memcpy(s.bytes, &v, 4);
            s.value = v;
        } else {
            const int32_t v = level * (1 << 20);
            std::memcpy(s.bytes, &v, 4);
            s.value = static_cast<float>(level) / 2048.0f;
        }
    }
    return s;
}

// Block k of `channels` channels in `format`, as a producer writes it.
std::vector<uint8_t> MakeBlock(uint32_t format, uint32_t channels, uint32_t frames, uint64_t k) {
    const uint32_t bytes = BytesOf(format);
    std::vector<uint8_t> block(size_t{frames} * channels * bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const Sample s = SampleAt(format, k * frames + i, ch);
            const size_t at = Planar(format) ? (size_t{ch} * frames + i) * bytes
                                             : (size_t{i} * channels + ch) * bytes;
            std::memcpy(&block[at], s.bytes, bytes);
        }
    }
    return block;
}

block_output::BlockValues ValuesOf(uint32_t format, uint32_t channels, uint32_t rate,
                                   uint32_t frames, uint64_t stamp_ms) {
    block_output::BlockValues v;
    v.data_size = frames * channels * BytesOf(format);
    v.sample_rate = rate;
    v.channels = channels;
    v.bits_per_sample = BytesOf(format) * 8;
    v.audio_format = format;
    v.timestamp_ms = stamp_ms;
    return v;
}

TEST(CompensatedOutput, EveryFormatArrivesAsFloatPlanar) {
    // Before the lock the step is 1: the output is the block converted, the kernel's 16 frames
    // later, bit for bit.
    for (uint32_t format = 1; format <= 8; ++format) {
        for (uint32_t channels : {1u, 2u, 6u, 8u}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(channels) +
                         " channels");
            recording_sink::Reset();
            block_output::Run run;
            compensated_output::Compensation drift("test");
            bool on = false;
            std::vector<std::vector<float>> heard(channels);
            for (uint64_t k = 0; k < 4; ++k) {
                on = compensated_output::Engage(drift, on, true);
                const std::vector<uint8_t> block = MakeBlock(format, channels, kFrames, k);
                const size_t before = recording_sink::packets.size();
                compensated_output::OutputBlock(
                    drift, run, recording_sink::FakeSource(), block.data(),
                    ValuesOf(format, channels, 48000, kFrames, 1000 + 10 * k),
                    recording_sink::Sink());
                ASSERT_EQ(recording_sink::packets.size(), before + 1);
                const obs_source_audio &p = recording_sink::packets.back();
                ASSERT_EQ(p.format, AUDIO_FORMAT_FLOAT_PLANAR);
                ASSERT_EQ(p.samples_per_sec, 48000u);
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    const auto *x = reinterpret_cast<const float *>(p.data[ch]);
                    heard[ch].insert(heard[ch].end(), x, x + p.frames);
                }
            }
            for (uint32_t ch = 0; ch < channels; ++ch) {
                ASSERT_EQ(heard[ch].size(), 4 * kFrames - 16);
                for (size_t i = 0; i < heard[ch].size(); ++i) {
                    ASSERT_EQ(heard[ch][i], SampleAt(format, i, ch).value) << ch << " " << i;
                }
            }
        }
    }
}

TEST(CompensatedOutput, BuffersComeWithTheSettingAndGoWithIt) {
    block_output::Run run;
    compensated_output::Compensation drift("test");
    bool on = compensated_output::Engage(drift, false, true);
    EXPECT_TRUE(on);
    EXPECT_EQ(drift.resampler.channels(), 0u); // the first block gives the format
    const std::vector<uint8_t> block = MakeBlock(AUDIO_FORMAT_FLOAT, 2, kFrames, 0);
    recording_sink::Reset();
    for (uint64_t k = 0; k < 3; ++k) {
        compensated_output::OutputBlock(
            drift, run, recording_sink::FakeSource(), block.data(),
            ValuesOf(AUDIO_FORMAT_FLOAT, 2, 48000, kFrames, 1000 + 10 * k), recording_sink::Sink());
    }
    EXPECT_EQ(drift.resampler.channels(), 2u);
    // Room for a tenth of a second, so that the usual blocks never make it grow.
    EXPECT_GE(drift.resampler.max_frames(), 4800u);
    on = compensated_output::Engage(drift, on, false);
    EXPECT_FALSE(on);
    EXPECT_EQ(drift.resampler.channels(), 0u);
    EXPECT_EQ(drift.resampler.max_frames(), 0u);
}

// FNV-1a over everything a packet tells the host, its audio included.
struct Hash {
    uint64_t value = 1469598103934665603ull;
    void Add(const void *data, size_t size) {
        const auto *p = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i) {
            value = (value ^ p[i]) * 1099511628211ull;
        }
    }
    template <typename T> void AddValue(T v) { Add(&v, sizeof v); }
};

TEST(CompensatedOutput, OffThePacketsAreTheBlocksByteForByte) {
    // Every format, three channel counts, two rates, stamps with jitter, a late block, a step
    // back and one forward: the hash of all packets (stamps, counts, layout and audio) pins the
    // plain output, which hands each block over as it is, untouched by the compensation.
    Hash hash;
    recording_sink::Reset();
    size_t packets = 0;
    for (uint32_t format = 1; format <= 8; ++format) {
        for (uint32_t channels : {1u, 2u, 6u}) {
            for (uint32_t rate : {48000u, 44100u}) {
                block_output::Run run;
                compensated_output::Compensation drift("test");
                bool on = false;
                const uint32_t frames = rate / 100;
                for (uint64_t k = 0; k < 120; ++k) {
                    on = compensated_output::Engage(drift, on, false);
                    ASSERT_FALSE(on);
                    int64_t stamp = 100000 + static_cast<int64_t>(k) * 10 +
                                    static_cast<int64_t>((k * 7919) % 11) - 5;
                    stamp += k == 40 ? 200 : 0;   // one late block
                    stamp += k >= 70 ? -900 : 0;  // the clock steps back
                    stamp += k >= 100 ? 1500 : 0; // and forward
                    const std::vector<uint8_t> block = MakeBlock(format, channels, frames, k);
                    recording_sink::Reset();
                    block_output::OutputBlock(
                        run, recording_sink::FakeSource(), block.data(),
                        ValuesOf(format, channels, rate, frames, static_cast<uint64_t>(stamp)),
                        recording_sink::Sink());
                    for (const obs_source_audio &p : recording_sink::packets) {
                        ++packets;
                        hash.AddValue(p.timestamp);
                        hash.AddValue(p.frames);
                        hash.AddValue(p.samples_per_sec);
                        hash.AddValue(static_cast<int>(p.format));
                        hash.AddValue(static_cast<int>(p.speakers));
                        const uint32_t bytes = BytesOf(p.format);
                        for (uint32_t plane = 0; plane < MAX_AV_PLANES; ++plane) {
                            hash.AddValue(p.data[plane] != nullptr);
                            if (p.data[plane] == nullptr) {
                                continue;
                            }
                            // The plane's offset in the block, and its bytes.
                            hash.AddValue(static_cast<int64_t>(p.data[plane] - block.data()));
                            hash.Add(p.data[plane],
                                     size_t{p.frames} * bytes * (Planar(p.format) ? 1 : channels));
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(packets, 8u * 3 * 2 * 120);
    // Stamps of blocks more than 300 ms behind stay on the computed time.
    EXPECT_EQ(hash.value, 14707524412192971047ull) << hash.value;
}

} // namespace
