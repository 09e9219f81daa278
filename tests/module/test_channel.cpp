// Channels for tests, written with the producer library.
#include "test_channel.h"

#include "obs_host.h"

#include <gtest/gtest.h>
#include <util/platform.h>

namespace obs_host {

namespace {

std::u16string Utf16(const std::string &ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace

TestChannel::TestChannel(uint32_t max_block_bytes) : name_(UniqueName("ar_test")) {
    const std::u16string mapping = Utf16(name_);
    const std::u16string lock = Utf16(name_ + "_lock");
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
    producer_ = nullptr;
}

bool TestChannel::Write(const void *data, uint32_t size, const audio_shm_block_info &info) {
    int result = AUDIO_SHM_PRODUCER_RING_FULL;
    WaitFor([&] {
        result = audio_shm_producer_write(producer_, data, size, &info);
        return result != AUDIO_SHM_PRODUCER_RING_FULL;
    });
    return result == AUDIO_SHM_PRODUCER_OK;
}

bool TestChannel::WaitDrained() {
    return WaitFor([&] { return audio_shm_producer_unread(producer_) <= 1; });
}

uint64_t NowMs() {
    return os_gettime_ns() / 1000000;
}

} // namespace obs_host
