// SPDX-License-Identifier: MIT
// The producer's record, and what creating a channel and taking one back both need of it.
#pragma once

#include "audio_shm_producer.h"
#include "platform/shm_platform.h"

#include <cstdint>
#include <string>

struct audio_shm_producer {
    shm_platform::Mapping mapping;
    shm_platform::Handle lock = nullptr;
    std::basic_string<audio_shm_char> mapping_name;
    std::basic_string<audio_shm_char> lock_name;
    uint32_t data_start = 0; // first byte of slot 0's block area
    uint32_t area_size = 0;  // bytes of each slot's block area
};

namespace producer_record {

audio_shm_header *header_of(const audio_shm_producer *p);

// Closes the mapping and the lock.
void release(audio_shm_producer *p);

// A fresh ring's header for `p`: indices 0, state open, the fixed block offsets, this process
// as the creator.
audio_shm_header fresh_header(const audio_shm_producer *p);

} // namespace producer_record
