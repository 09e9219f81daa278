// SPDX-License-Identifier: GPL-2.0-or-later
// Channels for tests, written with the producer library.
#include "test_channel.h"

#include "block_output.h"
#include "obs_host.h"
#include "producer_record.h"

#include <gtest/gtest.h>
#include <utf8.h>
#include <util/platform.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

namespace obs_host {

namespace {

// The channel's characters: char16_t on Linux, wchar_t (UTF-16 too) on Windows.
std::basic_string<audio_shm_char> Utf16(const std::string &utf8) {
    // utf8to16 throws on malformed UTF-8, so a bad name ends the test instead of making a channel
    // under another name.
    std::basic_string<audio_shm_char> out;
    utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(out));
    return out;
}

} // namespace

TestChannel::TestChannel(uint32_t max_block_bytes, const std::string &tag)
    : TestChannel(unique_name(tag), "", max_block_bytes) {}

TestChannel::TestChannel(const std::string &name, const std::string &lock_name,
                         uint32_t max_block_bytes)
    : name_(name) {
    const auto mapping = Utf16(name_);
    // With no lock name given, "abc" gets the lock "abc_lock".
    const auto lock = Utf16(lock_name.empty() ? name_ + "_lock" : lock_name);
    // The size depends on the lock name's length in UTF-16 units, so it is taken from the
    // converted string and not from the UTF-8 one.
    const uint32_t size =
        audio_shm_producer_mapping_size(max_block_bytes, static_cast<uint32_t>(lock.size()));
    const int result = audio_shm_producer_create(mapping.c_str(), lock.c_str(), size, &producer_);
    EXPECT_EQ(result, AUDIO_SHM_PRODUCER_OK) << name_;
}

TestChannel::~TestChannel() {
    Close();
}

void TestChannel::Close() {
    audio_shm_producer_close(producer_);
    // Cleared so that the destructor's own Close() does not pass the old pointer again.
    producer_ = nullptr;
}

bool TestChannel::Write(const void *data, uint32_t size, const audio_shm_block_info &info) {
    // Only a full ring is tried again; any other result ends the wait at once. If the wait times
    // out, the value is still "ring full" and Write returns false.
    int result = AUDIO_SHM_PRODUCER_RING_FULL;
    WaitFor([&] {
        result = audio_shm_producer_write(producer_, data, size, &info);
        return result != AUDIO_SHM_PRODUCER_RING_FULL;
    });
    return result == AUDIO_SHM_PRODUCER_OK;
}

bool TestChannel::WaitDrained() {
    // A channel that could not be declared (on Windows a name with no room for the suffix)
    // keeps its newest block until the next one comes.
    const uint32_t left = producer_->declaration.made ? 0 : 1;
    return WaitFor([&] { return audio_shm_producer_unread(producer_) <= left; });
}

uint64_t NowMs() {
    return os_gettime_ns() / 1000000;
}

} // namespace obs_host

namespace obs_host {

namespace {

uint32_t SampleBytes(uint32_t format) {
    return block_output::SampleBits(format) / 8;
}

// Integer samples scaled the way libobs scales them back: by 2^(bits - 1).
long long Scaled(float value, int bits) {
    // For 16 bits `full` is 32768: 0.5 gives 16384, -1.0 gives -32768, and 1.0 is clamped from
    // 32768 to 32767, which still fits the type.
    const double full = std::ldexp(1.0, bits - 1);
    return std::clamp(std::llround(value * full), static_cast<long long>(-full),
                      static_cast<long long>(full - 1));
}

void PutSample(uint8_t *at, float value, uint32_t format) {
    switch (SampleBytes(format)) {
    case 1:
        *at = static_cast<uint8_t>(Scaled(value, 8) + 128);
        // 8-bit samples are unsigned with silence at 128: -1.0 is stored as 0, and 1.0 as 127 +
        // 128 = 255.
        break;
    case 2: {
        const auto v = static_cast<int16_t>(Scaled(value, 16));
        std::memcpy(at, &v, 2);
        break;
    }
    default:
        // Float and 32-bit integer samples are both four bytes wide, so the width alone cannot
        // tell them apart.
        if (format == AUDIO_FORMAT_FLOAT || format == AUDIO_FORMAT_FLOAT_PLANAR) {
            std::memcpy(at, &value, 4);
        } else {
            const auto v = static_cast<int32_t>(Scaled(value, 32));
            std::memcpy(at, &v, 4);
        }
    }
}

} // namespace

std::vector<uint8_t> EncodeBlock(const std::vector<std::vector<float>> &channels,
                                 uint32_t audio_format) {
    const size_t count = channels.size();
    // The first channel sets the length; every other channel must have at least as many frames. No
    // channels give an empty block.
    const size_t frames = count == 0 ? 0 : channels[0].size();
    const uint32_t bytes = SampleBytes(audio_format);
    const bool planar = audio_format >= AUDIO_FORMAT_U8BIT_PLANAR;
    std::vector<uint8_t> block(count * frames * bytes);
    for (size_t c = 0; c < count; ++c) {
        for (size_t f = 0; f < frames; ++f) {
            // With 2 channels of 480 frames, frame 3 of channel 1 is sample 483 when planar and
            // sample 7 when interleaved.
            const size_t index = planar ? c * frames + f : f * count + c;
            PutSample(&block[index * bytes], channels[c][f], audio_format);
        }
    }
    return block;
}

std::vector<float> Sine(double hz, uint64_t first, uint32_t count, float amplitude) {
    std::vector<float> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The phase comes from the absolute frame number, so a block starting at frame 480
        // continues the one from frame 0 without a click.
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz *
                                                         static_cast<double>(first + i) / 48000.0));
    }
    return out;
}

audio_shm_block_info BlockInfo(uint32_t audio_format, uint32_t channels, uint64_t timestamp_ms) {
    audio_shm_block_info info = {};
    info.timestamp_ms = timestamp_ms;
    info.sample_rate = 48000;
    info.channels = channels;
    info.bits_per_sample = SampleBytes(audio_format) * 8;
    info.audio_format = audio_format;
    return info;
}

std::vector<uint8_t> StereoBlock10ms(uint64_t first_frame) {
    const std::vector<float> tone = Sine(440.0, first_frame, 480);
    // 480 frames of 2 channels at 2 bytes make 1920 bytes.
    return EncodeBlock({tone, tone}, AUDIO_FORMAT_16BIT);
}

bool PlayUntil(TestChannel &channel, const std::function<bool()> &done, int max_blocks) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < max_blocks; ++i) {
        // Checked before each write, so nothing is written once the condition holds; the check
        // after the loop covers the last block.
        if (done()) {
            return true;
        }
        // Each deadline counts from `start`, so delays do not add up: block 5 is due at 50 ms
        // however late block 4 was.
        std::this_thread::sleep_until(start + i * 10ms);
        if (!channel.Write(StereoBlock10ms(i * 480u), BlockInfo(2, 2, NowMs()))) {
            return false;
        }
    }
    return done();
}

} // namespace obs_host
