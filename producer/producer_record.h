// SPDX-License-Identifier: MIT
// The producer's record, and what creating a channel and taking one back both need of it.
#pragma once

#include "audio_shm_producer.h"
#include "platform/handover_mark.h"
#include "platform/shm_platform.h"
#include "platform/wake_object.h"

#include <cstdint>
#include <string>

struct audio_shm_producer {
    shm_platform::Mapping mapping;
    shm_platform::Handle lock = nullptr;
    // POSIX: the producer's mark on the lock object, held by a producer that took its channel
    // back while a foreign lock kept byte 0 of the mapping (producer_marks.h).
    shm_platform::Handle lock_mark = nullptr;
    std::basic_string<audio_shm_char> mapping_name;
    std::basic_string<audio_shm_char> lock_name;
    uint32_t data_start = 0; // first byte of slot 0's block area
    uint32_t area_size = 0;  // bytes of each slot's block area
    // The reader's progress as last seen, for audio_shm_producer_reader.
    uint32_t seen_read_index = 0;
    uint64_t read_moved_ns = 0; // when read_index was last seen to move; 0: never
    // That each block is whole when write_index moves (the library writes it so).
    shm_platform::Declaration declaration;
    // Signalled after each block, for a reader that sleeps until one is there (declared
    // channels only).
    shm_platform::WakeObject wake;
};

namespace producer_record {

audio_shm_header *header_of(const audio_shm_producer *p);

// Withdraws the declaration, closes the mapping and the lock (and so lets go of the producer's
// marks).
void release(audio_shm_producer *p);

// Takes the channel's lock within AUDIO_SHM_PRODUCER_LOCK_WAIT_MS, giving up early when the
// process's stop check says so.
bool take_lock(shm_platform::Handle lock);

// True when the process's stop check asks to stop.
bool stop_asked();

// True when both names still lead to the objects `p` holds (always where the platform keeps a
// name with its objects, Windows).
bool names_lead_to_own_objects(const audio_shm_producer *p);

// Result of take_back when the names no longer lead to the objects it found: try again.
constexpr int names_moved = -1;

// A fresh ring's header for `p`: indices 0, state open, the fixed block offsets, this process
// as the creator.
audio_shm_header fresh_header(const audio_shm_producer *p);

} // namespace producer_record
