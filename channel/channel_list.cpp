// SPDX-License-Identifier: MIT
// audio_shm_list: the live channels a platform scan finds, with the values of each one's newest
// written slot.
#include "audio_shm.h"

#include "platform/channel_scan.h"
#include "platform/process_identity.h"

#include <cstring>

namespace {

int MarkValue(shm_platform::ScannedMark mark) {
    switch (mark) {
    case shm_platform::ScannedMark::held:
        return 1;
    case shm_platform::ScannedMark::none:
        return 0;
    default:
        return -1;
    }
}

struct Listing {
    audio_shm_channel_info *out;
    uint32_t capacity;
    uint32_t count;
};

// A channel is live when its producer's mark is held. Without the mark, a channel that records
// the producer library as its creator has lost its producer (the library always marks); one of
// another producer, which keeps no mark, cannot be told and counts as live until closed.
void Found(const shm_platform::ScannedChannel &c, void *context) {
    auto *listing = static_cast<Listing *>(context);
    const audio_shm_header &h = c.header;
    int producer = MarkValue(c.producer);
    if (producer == 0 && process_identity::unpack(h.reserved).pid == 0) {
        producer = -1;
    }
    if (producer == 0 || (producer == -1 && h.state == AUDIO_SHM_STATE_CLOSED)) {
        return;
    }
    if (listing->count < listing->capacity && c.name.size() < sizeof listing->out->name) {
        audio_shm_channel_info &info = listing->out[listing->count];
        info = audio_shm_channel_info{};
        std::memcpy(info.name, c.name.data(), c.name.size());
        if (h.write_index < AUDIO_SHM_SLOTS) {
            const uint32_t newest = (h.write_index + AUDIO_SHM_SLOTS - 1) % AUDIO_SHM_SLOTS;
            info.sample_rate = h.sample_rate[newest];
            info.channels = h.channels[newest];
            info.bits_per_sample = h.bits_per_sample[newest];
            info.audio_format = h.audio_format[newest];
            info.block_bytes = h.data_size[newest];
        }
        info.producer = producer;
        info.reader = MarkValue(c.reader);
    }
    if (listing->count < UINT32_MAX) {
        ++listing->count;
    }
}

} // namespace

extern "C" int audio_shm_list(audio_shm_channel_info *out, uint32_t capacity, uint32_t *count) {
    if (count == nullptr || (out == nullptr && capacity > 0)) {
        return 1;
    }
    Listing listing{out, capacity, 0};
    shm_platform::scan_channels(Found, &listing);
    *count = listing.count;
    return 0;
}
