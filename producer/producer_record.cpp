// SPDX-License-Identifier: MIT
#include "producer_record.h"

#include "platform/process_identity.h"

namespace producer_record {

audio_shm_header *header_of(const audio_shm_producer *p) {
    return static_cast<audio_shm_header *>(p->mapping.view);
}

void release(audio_shm_producer *p) {
    shm_platform::close_mapping(&p->mapping);
    shm_platform::close_lock(p->lock);
    p->lock = nullptr;
}

audio_shm_header fresh_header(const audio_shm_producer *p) {
    audio_shm_header h{};
    for (uint32_t slot = 0; slot < AUDIO_SHM_SLOTS; ++slot) {
        h.data_offset[slot] = p->data_start + slot * p->area_size;
    }
    h.reserved = process_identity::pack(process_identity::current());
    return h;
}

} // namespace producer_record
